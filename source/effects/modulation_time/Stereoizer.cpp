#include "effects/modulation_time/Stereoizer.h"
#include "effects/modulation_time/StereoizerUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "shared/globals.h"

#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

/** Scale of the drifting part of the turn, its step per N input samples and its spread across the bins. */
constexpr float driftDepth = 0.15f;
constexpr float driftStepPerSegment = 0.008f;
constexpr float driftPerBin = 0.02f;
/** Segments between updates of the drifting turn: its angle then moves by at most 0.01 rad a step. */
constexpr int driftUpdateSegments = 8;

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

    auto* mix = params.add (new MidiParam (mixParam.getSceneId(), mixParam));
    mix->setDefaultValue (1.0f, true);

    auto* width = params.add (new MidiParam ("Width", juce::NormalisableRange<float> (0.0f, 1.0f)));
    width->setRange (0.0f, 1.0f);
    width->setParamValue (0.5f);
    width->setDefaultValue (0.5f, true);

    // Randomly seeded: two instances on the same signal turn different angles, and so widen it differently.
    drawnSeed = juce::Random().nextInt64();
    phaseSeed.store (drawnSeed);
    drawPhases (drawnSeed);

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

void StereoizerProcessor::drawPhases (juce::int64 seed) noexcept
{
    juce::Random random (seed);
    for (auto& phase : randomPhases)
        phase = random.nextFloat() * twoPi - pi;
}

namespace
{
const juce::Identifier seedKey ("stereoizerSeed");
}

void StereoizerProcessor::saveScene (juce::ValueTree tree)
{
    if (tree.isValid())
        tree.setProperty (seedKey, getPhaseSeed(), nullptr);
}

void StereoizerProcessor::loadScene (juce::ValueTree tree)
{
    // Binary states keep the number; XML (presets) gives it back as its text.
    const auto& seed = tree[seedKey];
    if (seed.isInt() || seed.isInt64())
        setPhaseSeed ((juce::int64) seed);
    else if (const auto text = seed.toString().trim(); seed.isString() && text.isNotEmpty()
                                                         && text.substring (text.startsWithChar ('-') ? 1 : 0).containsOnly ("0123456789"))
        setPhaseSeed (text.getLargeIntValue());
}

//==================================================================================================
void StereoizerProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, rate, maxBlock);

    frameSize = frameLengthFor (maxBlock);
    const int n = frameSize;
    for (auto* v : {&inputHistory, &leftFrame, &rightFrame, &overlapBuffer})
        v->assign ((size_t) n, 0.0f);
    padded.assign ((size_t) (2 * n), 0.0f);
    filterTransform.setSize (n);
    segmentTransform.setSize (2 * n);
    rightSpectrum.assign ((size_t) n + 1, Complex());
    filterSpectrum.assign ((size_t) n + 1, Complex (1.0f, 0.0f));
    turnSpectrum.assign ((size_t) n / 2 + 1, Complex (1.0f, 0.0f));
    hopFill = 0;

    const int bins = n / 2;
    fixedTurn.assign ((size_t) bins, Complex (1.0f, 0.0f));
    fixedTurnWidth = -1.0f;
    driftCos.resize ((size_t) bins);
    driftSin.resize ((size_t) bins);
    for (int i = 0; i < bins; ++i)
    {
        driftCos[(size_t) i] = std::cos (driftPerBin * (float) i);
        driftSin[(size_t) i] = std::sin (driftPerBin * (float) i);
    }
    phaseDrift = 0.0f;
    filterWidth = -1.0f;
    filterLow = filterHigh = -1;
    segmentsSinceDrift = 0;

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
    // Not prepared: there is no segment to fill, and the block passes as it came.
    if (frameSize <= 0)
        return;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return;

    frameWidth = juce::jlimit (0.0f, 1.0f, params.getUnchecked (widthIndex)->getParamValue());

    // A restore brought the seed of another instance's angles: they are turned from the next segment on.
    if (const auto seed = phaseSeed.load (std::memory_order_relaxed); seed != drawnSeed)
    {
        drawnSeed = seed;
        drawPhases (seed);
        fixedTurnWidth = filterWidth = -1.0f;
    }

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < n;)
    {
        const int length = juce::jmin (frameSize - hopFill, n - i);
        float* collected = inputHistory.data() + hopFill;
        if (right != nullptr)
            for (int j = 0; j < length; ++j)
                collected[j] = 0.5f * (left[i + j] + right[i + j]);
        else
            std::copy (left + i, left + i + length, collected);

        std::copy (leftFrame.data() + hopFill, leftFrame.data() + hopFill + length, left + i);
        if (right != nullptr)
            std::copy (rightFrame.data() + hopFill, rightFrame.data() + hopFill + length, right + i);

        hopFill += length;
        i += length;
        if (hopFill == frameSize)
        {
            processSegment();
            hopFill = 0;
        }
    }

    scopePhase = feedScopeQueues (*scopeQueueLeft, *scopeQueueRight, left, right != nullptr ? right : left, n, scopePhase);
}

