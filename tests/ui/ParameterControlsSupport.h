#pragma once

#include "UiTestSupport.h"

#include "host/GainProcessor.h"

namespace uitest
{
/** What the host hears of one parameter: gestures begun and ended, value changes. */
struct HostProbe : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    int begins = 0, ends = 0, changes = 0;
};

/** Parameters that belong to a processor, so that their values and gestures reach the host as
    they would in a plug-in. */
struct ParameterControls : public UiTest
{
    ~ParameterControls() override
    {
        for (auto* p : processor.params)
            p->removeListener (&probe);
    }

    MidiParam* addParam (const juce::String& name, float start = 0.0f, float end = 1.0f)
    {
        auto* p = new MidiParam (name, juce::NormalisableRange<float> (0.0f, 1.0f));
        processor.params.add (p);
        p->setMaxRange (start, end);
        p->setRange (start, end);
        processor.initParams();
        p->addListener (&probe);
        return p;
    }

    /** A 0..1 whole-number parameter, as processors make their switches. */
    MidiParam* addSwitch (const juce::String& name)
    {
        auto* p = addParam (name);
        p->getParam()->integerSteps = true;
        return p;
    }

    GainProcessor processor;
    HostProbe probe;
};

/** A panel in the style sheet's background colour, for snapshots that look as the editor shows them. */
struct Backdrop : public juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (findColour (StyleSheet::backgroundColourId)); }
};
} // namespace uitest
