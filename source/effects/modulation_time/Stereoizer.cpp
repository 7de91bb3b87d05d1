#include "effects/modulation_time/Stereoizer.h"
#include "effects/modulation_time/StereoizerUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "shared/globals.h"

#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

/** Hann windows at analysis and synthesis, overlapped at a quarter frame, add up to 1.5. */
constexpr float overlapNormalisation = 1.0f / 1.5f;

/** Scale of the drifting part of the turn, its step per frame and its spread across the bins. */
constexpr float driftDepth = 0.15f;
constexpr float driftStep = 0.002f;
constexpr float driftPerBin = 0.02f;

int frameLengthFor (int blockSize)
{
    int n = 512;
    while (n < blockSize)
        n *= 2;
    return n;
}

/** cos and sin of a small angle (|b| below 0.2) to float precision, without the library calls. */
inline std::complex<float> smallTurn (float b) noexcept
{
    const float b2 = b * b;
    return {1.0f - b2 * (0.5f - b2 * (1.0f / 24.0f)), b * (1.0f - b2 * ((1.0f / 6.0f) - b2 * (1.0f / 120.0f)))};
}
} // namespace

StereoizerProcessor::StereoizerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    fftProcessor.loadsDefaultPreset = false;

    auto* mix = params.add (new MidiParam (mixParam.getSceneId(), mixParam));
    mix->setDefaultValue (1.0f, true);

    auto* width = params.add (new MidiParam ("Width", juce::NormalisableRange<float> (0.0f, 1.0f)));
    width->setRange (0.0f, 1.0f);
    width->setParamValue (0.5f);
    width->setDefaultValue (0.5f, true);

    juce::Random random;
    for (auto& phase : randomPhases)
        phase = random.nextFloat() * twoPi - pi;

    auto addFrequency = [this] (const char* name, float initial, float defaultHz)
    {
        auto* p = params.add (new MidiParam (name, spectrumRange));
        p->setUnits ("Hz");
        p->setParamValue (initial);
        p->setDefaultValue (defaultHz, false);
    };
    addFrequency ("Min Freq", 20.0f, 200.0f);
    addFrequency ("Max Freq", 20000.0f, 8000.0f);

    scopeQueueLeft = new LockFreeQueue();
    scopeQueueRight = new LockFreeQueue();
    scopeQueueLeft->setTotalSize (1000);
    scopeQueueRight->setTotalSize (1000);

    initParams();
}

StereoizerProcessor::~StereoizerProcessor()
{
    bandCheck.cancel();
}

//==================================================================================================
void StereoizerProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, rate, maxBlock);

    fftProcessor.prepareToPlay (rate, maxBlock);
    fftProcessor.setResolution (frameLengthFor (maxBlock), true);
    frameSize = fftProcessor.fftSize.load();
    hopSize = frameSize / 4;

    for (auto* frame : {&inputHistory, &windowedFrame, &leftFrame, &rightFrame})
        frame->assign ((size_t) frameSize, 0.0f);
    frameTransform.setSize (frameSize);
    spectrum.resize (frameSize / 2 + 1);
    rightSpectrum.resize (frameSize / 2 + 1);
    overlapBuffer.setSize (2, frameSize);
    overlapBuffer.clear();
    overlapWritePosition = 0;
    outputHop.setSize (2, hopSize);
    outputHop.clear();
    hopFill = 0;

    window.assign ((size_t) frameSize, 0.0f);
    normalisedWindow.assign ((size_t) frameSize, 0.0f);
    for (int i = 0; i < frameSize; ++i)
    {
        window[(size_t) i] = i < fftProcessor.window.size() ? fftProcessor.window.getUnchecked (i) : 0.0f;
        normalisedWindow[(size_t) i] = window[(size_t) i] * overlapNormalisation;
    }

    const int bins = frameSize / 2;
    fixedTurn.assign ((size_t) bins, Complex (1.0f, 0.0f));
    fixedTurnWidth = -1.0f;
    driftCos.resize ((size_t) bins);
    driftSin.resize ((size_t) bins);
    for (int i = 0; i < bins; ++i)
    {
        driftCos[(size_t) i] = std::cos (driftPerBin * (float) i);
        driftSin[(size_t) i] = std::sin (driftPerBin * (float) i);
    }

    setLatencySamples (frameSize);
}

void StereoizerProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (enabledParam.getParamValue() != 0.0f)
        phaseStereoize (buffer);
}

void StereoizerProcessor::phaseStereoize (juce::AudioBuffer<float>& buffer)
{
    // Not prepared: there is no frame to fill, and the block passes as it came.
    if (hopSize <= 0)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return;

    frameWidth = juce::jlimit (0.0f, 1.0f, params.getUnchecked (widthIndex)->getParamValue());

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const float* outLeft = outputHop.getReadPointer (0);
    const float* outRight = outputHop.getReadPointer (1);

    for (int i = 0; i < n;)
    {
        const int segment = juce::jmin (hopSize - hopFill, n - i);
        float* history = inputHistory.data() + (frameSize - hopSize + hopFill);
        for (int j = 0; j < segment; ++j)
            history[j] = right != nullptr ? 0.5f * (left[i + j] + right[i + j]) : left[i + j];

        std::copy (outLeft + hopFill, outLeft + hopFill + segment, left + i);
        if (right != nullptr)
            std::copy (outRight + hopFill, outRight + hopFill + segment, right + i);

        hopFill += segment;
        i += segment;
        if (hopFill == hopSize)
        {
            processFrame();
            hopFill = 0;
        }
    }

    scopePhase = feedScopeQueues (*scopeQueueLeft, *scopeQueueRight, left, right != nullptr ? right : left, n, scopePhase);
}

