/*
 * Lays out the drive effect's editor from left to right, each section measured from the bounds of
 * the one before. The constructor makes one slider per processor parameter in index order, so
 * resized can find a control by its O:: index. The paint pass reads the same bounds to put the
 * title bands, so layout has to run first.
 */
#include "effects/character/OverdriveUI.h"

#include "effects/dynamics_eq/PanelDrawing.h"

namespace
{
using O = OverdriveProcessor;
}

OverdriveUI::OverdriveUI (OverdriveProcessor* p)
    : processor (p), scope (p)
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    for (int i = 0; i < processor->getParameters().size(); ++i)
    {
        auto* knob = knobs.add (new VM_Slider (processor->getControlParameter (i)));
        knob->style = juce::Slider::RotaryHorizontalVerticalDrag;
        addAndMakeVisible (knob);
    }
    // The scan relies on the indices from fatten to distE being consecutive; OwnedArray gives
    // nullptr for an index past its end.
    for (int i = O::fattenIndex; i <= O::distEIndex; ++i)
        if (auto* knob = knobs[i])
            knob->forceRotary = true;

    addAndMakeVisible (scope);
    compressorGraph.reset (processor->compressor.createGraph());
    addAndMakeVisible (*compressorGraph);
    eqEditor.reset (processor->equaliser.createNativeUI());
    addAndMakeVisible (*eqEditor);
    // Goes last: setSize calls resized, which dereferences both embedded editors.
    setSize (700, 220);
}

OverdriveUI::~OverdriveUI()
{
    eqEditor.reset();
    compressorGraph.reset();
    while (! knobs.isEmpty())
        knobs.removeLast();
}

void OverdriveUI::resized()
{
    const double W = getWidth(), H = getHeight();
    auto place = [this] (int index, juce::Rectangle<int> r) {
        if (auto* k = knobs[index])
            k->setBounds (r);
    };

    place (O::preGainIndex, {0, 0, 20, (int) H});
    const float a = (float) (knobs[O::preGainIndex] != nullptr ? knobs[O::preGainIndex]->getRight() : 20) + 4.0f;

    // At 700 x 220, a is 24 and the scope spans x 24 to 304 and y 12 to 154.
    scope.setBounds ((int) a, 12, (int) (W * 0.4), (int) std::fma (H, 0.7, -12.0));
    const int rowY = scope.getBottom() + 4;
    // Five knobs with one gap of 0.2 make 5.2 units, so the row ends at the scope's right edge.
    const float k = (float) (W * 0.4 / 5.2);
    const float offsets[] = {0.0f, 1.2f, 2.2f, 3.2f, 4.2f};
    for (int j = 0; j < 5; ++j)
        place (O::fattenIndex + j, {(int) (a + offsets[j] * k), rowY, (int) k, (int) H - rowY});

    eqEditor->setBounds (scope.getRight() + 4, 12, (int) (W * 0.2), (int) (H - 12 - 5));
    const int gx = eqEditor->getRight() + 24;
    // The 40 pixels kept at the right hold the output gain and mix bars, which use 37 of them.
    compressorGraph->setBounds (gx, 12, (int) (W - gx - 40), (int) H - 32);
    const auto g = compressorGraph->getBounds();

    place (O::thresholdIndex, {g.getX() - 17, g.getY(), 15, g.getHeight()});
    place (O::ratioIndex, {g.getX(), g.getBottom(), g.getWidth(), 15});
    const float p = (float) (knobs[O::ratioIndex] != nullptr ? knobs[O::ratioIndex]->getRight() : g.getRight()) + 5.0f;
    place (O::postGainIndex, {(int) p, g.getY(), 15, g.getHeight()});
    place (O::mixIndex, {(int) (p + 17.0f), g.getY(), 15, g.getHeight()});
}

void OverdriveUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    auto above = [] (juce::Rectangle<int> r) {
        return juce::Rectangle<float> ((float) r.getX(), (float) r.getY() - 10.0f, (float) r.getWidth(), 10.0f);
    };
    paintHeader (g, this, "Distortion", above (scope.getBounds()));
    paintHeader (g, this, "Equalizer", above (eqEditor->getBounds()));
    paintHeader (g, this, "Compressor", above (compressorGraph->getBounds()));
}
