/*
 * Runs stereo audio through a swept delay line with a feedback loop around it. Each block is cut
 * into pieces no longer than the prepared block size; a piece takes in old feedback, enters the
 * line, is read back along the LFO's curve, leaves a copy for later feedback, and is then spread
 * and mixed. The order matters: feedback slots are read before they are overwritten, and the line
 * is written before it is read. The LFO is a member processor that shares parameters into this
 * one's list, so play head, preparation and scene calls are passed on to it.
 */
#include "effects/modulation_time/Flanger.h"
#include "dsp/TouchedBuffer.h"
#include "effects/modulation_time/FlangerUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "synth/FFT.h"

// Parameters are added in the order of ParamIndex, because the processor and its editor look them
// up by position. A new parameter needs its enum entry at the same place.
FlangerProcessor::FlangerProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    enabledParam.setParamValue (1.0f);
    // The first block glides its depth up from this zero.
    lastDepthSamples = 0.0f;
    feedbackIndex = 0;
    feedbackBuffer.setSize (2, 512);
    clearTouchingEveryPage (feedbackBuffer);
    feedbackLength = 512;
    lastFeedbackGain = 0.0f;

    lfo.waveGenerator->waveType = waveSine;
    lfo.waveGenerator->triggerRefresh();

    auto* mix = params.add (new MidiParam ("Mix", mixParam));
    mix->setParamValue (100.0f);

    auto* depth = params.add (new MidiParam ("Amp", juce::NormalisableRange<float> (0.0f, 1.0f)));
    depth->setName ("Depth");
    depth->setUnits ("ms");
    depth->setMaxRange (0.025f, 10.0f);
    depth->setRange (0.025f, 10.0f);
    depth->setParamValue (8.0f);
    depth->setDefaultValue (3.0f, false);

    auto* feedback = params.add (new MidiParam ("Feedback", juce::NormalisableRange<float> (0.0f, 1.0f)));
    feedback->setUnits ("%");
    feedback->setMaxRange (0.0f, 50.0f);
    feedback->setRange (0.0f, 50.0f);
    feedback->setParamValue (5.0f);
    feedback->setDefaultValue (5.0f, false);

    auto* freq = params.add (shareParam (lfo.parameter (WaveGenProcessor::freqIndex), "Freq"));
    freq->setUnits ("Hz");
    freq->setMaxRange (0.1f, 10.0f);
    freq->setRange (0.1f, 10.0f);
    // With true the number is a normalised position, a tenth of the control's travel rather than
    // 0.1 Hz; the default below passes false and is in hertz.
    freq->updateValue (0.1f, true, 0.0);
    freq->setDefaultValue (0.17f, false);
    // Half way along the control is a quarter of a measure; the flanger starts free-running in hertz.
    freq->setQProps (QuantizeType::Beat, juce::NormalisableRange<float> (0.015625f, 4.0f, 0.0f, 0.24465054f), 0, true);

    params.add (shareParam (lfo.parameter (WaveGenProcessor::warpIndex), "Warp"));
    params.add (shareParam (lfo.parameter (WaveGenProcessor::phaseIndex)));
    params.add (shareParam (lfo.parameter (WaveGenProcessor::toneIndex)));

    auto* spread = params.add (new MidiParam ("Spread", juce::NormalisableRange<float> (0.0f, 1.0f)));
    spread->setUnits ("%");
    spread->setRange (0.0f, 200.0f);
    // The normalised 0.5 is the middle of 0 to 200, so the default is 100 %, while the processor
    // starts at 150 %.
    spread->setDefaultValue (0.5f, true);
    spread->setParamValue (150.0f);

    lfo.waveGenerator->stereo = true;
    lfo.setBWLimited (false);
    // Depth is applied when the delay line is read, so the LFO has to deliver its whole swing; a
    // smaller amplitude would shrink the sweep a second time.
    lfo.holdAtFullAmplitude();

    scopeQueueLeft = new LockFreeQueue();
    scopeQueueRight = new LockFreeQueue();
    scopeQueueLeft->setTotalSize (1000);
    scopeQueueRight->setTotalSize (1000);

    initParams();
}

FlangerProcessor::~FlangerProcessor() = default;

void FlangerProcessor::setFeedbackRange()
{
    // At most 50 % means a loop gain of 0.5, so an echo loses at least half its level on each
    // pass. The constructor sets the same limits, and loadScene() puts them back through this
    // method.
    auto* feedback = params.getUnchecked (feedbackIndexParam);
    feedback->setMaxRange (0.0f, 50.0f);
    feedback->setRange (0.0f, 50.0f);
}

void FlangerProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
}

void FlangerProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, rate, maxBlock);
    // Two seconds of line is 88200 samples at 44100 Hz, well above the longest distance between
    // the heads: 2000 samples plus 10 ms, or 2441.
    prepareDelayLine ((int) (2.0 * rate), maxBlock);

    // Room for a sixteenth of the longest measure, so that a slower tempo never allocates; the line in
    // use is one block long until the next block makes it a sixteenth of the present measure.
    const int capacity = juce::jmax (maxBlock, (int) std::ceil (longestMeasureSeconds * rate / 16.0) + 1);
    if (feedbackBuffer.getNumChannels() != 2 || feedbackBuffer.getNumSamples() != capacity)
        feedbackBuffer.setSize (2, capacity);
    clearTouchingEveryPage (feedbackBuffer);
    // Starting at maxBlock keeps the feedback line at least as long as any piece, so no piece has
    // to read feedback that it has yet to produce.
    feedbackLength = maxBlock;

    lfo.prepareToPlay (rate, maxBlock);
}

