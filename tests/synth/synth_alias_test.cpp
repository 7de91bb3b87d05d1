// How clean and how exact the default patch plays high notes: what the oscillators' table reads fold back
// below the audible top, measured in the synthesizer's output, and the pitch those reads give.

#include "synth/SynthTestSupport.h"

#include <complex>

using namespace synthtest;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int blockSize = 512;

/** Channel 0 of the default patch holding one note for a number of seconds; with sweepHeld, its filter LFO's
    "LFO %" is set to 0 first as the host sets it, so that the cutoff stands still once the envelope sustains. */
std::vector<float> holdNote (int note, double seconds, bool sweepHeld = false)
{
    auto synth = makeSynth();
    if (sweepHeld)
    {
        juce::AudioProcessorParameter* amount = nullptr;
        for (auto* p : synth->getParameters())
            if (p->getName (100) == "LFO %")
                amount = p;
        EXPECT_NE (amount, nullptr);
        if (amount != nullptr)
            amount->setValueNotifyingHost (0.0f);
    }
    synth->prepareToPlay (hostRate, blockSize);
    EXPECT_TRUE (pumpUntil ([&] { return synth->areVoiceTablesCurrent(); }, 20000));
    Render render{*synth, blockSize};
    render.blocks ((int) std::ceil (seconds * hostRate / blockSize),
                   [note] (int block, juce::MidiBuffer& midi)
                   {
                       if (block == 0)
                           midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                   });
    EXPECT_TRUE (render.clean);
    return render.left;
}

/** Energy between the harmonics of f0 against the energy of the harmonics, in dB, from 30 Hz to 20 kHz, over
    the last 2^16 samples. A Kaiser window (beta 20) keeps the leakage of the harmonics some 150 dB down, so
    only what the signal holds between them counts; a harmonic owns the bins within 16 of it. */
double nonHarmonicEnergyDb (const std::vector<float>& signal, double f0, double rate)
{
    constexpr int order = 16;
    constexpr int size = 1 << order;
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    std::copy (signal.end() - size, signal.end(), data.begin());
    juce::dsp::WindowingFunction<float> window ((size_t) size, juce::dsp::WindowingFunction<float>::kaiser, false, 20.0f);
    window.multiplyWithWindowingTable (data.data(), (size_t) size);
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const double binWidth = rate / size;
    double harmonic = 0.0, between = 0.0;
    for (int bin = (int) std::ceil (30.0 / binWidth); bin <= (int) (20000.0 / binWidth); ++bin)
    {
        const double f = bin * binWidth;
        const double nearest = juce::jmax (1.0, std::round (f / f0));
        const double power = (double) data[(size_t) bin] * (double) data[(size_t) bin];
        (std::abs (f - nearest * f0) <= 16.0 * binWidth ? harmonic : between) += power;
    }
    return 10.0 * std::log10 ((between + 1.0e-30) / (harmonic + 1.0e-30));
}

/** The phase of frequency f in a Hann-windowed stretch of the signal, relative to its first sample. */
double phaseAt (const std::vector<float>& signal, size_t start, int length, double f, double rate)
{
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
        sum += w * (double) signal[start + (size_t) i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * f * i / rate);
    }
    return std::arg (sum);
}
} // namespace

TEST (SynthAliasing, HighNotesOfTheDefaultPatchFoldNothingBackAndKeepTheirPitch)
{
    for (int note : {84, 96, 103}) // C6, C7, G7
    {
        const double f0 = noteHz (note);
        const auto out = holdNote (note, 3.5);

        const double between = nonHarmonicEnergyDb (out, f0, hostRate);
        EXPECT_LE (between, -80.0) << "note " << note;
        RecordProperty ("nonHarmonicDb" + std::to_string (note), std::to_string (between));

        // Two stretches one second apart (a whole number of cycles of the filter's 1 Hz sweep): the phase of
        // the fundamental moves on by exactly f0 seconds' worth when the pitch is right.
        const size_t first = (size_t) hostRate;
        const double moved = phaseAt (out, first + (size_t) hostRate, 16384, f0, hostRate) - phaseAt (out, first, 16384, f0, hostRate);
        const double expected = juce::MathConstants<double>::twoPi * f0; // over one second
        const double error = std::remainder (moved - expected, juce::MathConstants<double>::twoPi);
        const double offsetHz = error / juce::MathConstants<double>::twoPi;
        const double cents = 1200.0 * std::log2 ((f0 + offsetHz) / f0);
        EXPECT_LT (std::abs (cents), 0.01) << "note " << note;
    }
}

// What the oscillators fold back on their own: the default patch with the filter's sweep held. The energy between the
// harmonics above is what the sweep of the cutoff spreads around each harmonic (its sidebands); held, what remains is
// what the table reads and the decimator leave.
TEST (SynthAliasing, WithTheSweepHeldTheTableReadsFoldNothingBack)
{
    for (int note : {84, 96, 103, 108}) // C6, C7, G7, C8
    {
        const double between = nonHarmonicEnergyDb (holdNote (note, 2.0, true), noteHz (note), hostRate);
        EXPECT_LE (between, -105.0) << "note " << note;
        RecordProperty ("heldNonHarmonicDb" + std::to_string (note), std::to_string (between));
    }
}
