#include "effects/dynamics_eq/MultiBandEQ_UI.h"

#include "effects/dynamics_eq/MultiBandEQ.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/VM_Slider.h"

namespace
{
VM_Slider& knobOn (juce::OwnedArray<VM_Slider>& knobs, MultiBandEQProcessor* p, int index)
{
    return *knobs.add (new VM_Slider (p->getControlParameter (index)));
}
} // namespace

MultiBandEQ_UI::MultiBandEQ_UI (MultiBandEQProcessor* p)
    : processor (p),
      hiKnob (knobOn (knobs, p, MultiBandEQProcessor::hiIndex)),
      midKnob (knobOn (knobs, p, MultiBandEQProcessor::midIndex)),
      midHiKnob (knobOn (knobs, p, MultiBandEQProcessor::midHiIndex)),
      lowKnob (knobOn (knobs, p, MultiBandEQProcessor::lowIndex))
{
    setName ("MultiBand EQ");
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    spectrumView.reset (processor->analyser.createFFTGraph());
    addAndMakeVisible (*spectrumView);
    for (auto* knob : {&lowKnob, &midKnob, &midHiKnob, &hiKnob})
    {
        knob->style = 7;
        addAndMakeVisible (knob);
    }
    setSize (450, 250);
}

MultiBandEQ_UI::~MultiBandEQ_UI() = default;

void MultiBandEQ_UI::resized()
{
    spectrumView->setBoundsRelative (0.0f, 0.0f, 1.0f, 0.58f);
    lowKnob.setBoundsRelative (0.0f, 0.6f, 0.25f, 0.4f);
    midKnob.setBoundsRelative (0.25f, 0.6f, 0.25f, 0.4f);
    midHiKnob.setBoundsRelative (0.5f, 0.6f, 0.25f, 0.4f);
    hiKnob.setBoundsRelative (0.75f, 0.6f, 0.25f, 0.4f);
}

void MultiBandEQ_UI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    const auto area = spectrumView->getBounds();
    g.setColour (findColour (StyleSheet::darkBackgroundColourId));
    g.fillRect (area);
    paintShine (g, spectrumView.get());
    paintBevel (g, spectrumView.get(), area.getWidth(), area.getHeight());
}
