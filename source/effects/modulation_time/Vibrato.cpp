/*
 * Wavers the pitch by reading the input back from a delay line at a moving distance. For each
 * piece of a block the input is written to the line, the LFO renders a sweep, and the line is read
 * along it into wetBuffer, which then replaces the audio. "Freq" and "Skew" are handles on the
 * LFO's parameters, while "Delay" and "Depth" belong to this class and meet in getDepthSamples.
 */
#include "effects/modulation_time/Vibrato.h"
#include "effects/modulation_time/VibratoUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"

VibratoProcessor::VibratoProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    enabledParam.setParamValue (1.0f);

    auto& gen = *lfo.waveGenerator;
    gen.waveType = waveSine;
    gen.triggerRefresh();

    params.add (new MidiParam ("Mix", mixParam));

    auto* delay = params.add (new MidiParam ("Delay", juce::NormalisableRange<float> (0.0f, 1.0f)));
    delay->setUnits ("ms");
    delay->setMaxRange (10.0f, 40.0f);
    delay->setRange (10.0f, 40.0f);
    delay->updateValue (0.5f, true, 0.0);

    auto* depth = params.add (new MidiParam ("Depth", juce::NormalisableRange<float> (0.0f, 1.0f)));
    depth->setUnits ("%");
    depth->setMaxRange (0.0f, 100.0f);
    depth->setRange (0.0f, 100.0f);
    depth->setParamValue (50.0f);

    // Half way along the control is a quarter of a measure.
    auto* freq = params.add (shareTempoSyncedRate (lfo, juce::NormalisableRange<float> (0.015625f, 2.0f, 0.0f, 0.32448634f)));
    freq->setUnits ("meas");
    // At 120 BPM in 4/4 a quarter of a measure gives 120 / 240 / 0.25 = 2 Hz.
    freq->setParamValue (0.25f);

    params.add (shareParam (lfo.parameter (WaveGenProcessor::warpIndex), "Skew"));

    // The wave stays at full scale because getDepthSamples alone sets the depth; a smaller LFO
    // amplitude would reduce it a second time.
    lfo.holdAtFullAmplitude();
    gen.stereo = false;
    lfo.setBWLimited (false);
    lfo.refreshUnits();
    initParams();
}

VibratoProcessor::~VibratoProcessor() = default;

void VibratoProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    lfo.setPlayHead (newPlayHead);
}

void VibratoProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    setPlayConfigDetails (2, 2, rate, maxBlock);
    // Two seconds of line: with "Delay" at 40 ms and "Depth" at 100 %, the farthest read is 80 ms
    // back.
    prepareDelayLine ((int) (rate + rate), maxBlock);
    lfo.prepareToPlay (rate, maxBlock);
}

// At 48 kHz, 50 % of 25 ms gives 0.5 * 48000 * 25 / 1000 = 600 samples, so the read distance
// swings between 0 and 1200.
float VibratoProcessor::getDepthSamples() const noexcept
{
    const float depth = params.getUnchecked (depthIndex)->getParamValue() / 100.0f;
    const double ms = params.getUnchecked (delayIndex)->getParamValue();
    return (float) ((double) juce::jlimit (0.0f, 1.0f, depth) * getSampleRate() * ms / 1000.0);
}

void VibratoProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Switched off, the block passes as it came and the heads stand still.
    if (enabledParam.getParamValue() == 0.0f)
        return;

    if (lfo.getPlayHead() == nullptr)
        lfo.setPlayHead (getPlayHead());

    forEachPiece (buffer, getBlockCapacity(),
                  [&] (juce::AudioBuffer<float>& block)
                  {
                      const int n = block.getNumSamples();
                      const float depth = getDepthSamples();
                      // Written before it is read, because the sweep comes down to distance 0,
                      // where the newest input is needed.
                      writeToDelayLine (block, n);
                      const auto& sweep = lfo.runBlock (n, midi);
                      // Channel 0 of the sweep serves both sides: the LFO is not stereo, so its
                      // two channels hold the same wave.
                      readFromDelayLine (sweep.getReadPointer (0), n, 0.0f, depth);
                      for (int c = 0; c < juce::jmin (2, block.getNumChannels()); ++c)
                          block.copyFrom (c, 0, wetBuffer, c, 0, n);
                  });
}

juce::Component* VibratoProcessor::createNativeUI()
{
    return new VibratoUI (this);
}

void VibratoProcessor::loadScene (juce::ValueTree tree)
{
    lfo.loadScene (tree);
    // Comes after the LFO's restore so that the amplitude ends at full scale whatever was set
    // before.
    lfo.holdAtFullAmplitude();
}

void VibratoProcessor::saveScene (juce::ValueTree tree)
{
    lfo.saveScene (tree);
}