void StereoizerProcessor::processFrame()
{
    const int N = frameSize;
    const int bins = N / 2;

    // The frame's loops run as vector operations: the same products and sums, several at a time.
    using Vectors = juce::FloatVectorOperations;
    Vectors::multiply (windowedFrame.data(), inputHistory.data(), window.data(), N);

    // The left side keeps the spectrum as it is: its frame is the windowed input, windowed again.
    Vectors::multiply (leftFrame.data(), windowedFrame.data(), window.data(), N);
    Vectors::multiply (leftFrame.data(), overlapNormalisation, N);

    const float sr = (float) getSampleRate();
    const float minHz = params.getUnchecked (minFreqIndex)->getParamValue();
    const float maxHz = params.getUnchecked (maxFreqIndex)->getParamValue();
    const float width = frameWidth;
    bool turned = false;

    if (width != 0.0f && sr > 0.0f && minHz <= maxHz)
    {
        frameTransform.forward (windowedFrame.data(), spectrum.getRawDataPointer());

        if (width != fixedTurnWidth)
        {
            for (int i = 0; i < bins; ++i)
                fixedTurn[(size_t) i] = std::polar (1.0f, i < numRandomPhases ? width * randomPhases[(size_t) i] : 0.0f);
            fixedTurnWidth = width;
        }

        const float driftSine = std::sin (phaseDrift), driftCosine = std::cos (phaseDrift);
        const float driftScale = driftDepth * width;
        const Complex* in = spectrum.getRawDataPointer();
        Complex* out = rightSpectrum.getRawDataPointer();
        std::copy (in, in + bins + 1, out);

        // The bins whose frequency sr × i / N lies in the band, both ends included.
        auto binHz = [sr, N] (int i) { return sr * (float) i / (float) N; };
        int low = juce::jmax (1, (int) (minHz / sr * (float) N) - 1);
        while (low < bins && binHz (low) < minHz)
            ++low;
        int high = juce::jmin (bins - 1, (int) (maxHz / sr * (float) N) + 1);
        while (high >= low && binHz (high) > maxHz)
            --high;

        for (int i = low; i <= high; ++i)
        {
            // sin (drift + 0.02 i), from the angle sum; the turn is the fixed one times the drifting one.
            const float s = driftSine * driftCos[(size_t) i] + driftCosine * driftSin[(size_t) i];
            const Complex drift = smallTurn (driftScale * s);
            const Complex fixed = fixedTurn[(size_t) i];
            const float tr = fixed.real() * drift.real() - fixed.imag() * drift.imag();
            const float ti = fixed.real() * drift.imag() + fixed.imag() * drift.real();
            const float xr = in[i].real(), xi = in[i].imag();
            out[i] = {xr * tr - xi * ti, xr * ti + xi * tr};
        }
        turned = high >= low;
    }
    phaseDrift += driftStep;

    if (turned)
    {
        frameTransform.inverse (rightSpectrum.getRawDataPointer(), rightFrame.data());
        Vectors::multiply (rightFrame.data(), normalisedWindow.data(), N);
    }
    else
    {
        std::copy (leftFrame.begin(), leftFrame.end(), rightFrame.begin());
    }

    // Overlap-add into the ring; the hop at its start is then complete and goes out during the next hop.
    const int mask = N - 1;
    const int start = overlapWritePosition;
    for (int c = 0; c < 2; ++c)
    {
        float* ring = overlapBuffer.getWritePointer (c);
        const float* frame = (c == 0 ? leftFrame : rightFrame).data();
        // The ring is one frame long: the frame goes in as two runs, from start to the end and on from 0.
        const int toEnd = N - start;
        Vectors::add (ring + start, frame, toEnd);
        Vectors::add (ring, frame + toEnd, N - toEnd);
        // The hop at start never wraps: start and the frame length are whole hops.
        float* done = outputHop.getWritePointer (c);
        Vectors::copy (done, ring + start, hopSize);
        Vectors::clear (ring + start, hopSize);
    }
    overlapWritePosition = (start + hopSize) & mask;

    std::copy (inputHistory.begin() + hopSize, inputHistory.end(), inputHistory.begin());
}

//==================================================================================================
void StereoizerProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    if (parameterIndex != minFreqIndex && parameterIndex != maxFreqIndex)
        return;

    // Host automation may arrive on the audio thread: the partner is moved on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        keepBandOrdered (parameterIndex);
    else
    {
        pendingBandCheck = parameterIndex;
        bandCheck.request();
    }
}

void StereoizerProcessor::checkPendingBand()
{
    const int index = pendingBandCheck.exchange (-1);
    if (index >= 0)
        keepBandOrdered (index);
}

void StereoizerProcessor::keepBandOrdered (int changedIndex)
{
    if (orderingBand)
        return;
    const juce::ScopedValueSetter<bool> guard (orderingBand, true);

    auto* minFreq = params.getUnchecked (minFreqIndex);
    auto* maxFreq = params.getUnchecked (maxFreqIndex);
    const float low = minFreq->getParamValueProp();
    const float high = maxFreq->getParamValueProp();

    if (changedIndex == maxFreqIndex && high < low + minimumBandGap)
        minFreq->updateValue (juce::jlimit (0.0f, 1.0f, high - minimumBandGap), true, 0.0);
    else if (changedIndex == minFreqIndex && low > high - minimumBandGap)
        maxFreq->updateValue (juce::jlimit (0.0f, 1.0f, low + minimumBandGap), true, 0.0);
}

juce::Component* StereoizerProcessor::createNativeUI()
{
    return new StereoizerUI (this);
}
