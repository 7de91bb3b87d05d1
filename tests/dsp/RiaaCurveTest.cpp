/*
 * Measures the recording and playback curves from outside, by sending a stereo sine through them
 * in place and comparing its level before and after. The tests pin down when the filters must
 * leave samples alone, how far each curve tilts at the ends of the band, and that the two cancel
 * when run in sequence. prepareToPlay and riaaEnabled both have to be set before a curve is
 * measured.
 */
#include "dsp/LiveResampler.h"

#include "SignalProbes.h"

#include <gtest/gtest.h>

using namespace quintara::test;

namespace
{
constexpr double rate = 44100.0;

/** Level change in dB of a stereo sine through the given curves, measured after the filters have settled. */
double gainDb (LiveResampler& resampler, double frequency, bool record, bool play)
{
    // Several frequencies are measured with one resampler, so the state left by the previous sine
    // is cleared first.
    resampler.resetFilters();
    const int length = 88200;
    const auto input = makeSine (2, length, frequency, rate);
    auto output = input;
    if (record)
        resampler.apply_RIAA_Recording (output, 0);
    if (play)
        resampler.apply_RIAA_Playback (output, 0);
    // The first second is left out as settling time. The window is exactly one second long, so a
    // sine at a whole number of Hz fits it with whole periods, as amplitudeAt needs: 2122 Hz gives
    // 2122 periods.
    const int start = 44100;
    const int window = 44100;
    return toDb (amplitudeAt (output, 1, start, window, frequency, rate) /
                 amplitudeAt (input, 1, start, window, frequency, rate));
}

struct PreparedResampler : LiveResampler
{
    PreparedResampler()
    {
        prepareToPlay ((int) rate);
        riaaEnabled = true;
    }
};
} // namespace

TEST (RiaaCurves, DisabledOrPastTheEndLeavesTheBufferUnchanged)
{
    LiveResampler resampler;
    resampler.prepareToPlay ((int) rate);
    const auto input = makeSine (2, 512, 1000.0, rate);

    auto buffer = input;
    // The first two calls rely on riaaEnabled being false by default. The later two switch it on
    // and start at 512, just past the last sample, and at 600, well past it.
    resampler.apply_RIAA_Recording (buffer, 0);
    resampler.apply_RIAA_Playback (buffer, 0);
    resampler.riaaEnabled = true;
    resampler.apply_RIAA_Recording (buffer, 512);
    resampler.apply_RIAA_Playback (buffer, 600);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
}

TEST (RiaaCurves, StartSampleLeavesTheSamplesBeforeIt)
{
    PreparedResampler resampler;
    const auto input = makeSine (2, 512, 1000.0, rate);
    auto buffer = input;
    resampler.apply_RIAA_Recording (buffer, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (1, i));
    // Shows that the filter did run after sample 100; without this a call that does nothing would
    // pass.
    EXPECT_NE (buffer.getSample (1, 300), input.getSample (1, 300));
}

TEST (RiaaCurves, RecordingTiltsAndPlaybackMirrorsIt)
{
    PreparedResampler resampler;
    EXPECT_NEAR (gainDb (resampler, 20.0, true, false), -9.0, 1.0);
    EXPECT_NEAR (gainDb (resampler, 15000.0, true, false), 9.0, 1.0);
    EXPECT_NEAR (gainDb (resampler, 20.0, false, true), 9.0, 1.0);
    EXPECT_NEAR (gainDb (resampler, 15000.0, false, true), -9.0, 1.0);
}

TEST (RiaaCurves, RecordingThenPlaybackIsFlat)
{
    PreparedResampler resampler;
    // 0.1 dB is a level error of about 1.2 %, much tighter than the 1 dB allowed for each curve
    // alone.
    for (double frequency : {20.0, 50.0, 200.0, 500.0, 1000.0, 2122.0, 5000.0, 10000.0, 15000.0, 20000.0})
        EXPECT_NEAR (gainDb (resampler, frequency, true, true), 0.0, 0.1) << frequency << " Hz";
}