int FlangerProcessor::getMeasureLengthSamples() const noexcept
{
    // At 120 BPM in 4/4 a beat lasts 0.5 s and the measure 2 s, which is 88200 samples at 44100 Hz
    // and gives a feedback period of 88200 / 16 = 5512. Without a time signature the measure
    // counts as one second; without a usable tempo a beat counts as half a second.
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const auto position = *getInstancePlayHead().getPosition();
    const auto signature = position.getTimeSignature();
    if (!signature.hasValue())
        return (int) rate;

    const int beats = juce::jlimit (2, 20, signature->numerator);
    const double bpm = position.getBpm().orFallback (0.0);
    const double secondsPerBeat = bpm > 0.0 && std::isfinite (bpm) ? 60.0 / bpm : 0.5;
    return (int) (juce::jmin (secondsPerBeat * beats, longestMeasureSeconds) * rate);
}

void FlangerProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Covers an LFO that has not been given a play head through setPlayHead().
    if (lfo.getPlayHead() == nullptr)
        lfo.setPlayHead (getPlayHead());

    // The feedback period follows the measure; it only grows between prepares. The part of the line
    // that comes into use holds silence.
    const int wanted = juce::jmin (feedbackBuffer.getNumSamples(), getMeasureLengthSamples() / 16);
    // A shorter wish is ignored, which keeps the line no shorter than a piece: with blocks of 8192
    // samples and a wish of 5512, the length stays 8192.
    if (wanted > feedbackLength)
    {
        for (int c = 0; c < feedbackBuffer.getNumChannels(); ++c)
            feedbackBuffer.clear (c, feedbackLength, wanted - feedbackLength);
        feedbackLength = wanted;
    }

    forEachPiece (buffer, getBlockCapacity(), [&] (juce::AudioBuffer<float>& block) { processPiece (block, midi); });
}

void FlangerProcessor::processPiece (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n <= 0)
        return;

    const float gain = params.getUnchecked (feedbackIndexParam)->getParamValue() / 100.0f;
    const double depthSamples = getSampleRate() * (double) params.getUnchecked (depthIndex)->getParamValue() / 1000.0;

    // Feedback in: what left the line one feedback period ago.
    const int F = feedbackLength;
    // A prepare can shorten the length in use without moving the index, so the index is tested
    // before anything is read.
    if (feedbackIndex < F)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* data = buffer.getWritePointer (c);
            const float* fb = feedbackBuffer.getReadPointer (c);
            // In runs up to the end of the line and on from its start, without a test per sample.
            int at = feedbackIndex;
            for (int i = 0; i < n;)
            {
                // The run stops at the end of the piece or of the line, whichever comes first.
                // With F = 5512, at = 5400 and n = 512 the runs are 112 and 400 samples.
                const int run = juce::jmin (n - i, F - at);
                for (int k = 0; k < run; ++k)
                    data[i + k] += fb[at + k];
                i += run;
                at += run;
                if (at >= F)
                    at = 0;
            }
        }
    }

    // Writing leaves the write head at the start of this piece; the read below measures its
    // distances from there and then moves both heads.
    writeToDelayLine (buffer, n);
    const auto& sweep = lfo.runBlock (n, midi);
    // The line multiplies the depth by 1 - LFO, which spans 0 to 2 for an LFO between -1 and 1,
    // hence the half. At 44100 Hz, 8 ms is 352.8 samples, so 176.4 is passed and the sweep covers
    // 0 to 352.8.
    readFromDelayLine (sweep.getReadPointer (0), n, baseDelaySamples, (float) (depthSamples * 0.5));

    // Feedback out: the wet signal before the spread, its gain gliding across the block.
    CopyToCircularBuffer (&feedbackBuffer, feedbackIndex, &wetBuffer, lastFeedbackGain, gain, F);
    // The next piece starts its glide from this gain, which avoids a step in level when the
    // control moves.
    lastFeedbackGain = gain;
    feedbackIndex = F > 0 ? (feedbackIndex + n) % F : 0;

    // Spread: 100 % leaves the wet signal as it is, 0 % makes it mono, 200 % doubles its side.
    const float k = params.getUnchecked (spreadIndex)->getParamValue() / 100.0f;
    float* left = wetBuffer.getWritePointer (0);
    float* right = wetBuffer.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        // With left 0.2 and right 0.6, mid is 0.4 and side 0.2; at k = 2 the outputs become 0.0
        // and 0.8, at k = 0 both become 0.4.
        const float mid = (left[i] + right[i]) * 0.5f;
        const float side = (right[i] - left[i]) * 0.5f;
        left[i] = mid - k * side;
        right[i] = mid + k * side;
    }

    // Every tenth wet sample to the goniometer.
    scopePhase = feedScopeQueues (*scopeQueueLeft, *scopeQueueRight, left, right, n, scopePhase);

    for (int c = 0; c < channels; ++c)
    {
        // A buffer marked as cleared holds silence, so half the wet signal alone equals the full
        // mix. The first copy drops the mark, and a second channel then takes the other branch
        // with the same result.
        if (buffer.hasBeenCleared())
            buffer.copyFrom (c, 0, wetBuffer.getReadPointer (c), n, 0.5f);
        else
        {
            buffer.applyGain (c, 0, n, 0.5f);
            buffer.addFrom (c, 0, wetBuffer, c, 0, n, 0.5f);
        }
    }
}

juce::Component* FlangerProcessor::createNativeUI()
{
    return new FlangerUI (this);
}

void FlangerProcessor::loadScene (juce::ValueTree tree)
{
    lfo.loadScene (tree);
    // The loaded state may carry another amplitude, so full swing is set again after the load, not
    // before it.
    lfo.holdAtFullAmplitude();
    setFeedbackRange();
}

void FlangerProcessor::saveScene (juce::ValueTree tree)
{
    lfo.saveScene (tree);
}