void StereoizerProcessor::updateTurn (float width, int low, int high)
{
    const bool drifted = ++segmentsSinceDrift >= driftUpdateSegments;
    if (width == filterWidth && low == filterLow && high == filterHigh && ! drifted)
        return;
    if (drifted)
        segmentsSinceDrift = 0;
    filterWidth = width;
    filterLow = low;
    filterHigh = high;

    const int N = frameSize;
    const int bins = N / 2;
    if (width != fixedTurnWidth)
    {
        for (int i = 0; i < bins; ++i)
            fixedTurn[(size_t) i] = std::polar (1.0f, i < numRandomPhases ? width * randomPhases[(size_t) i] : 0.0f);
        fixedTurnWidth = width;
    }

    // The turns per bin: 1 outside the band, the fixed turn times the drifting one inside it.
    const float driftSine = std::sin (phaseDrift), driftCosine = std::cos (phaseDrift);
    const float driftScale = driftDepth * width;
    Complex* turn = turnSpectrum.data();
    std::fill (turn, turn + bins + 1, Complex (1.0f, 0.0f));
    for (int i = low; i <= high; ++i)
    {
        // sin (drift + 0.02 i), from the angle sum.
        const float s = driftSine * driftCos[(size_t) i] + driftCosine * driftSin[(size_t) i];
        const Complex drift = smallTurn (driftScale * s);
        const Complex fixed = fixedTurn[(size_t) i];
        turn[i] = {fixed.real() * drift.real() - fixed.imag() * drift.imag(),
                   fixed.real() * drift.imag() + fixed.imag() * drift.real()};
    }

    // Its impulse response (N samples), zero-padded: the spectrum a 2N-point convolution multiplies by. The
    // second half fades out (half a cosine): a response cut off square lets the turns leak, at the level of
    // a sinc's side lobes, into frequencies outside the band. The fade takes a little of the turned part's
    // level, never adds any.
    filterTransform.inverse (turn, padded.data());
    const int fade = N / 2;
    for (int k = 0; k < fade; ++k)
        padded[(size_t) (N - fade + k)] *= 0.5f + 0.5f * std::cos (pi * (float) (k + 1) / (float) (fade + 1));
    std::fill (padded.begin() + N, padded.end(), 0.0f);
    segmentTransform.forward (padded.data(), filterSpectrum.data());
}

void StereoizerProcessor::processSegment()
{
    const int N = frameSize;
    const int bins = N / 2;

    const float sr = (float) getSampleRate();
    const float minHz = params.getUnchecked (minFreqIndex)->getParamValue();
    const float maxHz = params.getUnchecked (maxFreqIndex)->getParamValue();
    const float width = frameWidth;

    bool turned = false;
    if (width != 0.0f && sr > 0.0f && minHz <= maxHz)
    {
        // The bins whose frequency sr × i / N lies in the band, both ends included.
        auto binHz = [sr, N] (int i) { return sr * (float) i / (float) N; };
        int low = juce::jmax (1, (int) (minHz / sr * (float) N) - 1);
        while (low < bins && binHz (low) < minHz)
            ++low;
        int high = juce::jmin (bins - 1, (int) (maxHz / sr * (float) N) + 1);
        while (high >= low && binHz (high) > maxHz)
            --high;
        turned = high >= low;
        if (turned)
            updateTurn (width, low, high);
    }
    if (! turned)
        filterWidth = -1.0f;
    phaseDrift += driftStepPerSegment;

    float* out = rightFrame.data();
    float* tail = overlapBuffer.data();
    if (turned)
    {
        // The segment convolved with the filter: 2N samples, of which the first N come out next and the
        // second N are added to the segment after.
        std::copy (inputHistory.begin(), inputHistory.end(), padded.begin());
        std::fill (padded.begin() + N, padded.end(), 0.0f);
        Complex* x = rightSpectrum.data();
        segmentTransform.forward (padded.data(), x);
        const Complex* h = filterSpectrum.data();
        for (int k = 0; k <= N; ++k)
        {
            const float xr = x[k].real(), xi = x[k].imag(), hr = h[k].real(), hi = h[k].imag();
            x[k] = {xr * hr - xi * hi, xr * hi + xi * hr};
        }
        segmentTransform.inverse (x, padded.data());
        juce::FloatVectorOperations::add (out, padded.data(), tail, N);
        std::copy (padded.begin() + N, padded.end(), tail);
    }
    else
    {
        juce::FloatVectorOperations::add (out, inputHistory.data(), tail, N);
        std::fill (tail, tail + N, 0.0f);
    }

    // This segment is the left output of the next; its storage collects the one after.
    std::swap (leftFrame, inputHistory);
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
