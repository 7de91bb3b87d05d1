/*
 * Scales each block by a gain read from one dB parameter, and shows that parameter as a knob. The
 * gain reached at the end of a block is kept as the start of the next block's ramp, so a knob
 * movement makes no step.
 */
#include "host/GainProcessor.h"

#include "ui/VM_Slider.h"

//==================================================================================================
GainProcessor::GainProcessor()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    previousGain = 0.0;
    pluginType = typeNumber;

    auto* gain = new MidiParam ("Gain", juce::NormalisableRange<float> (0.0f, 1.0f));
    params.add (gain);
    gain->setUnits ("dB");
    gain->setRange (-100.0f, 24.0f);
    // 0 dB lies at 100 / 124 = 0.806 of the range's length; the skew brings it to the middle of
    // the knob.
    gain->setSkewFactorFromMidPoint (0.0);
    gain->setDefaultValue (0.8064516f, true);

    // Needs the parameter in params already, since it registers what it finds there.
    initParams();
}

GainProcessor::~GainProcessor() = default;

void GainProcessor::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto db = params.size() > 0 ? (double) params.getUnchecked (0)->getParamValue() : 0.0;
    // The bottom of the range is true silence, not the 0.00001 that -100 dB would give. 0 dB gives
    // 1, -20 dB gives 0.1.
    const auto gain = db > -100.0 ? std::pow (10.0, db * 0.05) : 0.0;

    if (buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0 && !buffer.hasBeenCleared())
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.applyGainRamp (ch, 0, buffer.getNumSamples(), (float) previousGain, (float) gain);

    // Stored for a skipped block too, so the next ramp starts from the current setting.
    previousGain = gain;
}

juce::Component* GainProcessor::createNativeUI()
{
    return new GainUI (this);
}

//==================================================================================================
GainUI::GainUI (GainProcessor* processorToUse)
    : processor (processorToUse)
{
    const auto count = processor != nullptr ? processor->getParameters().size() : 0;
    for (int i = 0; i < count; ++i)
    {
        // The system's own knob: captioned with the parameter's name, its value in dB on a hover or a drag.
        auto* knob = knobs.add (new VM_Slider (processor->params[i]));
        addAndMakeVisible (knob);
    }
    // Comes after the knobs are made, because setting the size calls resized, which places the
    // first one.
    setSize (150, 150);
}

GainUI::~GainUI()
{
    for (int i = knobs.size(); --i >= 0;)
        knobs.remove (i, true);
}

void GainUI::resized()
{
    if (auto* first = knobs[0])
    {
        first->setVisible (true);
        // Room under the knob for its caption, clear of its ring.
        first->setBounds (getWidth() / 2 - 30, getHeight() / 2 - 36, 60, 72);
    }
}
