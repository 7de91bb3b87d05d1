/*
 * Shifts the pitch of its input with a phase vocoder. Blocks of varying length go into an input
 * ring; for each full hop, a quarter of a frame, up to two channels have a windowed frame
 * transformed, its bins moved and the result overlap-added into an output ring. The output runs at
 * a fixed latency, and the dry copy is delayed equally so that both line up in the mix.
 * prepareToPlay_internal must come first, as it sets the frame, the hop and the ring indices.
 */
#include "effects/character/Vocoder.h"
#include "effects/character/VocoderUI.h"

#include "effects/character/MeasureStorage.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
constexpr float twoPi = 6.2831855f;
// Bins weaker than this count as silent, since the phase of a near-zero value is mostly rounding
// noise.
constexpr float silentMagnitude = 1.0e-5f;
// The Hann window is applied twice, and its square at four-fold overlap sums to 4 * 3/8 = 1.5;
// this is 1 / 1.5.
constexpr float synthesisScale = 0.6666667f;
} // namespace

// Zeroes everything as well as sizing it, so no phases or overlap tail from an earlier run carry
// over.
void VocoderChannelState::resize (int n)
{
    for (auto* v : {&analysisFrame, &synthesisFrame, &magnitudes, &phases, &previousPhases, &trueFrequencies,
                    &synthesisMagnitudes, &synthesisFrequencies, &synthesisPhases, &overlapAdd})
        v->assign ((size_t) n, 0.0f);
    spectrum.clearQuick();
    spectrum.insertMultiple (0, {}, n);
    outputSpectrum.clearQuick();
    outputSpectrum.insertMultiple (0, {}, n);
}

//==================================================================================================
Vocoder::Vocoder()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;

    params.add (new MidiParam ("Mix", mixParam));
    for (auto* name : {"Pitch Shift", "Pitch Shift 2"})
    {
        auto* p = params.add (new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p->setRange (-24.0f, 24.0f);
        // Halfway along -24..24 is 0 semitones, the value set next, at which alterFFT leaves the
        // pitch alone.
        p->setDefaultValue (0.5f, true);
        p->setParamValue (0.0f);
        p->setUnits ("semis");
    }

    inputRing.clear();
    outputRing.clear();
    initParams();
}

Vocoder::~Vocoder() = default;

void Vocoder::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
}

void Vocoder::parameterValueChanged (int, float)
{
    if (sharedData->getSampleRate() != 0.0)
        sendChangeMessage();
}

// Takes off the nearest whole number of turns, leaving about -pi to pi: 7 becomes 7 - 6.283 =
// 0.717, and -4 becomes 2.283.
float Vocoder::wrap_phase (float x) noexcept
{
    const float turns = x / twoPi;
    return (float) ((double) x - (double) twoPi * std::floor ((double) turns + 0.5));
}

//==================================================================================================
void Vocoder::prepareToPlay_internal (double, int maxBlock)
{
    // A block of one or two samples would give a hop of 0: frames have a fixed smallest size.
    const int size = juce::jlimit (minFrameSize, maxFrameSize, juce::nextPowerOfTwo (juce::jmax (1, maxBlock)));
    // The transform, window and work buffer depend on the size alone and are kept if it is
    // unchanged; the running state further down is reset each time.
    if (size != frameSize)
    {
        frameSize = size;
        fft = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) size)));
        window.resize ((size_t) size);
        // Dividing by size rather than size - 1 gives the periodic window, whose overlapped
        // squares add up to a constant.
        for (int j = 0; j < size; ++j)
            window[(size_t) j] = (float) ((1.0 - std::cos (juce::MathConstants<double>::twoPi * j / size)) / 2.0);
        fftWork.assign ((size_t) (2 * size), 0.0f);
    }
    hop = frameSize / 4;
    for (auto& c : channels)
        c.resize (frameSize);

    inputRing.clear();
    outputRing.clear();
    inputWrite = analysisRead = pending = 0;
    outputRead = 0;

    // Blocks of whole hops get each frame in time: the output is N - hop behind. Other block sizes
    // wait up to hop - 1 samples more, which the output starts with as silence.
    const int extra = maxBlock % hop == 0 ? 0 : hop - 1;
    // With a frame of 512 and a hop of 128, a maxBlock of 512 gives a latency of 384, and one of
    // 480 gives 384 + 127 = 511.
    latency = frameSize - hop + extra;
    outputWrite = available = extra;
    setLatencySamples (latency);
}

