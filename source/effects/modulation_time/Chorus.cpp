/*
 * Writes each block into a delay line, reads it back at a distance swept by an LFO, and sums input
 * and delayed signal at equal level. The rate and depth controls are the LFO's own parameters
 * shared into this processor's list, so turning them acts on the LFO directly. The stereo switch
 * owns the LFO's stereo flag, which is copied from it at construction, on parameter changes, after
 * a scene load and in each enabled block. prepareToPlay_internal sets up the line and the LFO that
 * processing relies on.
 */
#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/ChorusUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"

namespace
{
// Scales dry and wet alike: two aligned samples of 0.5 give 0.35 + 0.35 = 0.7.
constexpr float outputLevel = 0.7f;
}

ChorusProcessor::ChorusProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    lastDepthSamples = 0.0f;

    // The order of the add calls must match ParamIndex, because the rest of the class finds
    // parameters by position.
    params.add (new MidiParam ("Mix", mixParam));

    // Half way along the control is half a measure.
    auto* freq = params.add (shareTempoSyncedRate (lfo, juce::NormalisableRange<float> (0.125f, 2.0f, 0.0f, 0.43067655f)));
    // The skew gives 0.5^(1/0.43067655) = 0.2 at mid-travel, hence 0.125 + 1.875 × 0.2 = 0.5.
    freq->setParamValue (0.25f);

    auto* delay = params.add (new MidiParam ("Delay", juce::NormalisableRange<float> (0.0f, 1.0f)));
    delay->setUnits ("ms");
    delay->setMaxRange (10.0f, 40.0f);
    delay->setRange (10.0f, 40.0f);
    delay->updateValue (0.5f, true, 0.0);

    auto* depth = params.add (shareParam (lfo.parameter (WaveGenProcessor::ampIndex), "Depth"));
    setDepthRange();
    depth->setValue (0.5f);

    auto* stereo = params.add (new MidiParam ("Stereo", juce::NormalisableRange<float> (0.0f, 1.0f)));
    stereo->setUnits ("");
    stereo->setRange (0.0f, 1.0f);
    stereo->getParam()->integerSteps = true;
    stereo->buttonMode = 1;
    stereo->setMaxRange (0.0f, 1.0f);
    stereo->setRange (0.0f, 1.0f);
    stereo->getParam()->integerSteps = true;

    // The LFO's stereo flag follows the switch, which starts off.
    lfo.waveGenerator->stereo = stereo->getParamValue() != 0.0f;
    lfo.refreshUnits();
    initParams();
}

ChorusProcessor::~ChorusProcessor() = default;

// Runs at construction and again after a scene load, so the shared amplitude parameter is
// presented as 0 to 100 % in both cases.
void ChorusProcessor::setDepthRange()
{
    auto& depth = lfo.parameter (WaveGenProcessor::ampIndex);
    depth.setUnits ("%");
    depth.setMaxRange (0.0f, 100.0f);
    depth.setRange (0.0f, 100.0f);
    lfo.refreshUnits();
}

void ChorusProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    // The LFO is a member that this processor drives itself, so its tempo sync depends on the play
    // head being passed on here.
    lfo.setPlayHead (newPlayHead);
}

void ChorusProcessor::prepareToPlay_internal (double rate, int maxBlock)
{
    setPlayConfigDetails (2, 2, rate, maxBlock);
    prepareDelayLine ((int) rate, maxBlock);
    lfo.prepareToPlay (rate, maxBlock);
}

// "Delay" reads in milliseconds: 25 ms at 48000 Hz gives 48000 × 25 / 1000 = 1200 samples.
double ChorusProcessor::getDelaySamples() const noexcept
{
    return getSampleRate() * (double) params.getUnchecked (delayIndex)->getParamValue() / 1000.0;
}

void ChorusProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // Switched off, the block passes as it came and the heads stand still.
    if (enabledParam.getParamValue() == 0.0f)
        return;

    // The switch may have moved through a handle this processor does not listen to (a slot's own).
    const bool stereo = params.getUnchecked (stereoIndex)->getParamValue() != 0.0f;
    if (lfo.waveGenerator->stereo != stereo)
        lfo.waveGenerator->stereo = stereo;

    forEachPiece (buffer, getBlockCapacity(),
                  [&] (juce::AudioBuffer<float>& block)
                  {
                      const int n = block.getNumSamples();
                      // The LFO's amplitude is "Depth": the distance swings about depth × delay.
                      const float depth = (float) (lfo.getAmplitudeTarget() * getDelaySamples());
                      // The input must enter the line before the loop below scales the block, or
                      // the wet signal would take the 0.7 twice.
                      writeToDelayLine (block, n);
                      const auto& sweep = lfo.runBlock (n, midi);
                      // The depth is in samples: an amplitude of 0.5 with a 1200-sample delay
                      // gives 600.
                      readFromDelayLine (sweep.getReadPointer (0), n, 0.0f, depth);

                      for (int c = 0; c < juce::jmin (2, block.getNumChannels()); ++c)
                      {
                          // A cleared block holds silence, so the wet signal is copied instead of
                          // added. That copy drops the buffer's cleared flag, so the second
                          // channel takes the other branch, where scaling zeros and adding gives
                          // the same result.
                          if (block.hasBeenCleared())
                              block.copyFrom (c, 0, wetBuffer.getReadPointer (c), n, outputLevel);
                          else
                          {
                              block.applyGain (c, 0, n, outputLevel);
                              block.addFrom (c, 0, wetBuffer, c, 0, n, outputLevel);
                          }
                      }
                  });
}

void ChorusProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    if (parameterIndex == stereoIndex)
        lfo.waveGenerator->stereo = params.getUnchecked (stereoIndex)->getParamValue() != 0.0f;
}

juce::Component* ChorusProcessor::createNativeUI()
{
    return new ChorusUI (this);
}

void ChorusProcessor::loadScene (juce::ValueTree tree)
{
    // The LFO loads first, since the two steps after it override what its scene may have set.
    lfo.loadScene (tree);
    setDepthRange();
    // The scene's oscillator settings carry a stereo flag of their own: the switch decides.
    lfo.waveGenerator->stereo = params.getUnchecked (stereoIndex)->getParamValue() != 0.0f;
}

void ChorusProcessor::saveScene (juce::ValueTree tree)
{
    lfo.saveScene (tree);
    // The flag is what the switch says, whether or not its change has reached the oscillator yet.
    auto settings = tree.getChildWithName ("WaveGenProcessor");
    // A ValueTree copy refers to the same data, so this edit lands in the caller's tree. Without
    // that child nothing is changed.
    if (settings.isValid())
        settings.setProperty ("stereo", params.getUnchecked (stereoIndex)->getParamValue() != 0.0f, nullptr);
}
