// A fresh instance of the plug-in plays its default patch from its first block: a note struck there keeps its pitch,
// timbre and level while the instance's start finishes around it (the message thread running, as a host's does).
#include "SynthTestSupport.h"

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int window = 4096;

/** The plug-in as a wrapper makes it, prepared by its host; nothing restored, its default preset its own business. */
std::unique_ptr<QuintaraSynthAP> freshInstance()
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    synth->setRateAndBufferSizeDetails (rate, blockSize);
    synth->prepareToPlay (rate, blockSize);
    return synth;
}

/** A note struck in the first block rendered, the message thread given a few milliseconds after each block. */
std::vector<float> strike (QuintaraSynthAP& synth, int note, int blocks)
{
    Render r{synth, blockSize};
    r.blocks (blocks,
              [&] (int k, juce::MidiBuffer& m)
              {
                  pump (4);
                  if (k == 0)
                      m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
              });
    EXPECT_TRUE (r.clean);
    return r.left;
}

struct Look
{
    double pitch, centroid, level;
};

/** Pitch (strongest partial), timbre (spectral centroid) and level (RMS, dB) of a window of the signal. */
Look lookAt (const std::vector<float>& signal, size_t start)
{
    constexpr int order = 12;
    std::vector<float> data (2 * window, 0.0f);
    double sum = 0.0;
    for (int i = 0; i < window; ++i)
    {
        const float x = signal[start + (size_t) i];
        sum += (double) x * x;
        data[(size_t) i] = x * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (window - 1)));
    }
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());
    double weighted = 0.0, total = 0.0;
    for (int k = 1; k < window / 2; ++k)
    {
        const double e = (double) data[(size_t) k] * data[(size_t) k];
        weighted += e * k * rate / window;
        total += e;
    }
    return {quintara::test::strongestPartialHz (signal.data() + start, window, rate, order),
            total > 0.0 ? weighted / total : 0.0, 10.0 * std::log10 (sum / window + 1.0e-20)};
}
} // namespace

TEST (FreshInstance, ANoteStruckInItsFirstBlockSoundsTheSameThroughout)
{
    // The reference: an instance whose default preset is in place and whose wave tables are made before the note.
    auto reference = freshInstance();
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer none;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            silence.clear();
            reference->processBlock (silence, none);
            return reference->getCurrentPresetName() == reference->defaultPresetName && ! reference->isLoading()
                   && ! reference->getLoadSaveThread()->isThreadRunning();
        },
        30000));
    waitForTables (*reference);

    // G5: the note of the report (G7) sits where the filter's setting decides most of its sound; two octaves
    // lower, the unison and the oscillators' shape show as much.
    for (const int note : {103, 79})
    {
        SCOPED_TRACE ("note " + std::to_string (note));
        auto synth = freshInstance();
        // Its start is done before its first block: the default patch is what that block plays.
        EXPECT_EQ (synth->getCurrentPresetName(), synth->defaultPresetName);
        constexpr int blocks = 160; // 1.7 s
        const auto fresh = strike (*synth, note, blocks);
        const auto settled = strike (*reference, note, blocks);
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        juce::AudioBuffer<float> b (2, blockSize);
        for (int k = 0; k < 400; ++k) // the release, before the next note
        {
            b.clear();
            reference->processBlock (b, off);
            off.clear();
        }

        for (size_t start = 2 * window; start + window <= fresh.size(); start += window)
        {
            const auto a = lookAt (fresh, start), r = lookAt (settled, start);
            const auto at = " at " + std::to_string ((double) start / rate) + " s";
            EXPECT_NEAR (a.pitch / r.pitch, 1.0, 0.01) << "pitch " << a.pitch << " Hz against " << r.pitch << at;
            EXPECT_NEAR (a.centroid / r.centroid, 1.0, 0.1) << "centroid " << a.centroid << " Hz against " << r.centroid << at;
            EXPECT_NEAR (a.level, r.level, 1.5) << "level" << at;
        }
        EXPECT_EQ (synth->getCurrentPresetName(), synth->defaultPresetName);
    }
}