void Vocoder::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    phaseVocoder (buffer, midi);
}

void Vocoder::phaseVocoder (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    if (n <= 0 || hop <= 0)
        return;

    // Input into the ring (a block never exceeds the ring: blocks arrive in chunks of 2048 at most).
    const int count = juce::jmin (n, ringSize);
    RingCopy::write (inputRing, buffer, 0, inputWrite, count);
    inputWrite = (inputWrite + count) % ringSize;
    pending += count;

    // Must follow the advance of inputWrite, from which it counts back.
    delayDryPath (count);

    // A block of 300 with a hop of 128 makes two frames and leaves 44 samples pending. The
    // channels share the ring indices, so these move on only after the channel loop.
    while (pending >= hop)
    {
        for (int ch = 0; ch < juce::jmin (c, 2); ++ch)
            computeFrame (ch);
        analysisRead = (analysisRead + hop) % ringSize;
        outputWrite = (outputWrite + hop) % ringSize;
        pending -= hop;
        available += hop;
    }

    // Output: the read index always moves on by the block, so the latency never grows; samples not
    // ready in time (only with blocks that are not whole hops) are played as silence.
    buffer.clear();
    const int ready = juce::jlimit (0, count, available);
    RingCopy::read (buffer, 0, outputRing, outputRead, ready);
    outputRead = (outputRead + count) % ringSize;
    // This is the distance from outputRead to outputWrite. It goes negative when reading overtakes
    // writing; samples then written behind the read index are skipped, not played late.
    available -= count;
}

void Vocoder::delayDryPath (int n)
{
    // The base mixes against its copy of the input: make it the input as late as the output is.
    if (dryBuffer.getNumSamples() < n)
        return;
    // Starts latency samples before the block just written: for a block of 128 and a latency of
    // 384 it reads from 512 to 384 samples back. The ring therefore has to hold at least n +
    // latency samples.
    RingCopy::read (dryBuffer, 0, inputRing, inputWrite - n - latency, n);
}

// Runs one frame for one channel at the current ring indices, which the caller advances. The
// channels share fftWork, so they have to be processed one after the other.
void Vocoder::computeFrame (int ch)
{
    auto& s = channels[ch];
    const int size = frameSize;

    // Slide the analysis frame by a hop and append the next hop of input.
    std::memmove (s.analysisFrame.data(), s.analysisFrame.data() + hop, sizeof (float) * (size_t) (size - hop));
    const float* in = inputRing.getReadPointer (ch);
    for (int j = 0; j < hop; ++j)
        s.analysisFrame[(size_t) (size - hop + j)] = in[(analysisRead + j) % ringSize];

    // Windowed copy, forward transform.
    for (int j = 0; j < size; ++j)
        fftWork[(size_t) j] = s.analysisFrame[(size_t) j] * window[(size_t) j];
    std::fill (fftWork.begin() + size, fftWork.end(), 0.0f);
    fft->performRealOnlyForwardTransform (fftWork.data());
    auto* spectrum = s.spectrum.getRawDataPointer();
    for (int k = 0; k < size; ++k)
        spectrum[k] = {fftWork[(size_t) (2 * k)], fftWork[(size_t) (2 * k + 1)]};

    alterFFT (s.spectrum, ch);

    // Back, windowed again and scaled so that the overlapping frames add up to unity.
    const auto* out = s.outputSpectrum.getRawDataPointer();
    for (int k = 0; k < size; ++k)
    {
        fftWork[(size_t) (2 * k)] = out[k].real();
        fftWork[(size_t) (2 * k + 1)] = out[k].imag();
    }
    fft->performRealOnlyInverseTransform (fftWork.data());
    for (int j = 0; j < size; ++j)
        s.overlapAdd[(size_t) j] += fftWork[(size_t) j] * window[(size_t) j] * synthesisScale;

    float* ring = outputRing.getWritePointer (ch);
    // The first hop of the accumulator has now received its last overlapping frame and is final.
    // The rest slides down to meet the next frame, with a cleared hop at its end.
    for (int j = 0; j < hop; ++j)
        ring[(outputWrite + j) % ringSize] = s.overlapAdd[(size_t) j];
    std::memmove (s.overlapAdd.data(), s.overlapAdd.data() + hop, sizeof (float) * (size_t) (size - hop));
    std::fill (s.overlapAdd.end() - hop, s.overlapAdd.end(), 0.0f);
}

