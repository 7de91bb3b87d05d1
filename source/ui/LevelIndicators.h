#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "host/AudioNode.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/DrawnValues.h"

class InternalPlugin;
class MidiParam;
class VM_Slider;

/** The stereo level meter of an AudioNode: a bar per channel showing the running RMS level in a
    fixed green-to-red gradient, a slowly falling peak marker, and a red glow as the peak nears full
    scale. A fader bound to a parameter (the node's "Volume" by default) lies over it.

    Repaints from the vertical blank; once the node is silent and the markers are down it stops
    asking for repaints until a level moves again. The node must outlive the meter. */
class AudioLevelIndicator : public SyncRepaintComponent
{
public:
    AudioLevelIndicator (AudioNode* node, juce::String name);
    ~AudioLevelIndicator() override;

    void setAudioNode (AudioNode* node);
    /** Puts a new fader bound to param over the meter; takeScale makes the meter's scale the
        parameter's range. */
    void addSliderParam (MidiParam* param, bool takeScale);
    void setSliderVisible (bool shouldBeVisible);

    void resized() override;
    void paint (juce::Graphics& g) override;

    /** True while something on the meter can still move (a level above the floor or a marker not
        yet at rest); the vertical-blank repaint skips the meter otherwise. */
    bool isMoving() const;

    float minDb = -80.0f;
    float maxDb = 0.0f;
    AudioNode* node;
    juce::ColourGradient gradient;
    std::unique_ptr<VM_Slider> slider;
    bool sliderVisible = true;
    float peakHold[2] = {0.0f, 0.0f};

    /** Scale position 0..1 of a level in dB. */
    float positionOf (float db) const { return (db - minDb) / (maxDb - minDb); }
    /** A linear level in dB, -100 for silence. */
    static float levelToDb (float level);

protected:
    bool hasFrameToShow() const override { return isMoving(); }

private:
    /** The node measures its levels while this meter shows them. */
    AudioNode::MeterReader reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLevelIndicator)
};

/** A column of dots lit by a processor's MIDI input or output activity level. */
class MidiLevelIndicator : public SyncRepaintComponent
{
public:
    MidiLevelIndicator (InternalPlugin* processor, bool showOutput);
    ~MidiLevelIndicator() override;

    void paint (juce::Graphics& g) override;

    InternalPlugin* processor;
    bool showOutput;

protected:
    /** A frame only when the level moved. */
    bool hasFrameToShow() const override;

private:
    float level() const;
    mutable DrawnValues drawn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLevelIndicator)
};
