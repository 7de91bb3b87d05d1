/*
 * Builds the BitCrusher's controls, ties them to the processor's parameters and lays them out. The
 * constructor makes one slider per parameter, so an index such as freqSlider finds both the
 * parameter and its slider, then creates the two graphs that resized and paint rely on. Changes
 * announced by the processor or its filter lead to refreshUI, which relinks the filter graph, sets
 * the noise button and lays out again. In the other direction, a click on that button writes the
 * parameter.
 */
#include "effects/character/BitCrusherUI.h"

#include "effects/character/CharacterViews.h"
#include "modulation/WaveGenMod.h"

namespace
{
using P = BitCrusherProcessor;
constexpr int freqSlider = P::filterFreqIndex;          // 9
constexpr int resSlider = P::filterFreqIndex + 1;       // 10
constexpr int gainSlider = P::filterFreqIndex + 2;      // 11
constexpr int lfoFreqSlider = P::filterLfoFirstIndex;   // 12
constexpr int lfoAmpSlider = P::filterLfoFirstIndex + 1; // 13
constexpr int lfoSkewSlider = P::filterLfoFirstIndex + 2; // 14
constexpr int lfoPhaseSlider = P::filterLfoFirstIndex + 3; // 15

/** A copy of an icon of the style sheet, stroked in one colour. */
std::unique_ptr<juce::Drawable> strokedIcon (const juce::DrawablePath& icon, juce::Colour colour)
{
    // A fresh path takes the icon's outline and gets its own colours, so the style sheet's icon
    // stays unchanged. The transparent fill leaves just the stroke visible.
    auto copy = std::make_unique<juce::DrawablePath>();
    copy->setPath (icon.getPath());
    copy->setFill (juce::FillType (juce::Colours::transparentBlack));
    copy->setStrokeFill (juce::FillType (colour));
    copy->setStrokeType (juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return copy;
}

using CharacterViews::linkGraph;
} // namespace

BitCrusherUI::BitCrusherUI (BitCrusherProcessor* p)
    : processor (p), goniometer (p->scopeQueueLeft, p->scopeQueueRight)
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    getProperties().set ("miniview", 1);

    // The array keeps the parameters' order, which every later sliders[index] depends on.
    // Parameters that resized gives no place, such as "Noise Mode" with its button, still get a
    // slider so that the indices stay aligned.
    for (int i = 0; i < processor->getParameters().size(); ++i)
    {
        auto* slider = sliders.add (new VM_Slider (processor->getControlParameter (i)));
        addAndMakeVisible (slider);
    }

    filterGraph.reset (processor->filter.createFilterGraph());
    linkGraph (filterGraph.get(), processor->getControlParameter (freqSlider), processor->getControlParameter (resSlider));
    addAndMakeVisible (*filterGraph);
    CharacterViews::showFilterTypeSelector (filterGraph.get());

    // The cast gives null when there is no modulator or it is not a WaveGenMod; createWaveGraph is
    // then handed null.
    auto lfo = processor->getOrCreateModFor (AutoMod::LFO, processor->getControlParameter (P::filterFreqIndex));
    lfoGraph = CharacterViews::createWaveGraph (dynamic_cast<WaveGenMod*> (lfo.get()));
    linkGraph (lfoGraph.get(), processor->getControlParameter (lfoFreqSlider), processor->getControlParameter (lfoAmpSlider));
    addAndMakeVisible (*lfoGraph);
    CharacterViews::refreshWaveGraph (lfoGraph.get());

    addAndMakeVisible (goniometer);
    goniometer.linkXY (processor->getControlParameter (P::bitsIndex), processor->getControlParameter (P::rateReductionIndex));

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        const auto off = strokedIcon (style->plusIcon, juce::Colour (0xffffa500).withSaturation (0.4f));
        const auto on = strokedIcon (style->crossIcon, juce::Colour (0xff90ee90));
        // The button makes its own copies of the images, so the two local icons may go out of
        // scope here. The first image stands for off, the fifth for on.
        noiseButton.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    }
    noiseButton.addListener (this);
    noiseButton.setWantsKeyboardFocus (false);
    noiseButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // The button flips its state before it calls its listeners, so buttonClicked reads the new
    // state.
    noiseButton.setClickingTogglesState (true);
    addAndMakeVisible (noiseButton);

    const std::pair<int, const char*> captions[] = {{P::rateReductionIndex, "Rate Redux"},
                                                    {resSlider, "Res"},
                                                    {freqSlider, "Freq"},
                                                    {gainSlider, "Gain"},
                                                    {lfoAmpSlider, "%"},
                                                    {lfoFreqSlider, "Freq"},
                                                    {lfoSkewSlider, "Skew"},
                                                    {lfoPhaseSlider, "Phase"}};
    for (const auto& [index, caption] : captions)
        if (auto* slider = sliders[index]; slider != nullptr && slider->getName() != caption)
        {
            slider->setName (caption);
            slider->refreshLabel();
        }

    processor->addChangeListener (this);
    processor->filter.addChangeListener (this);
    // Setting the size calls resized at once, which dereferences both graphs, so they have to
    // exist by now. 620 x 300 is the smallest size that gets the full layout.
    setSize (620, 300);
    refreshUI();
}

BitCrusherUI::~BitCrusherUI()
{
    // Broadcasters hold plain pointers to their listeners, and the editor owns neither of these
    // two. Left registered, it would be called after its destruction.
    processor->removeChangeListener (this);
    processor->filter.removeChangeListener (this);
    noiseButton.removeListener (this);
}

// Asked by both refreshUI and resized, so that the parameter on the graph's Y axis and the bar
// beside the graph stay the same one.
bool BitCrusherUI::gainShown() const
{
    auto* gain = processor->getControlParameter (gainSlider);
    return gain != nullptr && gain->isEnabled();
}