// Finds each bin's true frequency from its phase advance since the last frame, moves it by the
// pitch ratio, and builds output phases that continue from frame to frame. Bins from 0 to half - 1
// are computed, the upper ones mirror them, and bin half stays zero.
void Vocoder::alterFFT (juce::Array<std::complex<float>>& spectrumArray, int channel)
{
    auto& s = channels[channel];
    const int size = spectrumArray.size();
    const int half = size / 2;
    const float ratio = std::exp2 (params[pitchShiftIndex]->getParamValue() / 12.0f);
    // A ratio within 0.001 of 1, less than 2 cents, counts as no shift.
    const bool shifting = std::abs (ratio - 1.0f) >= 0.001f;
    // The phase that bin 1 gains per hop, a quarter turn as hop is size / 4; bin i gains i times
    // as much.
    const float expectedAdvance = twoPi * (float) hop / (float) size;

    std::fill (s.synthesisMagnitudes.begin(), s.synthesisMagnitudes.end(), 0.0f);
    std::fill (s.synthesisFrequencies.begin(), s.synthesisFrequencies.end(), 0.0f);
    auto* out = s.outputSpectrum.getRawDataPointer();
    std::fill (out, out + s.outputSpectrum.size(), std::complex<float>());
    if (size < 2 || hop <= 0)
        return;

    const auto* in = spectrumArray.getRawDataPointer();
    for (int i = 0; i < half; ++i)
    {
        const float re = in[i].real(), im = in[i].imag();
        const float a = std::hypot (re, im);
        if (a < silentMagnitude)
        {
            s.magnitudes[(size_t) i] = 0.0f;
            s.phases[(size_t) i] = 0.0f;
            s.trueFrequencies[(size_t) i] = (float) i;
            s.previousPhases[(size_t) i] = 0.0f;
            continue;
        }

        const float phase = std::atan2 (im, re);
        const float d = phase - s.previousPhases[(size_t) i] - expectedAdvance * (float) i;
        // In units of bins: a wrapped deviation of pi / 4 in bin 10 is an eighth of a turn, times
        // size / hop = 4, so 10.5.
        const float trueFrequency = (float) size * wrap_phase (d) / (float) hop / twoPi + (float) i;
        s.trueFrequencies[(size_t) i] = trueFrequency;
        s.magnitudes[(size_t) i] = a;
        s.phases[(size_t) i] = phase;
        s.previousPhases[(size_t) i] = phase;

        if (! shifting)
        {
            s.synthesisMagnitudes[(size_t) i] = a;
            s.synthesisFrequencies[(size_t) i] = trueFrequency;
            // Keeping the input's phase here lets a shift that begins later continue from it.
            s.synthesisPhases[(size_t) i] = phase;
            out[i] = std::polar (a, phase);
            // A real signal needs conjugate upper bins. Bin 0 has no partner, and size - 0 would
            // index past the end.
            if (i > 0)
                out[size - i] = std::conj (out[i]);
            continue;
        }

        // Rounds to the nearest bin. At ratio 0.5, bins 9 and 10 both land on 5: their magnitudes
        // add up and the later one sets the frequency. Targets from half upwards are not
        // synthesized.
        const int k = (int) std::floor (ratio * (float) i + 0.5f);
        if (k >= 0 && k < size)
        {
            s.synthesisMagnitudes[(size_t) k] += a;
            s.synthesisFrequencies[(size_t) k] = trueFrequency * ratio;
        }
    }

    if (! shifting)
        return;

    for (int k = 0; k < half; ++k)
    {
        const float magnitude = s.synthesisMagnitudes[(size_t) k];
        if (magnitude == 0.0f)
            continue;
        // Advances the stored phase by one hop at the new frequency: 21 bins at a quarter-frame
        // hop is 5.25 turns, wrapped to 0.25. Wrapping keeps the running sum small enough for
        // float precision.
        const float phase = wrap_phase (s.synthesisPhases[(size_t) k] + twoPi * (float) hop * s.synthesisFrequencies[(size_t) k] / (float) size);
        out[k] = std::polar (magnitude, phase);
        if (k > 0)
            out[size - k] = std::conj (out[k]);
        s.synthesisPhases[(size_t) k] = phase;
    }
}

juce::Component* Vocoder::createNativeUI()
{
    return new VocoderUI (this);
}