void BitCrusherUI::refreshUI()
{
    linkGraph (filterGraph.get(), processor->getControlParameter (freqSlider),
          processor->getControlParameter (gainShown() ? gainSlider : resSlider));
    // Set without notification, since a notified change would come back through buttonClicked and
    // write the parameter again.
    if (auto* mode = processor->getControlParameter (P::noiseModeIndex))
        noiseButton.setToggleState (mode->getParamValue() != 0.0f, juce::dontSendNotification);
    // Called directly because the size has not changed, yet the gain and resonance bars may have
    // to swap places.
    resized();
}

void BitCrusherUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void BitCrusherUI::buttonClicked (juce::Button* button)
{
    if (button != &noiseButton)
        return;
    if (auto* mode = processor->getControlParameter (P::noiseModeIndex))
        mode->setParamValue (noiseButton.getToggleState() ? 1.0f : 0.0f);
}

void BitCrusherUI::resized()
{
    const int W = getWidth(), H = getHeight();
    // The other controls keep their old bounds here, so the goniometer has to come to the front to
    // cover them. It does so without taking the keyboard focus.
    if (W < 620 || H < 300)
    {
        goniometer.setBounds (0, 0, W, H);
        goniometer.toFront (false);
        return;
    }
    auto place = [this] (int index, int x, int y, int w, int h) {
        if (auto* s = sliders[index])
            s->setBounds (x, y, w, h);
    };

    // A square that leaves 15 pixels on the left and below for its two bars. At 620 x 300 it is
    // 285 wide and ends at x = 300.
    goniometer.setBounds (15, 0, H - 15, H - 15);
    const auto G = goniometer.getBounds();
    place (P::rateReductionIndex, G.getX() - 15, G.getY(), 15, G.getHeight());
    place (P::bitsIndex, G.getX(), G.getBottom(), G.getWidth(), 15);

    const int R = G.getRight();
    place (P::noiseIndex, R + 10, H / 12, H / 3, H / 3);
    place (P::spreadIndex, R + 10, H / 12 + H / 2, H / 3, H / 3);

    const auto noiseKnob = sliders[P::noiseIndex] != nullptr ? sliders[P::noiseIndex]->getBounds() : juce::Rectangle<int>();
    // The 25 pixels hold a gap of 10 and the 15 pixel bar left of the graphs; the 24 below hold
    // the mix bar's 20 and a gap of 4. At 620 x 300 the knob ends at 410, so X0 is 435 and Wg is
    // 161.
    const int X0 = noiseKnob.getRight() + 25;
    const int Wg = W - X0 - 24;

    noiseButton.setBounds (W - 64, 0, 40, 25);
    filterGraph->setBounds (X0, noiseButton.getBottom() + 2, Wg, H / 2 + 10);
    const auto F = filterGraph->getBounds();

    // The upright bar belongs to the parameter on the graph's Y axis. With gain there, resonance
    // moves below the graph and shares that row with the frequency.
    if (gainShown())
    {
        if (auto* s = sliders[gainSlider])
            s->setVisible (true);
        place (gainSlider, F.getX() - 15, F.getY(), 15, F.getHeight());
        const int half = F.getWidth() / 2;
        place (freqSlider, F.getX(), F.getBottom(), half, 15);
        place (resSlider, F.getX() + half, F.getBottom(), half, 15);
    }
    else
    {
        place (resSlider, F.getX() - 15, F.getY(), 15, F.getHeight());
        place (freqSlider, F.getX(), F.getBottom(), F.getWidth(), 15);
        if (auto* s = sliders[gainSlider])
            s->setVisible (false);
    }

    // The LFO graph fills what is left under the frequency bar, less a gap of 4 and its own 15
    // pixel row of bars. At 620 x 300, B is 202, so the graph is 79 high and ends at 285.
    const int B = sliders[freqSlider] != nullptr ? sliders[freqSlider]->getBottom() : F.getBottom() + 15;
    lfoGraph->setBounds (X0, B + 4, Wg, H - B - 19);
    const auto L = lfoGraph->getBounds();
    place (lfoAmpSlider, L.getX() - 15, L.getY(), 15, L.getHeight());
    place (lfoFreqSlider, L.getX(), L.getBottom(), L.getWidth() / 3, 15);
    place (lfoSkewSlider, L.getX() + L.getWidth() / 3, L.getBottom(), L.getWidth() / 3, 15);
    place (lfoPhaseSlider, L.getX() + (2 * L.getWidth()) / 3, L.getBottom(), L.getWidth() / 3, 15);

    place (P::mixIndex, W - 20, 0, 20, H - 15);
}

void BitCrusherUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The editor's own window fill: the frame shows it behind the controls.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
    if (getWidth() < 100 || getHeight() < 100 || getWidth() < 620 || getHeight() < 300)
        return;
    const auto F = filterGraph->getBounds();
    const auto N = noiseButton.getBounds();
    // The caption takes the space between the graph's left edge and the button, whose right edges
    // line up. At 620 x 300 that is 161 - 40 = 121 pixels. A taller window narrows the graph: at
    // 620 x 360 just 41 remain and the caption is dropped.
    const int d = F.getWidth() - N.getWidth();
    if (d < 62)
        return;
    const juce::Rectangle<int> strip (F.getX(), N.getY(), d - 2, N.getHeight());
    g.setColour (findColour (StyleSheet::surfaceColourId));
    g.fillRect (strip);
    g.setColour (findColour (StyleSheet::textColourId));
    g.drawText ("Noise Mode", strip, juce::Justification::centred, true);
}
