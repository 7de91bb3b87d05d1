/*
 * Builds the shaper's editor, lays out its views and turns clicks and drags into parameter or
 * switch changes on one shared LumbracAP. The child views write straight to the processor, and the
 * editor listens for change messages from the processor and from the morph box. A message from the
 * morph box just hands the chosen bank to the curve graph; one from another source re-reads the
 * switches and runs the layout again. The curve graph is placed from the history graph's level
 * scale, so the history graph has to get its bounds first.
 */
#include "effects/dynamics_eq/LumbracUI.h"

#include <cmath>

#include "effects/dynamics_eq/PanelDrawing.h"
#include "effects/dynamics_eq/Shaper.h"
#include "shared/globals.h"
#include "ui/LimiterUI.h"
#include "ui/VM_Slider.h"
#include "ui/VM_buttons.h"

namespace
{
// Null when the default look-and-feel is not a StyleSheet, so callers test the result before
// taking icons from it.
StyleSheet* defaultSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

} // namespace

//==================================================================================================
LumbracUI::DraggableBox::DraggableBox (juce::String title)
{
    // The component name doubles as the title, which paint() reads back with getName().
    setName (title);
    setAlwaysOnTop (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void LumbracUI::DraggableBox::paint (juce::Graphics& g)
{
    refreshColors();
    // The title bar takes 17 px, or the whole height of a box lower than that.
    paintHeader (g, this, getName(), getLocalBounds().toFloat().withHeight (juce::jmin (17.0f, (float) getHeight())));
    g.setColour (findColour (StyleSheet::backgroundColourId).withAlpha (0.75f));
    g.fillAll();
    paintShine (g, this);
}

void LumbracUI::DraggableBox::mouseDown (const juce::MouseEvent& e)
{
    // Raises the box over an overlapping one without taking keyboard focus. The dragger must then
    // note where the press fell, because mouseDrag() places the box relative to that point.
    toFront (false);
    dragger.startDraggingComponent (this, e);
}

void LumbracUI::DraggableBox::mouseDrag (const juce::MouseEvent& e)
{
    // With a null constrainer no limits are applied to the new position.
    dragger.dragComponent (this, e, nullptr);
}

LumbracUI::ControlContainer::ControlContainer (LumbracAP* p)
    : DraggableBox ("Controls")
{
    // The order of this list is the order from left to right in resized().
    for (int index : {LumbracAP::driveIndex, LumbracAP::attackIndex, LumbracAP::releaseIndex, LumbracAP::smoothIndex})
    {
        auto* slider = sliders.add (new VM_Slider (p->getControlParameter (index)));
        slider->style = 7;
        addAndMakeVisible (slider);
    }
    // Sizing comes last because it triggers resized(), which places the sliders made above. Later
    // the editor moves the box but keeps this size.
    setBounds (10, 10, 200, 75);
}

void LumbracUI::ControlContainer::resized()
{
    // The divisor 4 matches the four sliders made in the constructor. At 200 x 75, q is 50, so the
    // sliders are 42 px wide at x = 4, 54, 104 and 154, and 51 px high below the title.
    const int q = getWidth() / 4;
    for (int i = 0; i < sliders.size(); ++i)
        sliders[i]->setBounds ((int) (4 + i * q), 20, q - 8, getHeight() - 24);
}

LumbracUI::MorphContainer::MorphContainer (LumbracAP* p)
    : DraggableBox ("Morph"),
      processor (p)
{
    morphKnob = std::make_unique<VM_Slider> (p->getControlParameter (LumbracAP::morphIndex));
    morphKnob->style = 7;
    addAndMakeVisible (*morphKnob);
    for (auto* b : {&aButton, &bButton})
    {
        b->setColour (juce::TextButton::textColourOnId, juce::Colours::black);
        b->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::white);
        addAndMakeVisible (b);
    }
    // The two buttons do not toggle themselves on a click; selectBank() stores the choice and
    // showState() then lights the right one.
    aButton.onClick = [this] { selectBank (false); };
    bButton.onClick = [this] { selectBank (true); };

    // Without a StyleSheet the button has no picture but still takes clicks.
    if (auto* sheet = defaultSheet())
        enabledButton.setImages (&sheet->powerIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);
    enabledButton.setClickingTogglesState (true);
    // JUCE flips the toggle before it calls onClick, so the state read here is already the new
    // one. showState() then enables or greys the morph knob to match.
    enabledButton.onClick = [this] {
        processor->setMorphEnabled (enabledButton.getToggleState());
        showState();
    };
    addAndMakeVisible (enabledButton);
    showState();
    setBounds (10, 10, 120, 75);
}

// The order matters: the processor is set first, showState() copies that into the buttons, and
// getSelectedBank() reads button A when the listener runs. The change message is delivered later
// on the message thread, and quick clicks may merge into one.
void LumbracUI::MorphContainer::selectBank (bool bankB)
{
    processor->setBankBSelected (bankB);
    showState();
    sendChangeMessage();
}

void LumbracUI::MorphContainer::showState()
{
    // Both toggles come from one flag, so exactly one of A and B is lit, which getSelectedBank()
    // relies on. Sending no notification keeps this from acting like a click.
    const bool useB = processor->isBankBSelected();
    aButton.setToggleState (!useB, juce::dontSendNotification);
    bButton.setToggleState (useB, juce::dontSendNotification);
    const bool morphing = processor->isMorphEnabled();
    enabledButton.setToggleState (morphing, juce::dontSendNotification);
    morphKnob->setEnabled (morphing);
}

void LumbracUI::MorphContainer::resized()
{
    // At 120 x 75 the knob covers x = 35 to 85, A starts at 6 and B at 89, both at y = 37.
    const int w = getWidth(), h = getHeight();
    enabledButton.setBounds (2, 2, 18, 18);
    morphKnob->setBounds (w / 2 - 25, 20, 50, h - 28);
    aButton.setBounds (morphKnob->getX() - 29, h / 2, 20, 20);
    bButton.setBounds (morphKnob->getRight() + 4, h / 2, 20, 20);
}

//==================================================================================================
LumbracUI::FFTBand::FFTBand (LumbracAP* p)
    : processor (p)
{
}

// Folds both crossovers into one number to compare with the last paint. The weight of 3 keeps
// opposite moves from cancelling: 0.2 and 0.8 give 2.6, while 0.3 and 0.7 give 2.4, where a plain
// sum would be 1.0 both times.
float LumbracUI::FFTBand::crossoverState() const
{
    return processor->getControlParameter (LumbracAP::loCrossoverIndex)->getValue()
           + 3.0f * processor->getControlParameter (LumbracAP::hiCrossoverIndex)->getValue();
}

// A frame is due when spectrum data waits in the queue or a crossover differs from the one
// painted, whether it was moved here or elsewhere.
bool LumbracUI::FFTBand::hasFrameToShow() const
{
    return processor->analyser.getNumReadyInQueue() > 0 || crossoverState() != paintedState;
}

void LumbracUI::FFTBand::resized()
{
    processor->analyser.setResMs (6.0f, true);
    // One value per 6 px of width, so 636 px give 106. The fill with -1 marks a column without
    // data, which paint() skips; a resize therefore clears the old spectrum.
    values.resize (juce::jmax (0, getWidth() / 6));
    values.fill (-1.0f);
}

// Places the frequency on a mel scale from 20 Hz to 20 kHz, clamped to the strip. A labelled line
// is stronger and stops 12 px above the bottom to leave room for its text.
void LumbracUI::FFTBand::paint_line_at (juce::Graphics& g, float hz, bool labelled)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto x = juce::jlimit (0.0f, 1.0f, convertSpectrumNormalized_Mel (20.0f, 20000.0f, hz)) * w;
    const auto text = findColour (StyleSheet::textColourId);
    if (!labelled)
    {
        g.setColour (text.withAlpha (0.1f));
        g.drawVerticalLine ((int) x, 2.0f, h - 2.0f);
        return;
    }
    g.setColour (text.withAlpha (0.3f));
    g.drawVerticalLine ((int) x, 2.0f, h - 12.0f);
    g.setFont (juce::Font (9.0f, juce::Font::italic));
    // From 1000 Hz up the label counts in thousands, so 10000 becomes "10k" and 100 stays "100".
    const auto label = hz >= 1000.0f ? juce::String ((int) (hz / 1000.0f)) + "k" : juce::String ((int) hz);
    g.drawText (label, juce::Rectangle<float> (x - 20.0f, h - 12.0f, 40.0f, 12.0f), juce::Justification::centred, false);
}

void LumbracUI::FFTBand::paint (juce::Graphics& g)
{
    frameDue = false;
    refreshColors();
    // Records the crossovers this paint shows, against which hasFrameToShow() compares.
    paintedState = crossoverState();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto deep = findColour (StyleSheet::darkBackgroundColourId);
    g.setColour (deep.withAlpha (0.25f));
    g.fillAll();

    const int n = values.size();
    if (n > 0)
    {
        // Copies no further than the shorter of the two arrays; columns beyond the spectrum's end
        // keep their last values.
        const auto& spectrum = processor->analyser.getMelSpectrum (n, true);
        for (int i = 0; i < n && i < spectrum.size(); ++i)
            values.set (i, spectrum[i]);
        // The whole spectrum is one horizontal gradient with a colour stop per column: the
        // position sets the hue and the level sets the opacity. The loop stops before 6 * i
        // reaches the width, so stop positions stay below 1.
        juce::ColourGradient gradient (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
        for (int i = 0; 6.0f * (float) i < w && i < n; ++i)
        {
            const auto v = values[i];
            if (v == -1.0f)
                continue;
            const auto x = 6.0f * (float) i;
            // Maps -48..0 dB to an opacity of 0..1. A value of 1 is 0 dB and gives 48 / 48 = 1;
            // about 0.063 is -24 dB and gives 0.5. Zero or less skips the logarithm and takes -52,
            // the same as the -100 dB floor, which is fully transparent.
            const auto level = v > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (v)) + 48.0f : -52.0f;
            gradient.addColour (x / w, juce::Colour (0xff800080).withRotatedHue (x / w).withAlpha (juce::jlimit (0.0f, 1.0f, level / 48.0f)));
        }
        g.setGradientFill (gradient);
        g.fillAll();
    }
    // Fades the colours into the background between a quarter and three quarters of the height, so
    // the labels at the bottom stand on a plain ground.
    g.setGradientFill (juce::ColourGradient (deep.withAlpha (0.0f), 0.0f, h / 4.0f, deep, 0.0f, 3.0f * h / 4.0f, false));
    g.fillAll();

    for (auto hz : {20.0f, 40.0f, 100.0f, 200.0f, 300.0f, 400.0f, 500.0f, 600.0f, 700.0f, 800.0f, 1000.0f, 2000.0f, 3000.0f,
                    4000.0f, 5000.0f, 6000.0f, 7000.0f, 8000.0f, 10000.0f, 15000.0f, 20000.0f})
        paint_line_at (g, hz, hz == 100.0f || hz == 1000.0f || hz == 10000.0f);

    // These proportions are used as positions across the width, as in gripAt(), so the edges drawn
    // are the ones the pointer takes hold of.
    const auto lo = processor->getControlParameter (LumbracAP::loCrossoverIndex)->getParamValueProp();
    const auto hi = processor->getControlParameter (LumbracAP::hiCrossoverIndex)->getParamValueProp();
    const auto accent = findColour (StyleSheet::highlightColourId).withAlpha (0.5f);
    // Darkens what lies below the band; at 0 there is nothing to darken and no edge line is drawn.
    // The upper side works the same way at 1.
    if (lo > 0.0f)
    {
        g.setColour (deep.withAlpha (0.75f));
        g.fillRect (0.0f, 0.0f, lo * w, h);
        g.setColour (accent);
        g.drawVerticalLine ((int) (lo * w), 0.0f, h);
    }
    if (hi < 1.0f)
    {
        g.setColour (deep.withAlpha (0.75f));
        g.fillRect (hi * w, 0.0f, w - hi * w, h);
        g.setColour (accent);
        g.drawVerticalLine ((int) (hi * w), 0.0f, h);
    }
    if (hi > lo)
    {
        g.setColour (accent);
        g.drawRect (juce::Rectangle<float> (lo * w, 0.0f, (hi - lo) * w, h), 1.0f);
    }
    paintShine (g, this);
}

// Edges are tested before the body and reach 10 px to both sides. Where both are in reach the
// lower one wins: with edges at 100 and 112, a press at 105 takes lo and one at 111 takes hi.
LumbracUI::FFTBand::Grip LumbracUI::FFTBand::gripAt (float x) const
{
    const auto w = (float) getWidth();
    const auto lo = processor->getControlParameter (LumbracAP::loCrossoverIndex)->getParamValueProp() * w;
    const auto hi = processor->getControlParameter (LumbracAP::hiCrossoverIndex)->getParamValueProp() * w;
    if (std::abs (x - lo) < 10.0f)
        return Grip::lo;
    if (std::abs (x - hi) < 10.0f)
        return Grip::hi;
    if (x > lo && x < hi)
        return Grip::band;
    return Grip::none;
}

// Asks the same gripAt() as mouseDown(), so the cursor shows what a press there would take.
void LumbracUI::FFTBand::mouseMove (const juce::MouseEvent& e)
{
    switch (gripAt (e.position.x))
    {
        case Grip::lo: setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor); break;
        case Grip::hi: setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor); break;
        case Grip::band: setMouseCursor (juce::MouseCursor::DraggingHandCursor); break;
        case Grip::none: setMouseCursor (juce::MouseCursor::NormalCursor); break;
    }
}

void LumbracUI::FFTBand::mouseDown (const juce::MouseEvent& e)
{
    grip = gripAt (e.position.x);
    // The drag is measured from these starting values, not added up step by step, so running into
    // a limit and coming back leaves no offset.
    loAtMouseDown = processor->getControlParameter (LumbracAP::loCrossoverIndex)->getValue();
    hiAtMouseDown = processor->getControlParameter (LumbracAP::hiCrossoverIndex)->getValue();
    // Opens a gesture on both parameters whichever grip was taken; mouseUp() closes the same two,
    // and the pairs must stay matched.
    for (int index : {LumbracAP::loCrossoverIndex, LumbracAP::hiCrossoverIndex})
        processor->getControlParameter (index)->startGesture();
}

void LumbracUI::FFTBand::mouseDrag (const juce::MouseEvent& e)
{
    const auto w = (float) juce::jmax (1, getWidth());
    const auto dx = (float) e.getDistanceFromDragStartX() / w;
    // Across, the full width is a change of 1; up and down, 400 px are. Because lo subtracts dy
    // and hi adds it, dragging the body 40 px down lowers lo by 0.1 and raises hi by 0.1, which
    // widens the band, and dragging up narrows it.
    const auto dy = (float) e.getDistanceFromDragStartY() / 400.0f;
    auto* loParam = processor->getControlParameter (LumbracAP::loCrossoverIndex);
    auto* hiParam = processor->getControlParameter (LumbracAP::hiCrossoverIndex);
    // Holds lo at least 0.01 below hi. The inner jmax keeps the range valid when hi is under 0.01,
    // as jlimit needs a lower bound no greater than the upper.
    if (grip == Grip::lo || grip == Grip::band)
        loParam->updateValue (juce::jlimit (0.0f, juce::jmax (0.0f, hiParam->getValue() - 0.01f), loAtMouseDown + dx - dy), true, 0.0);
    // The mirror of the limit above, read after lo has been updated, so a body drag checks hi
    // against lo's new place.
    if (grip == Grip::hi || grip == Grip::band)
        hiParam->updateValue (juce::jlimit (juce::jmin (1.0f, loParam->getValue() + 0.01f), 1.0f, hiAtMouseDown + dx + dy), true, 0.0);
    repaint();
}

void LumbracUI::FFTBand::mouseUp (const juce::MouseEvent&)
{
    for (int index : {LumbracAP::loCrossoverIndex, LumbracAP::hiCrossoverIndex})
        processor->getControlParameter (index)->endGesture();
    grip = Grip::none;
}

//==================================================================================================
LumbracUI::LumbracUI (LumbracAP* p)
    : processor (p),
      curveGraph (p),
      historyGraph (p),
      inputMeter (&p->inNode, "In"),
      outputMeter (&p->outNode, "Out"),
      controls (p),
      morph (p),
      spectrum (p)
{
    autoMakeupButton = std::make_unique<VM_Button> (p->getControlParameter (LumbracAP::autoMakeupIndex));
    limiterPanel = std::make_unique<LimiterControl> (&p->limiter);
    mixKnob = std::make_unique<VM_Slider> (p->getControlParameter (LumbracAP::mixIndex));
    mixKnob->style = 7;
    mixKnob->forceRotary = true;

    setName ("LumbracUI");
    getProperties().set ("miniview", true);
    inputMeter.addSliderParam (p->getControlParameter (LumbracAP::preGainIndex), false);
    outputMeter.addSliderParam (p->getControlParameter (LumbracAP::postGainIndex), false);
    autoMakeupButton->setConnectedEdges (3);
    autoMakeupButton->setTooltip ("Auto Makeup \nAutomatically adjust output gain");
    for (juce::Component* c : std::initializer_list<juce::Component*> {&spectrum, &inputMeter, &outputMeter, limiterPanel.get(),
                                                                      mixKnob.get(), autoMakeupButton.get()})
        addAndMakeVisible (c);

    // A hand-drawn speaker serves as the icon unless the style sheet has one with a non-empty
    // path.
    juce::Path speaker;
    speaker.startNewSubPath (2.5f, 3.0f);
    for (auto pt : {juce::Point<float> (0.0f, 3.0f), {0.0f, 7.0f}, {2.5f, 7.0f}, {6.0f, 10.0f}, {6.0f, 0.0f}})
        speaker.lineTo (pt);
    speaker.closeSubPath();
    if (auto* sheet = defaultSheet(); sheet != nullptr && !sheet->speakerIcon.getPath().isEmpty())
        speaker = sheet->speakerIcon.getPath();
    // Both states share one outline: grey and hollow when off, gold and filled when on. The button
    // copies the drawables, so these locals may go out of scope.
    juce::DrawablePath off, on;
    off.setPath (speaker);
    off.setStrokeFill (juce::Colour (0xff808080));
    off.setStrokeType (juce::PathStrokeType (1.5f));
    off.setFill (juce::Colours::transparentBlack);
    on.setPath (speaker);
    on.setStrokeFill (juce::Colour (0xffffd700));
    on.setStrokeType (juce::PathStrokeType (1.5f));
    on.setFill (juce::Colour (0xffdaa520));
    auditionButton.setImages (&off, nullptr, nullptr, nullptr, &on);
    auditionButton.setClickingTogglesState (true);
    auditionButton.setToggleState (p->auditionBand.load(), juce::dontSendNotification);
    auditionButton.getProperties().set ("square", true);
    auditionButton.setTooltip ("Mute unselected audio");
    auditionButton.onClick = [this] { processor->auditionBand = auditionButton.getToggleState(); };
    addAndMakeVisible (auditionButton);

    addAndMakeVisible (curveGraph);
    addAndMakeVisible (historyGraph);
    addAndMakeVisible (controls);
    addAndMakeVisible (morph);
    // Puts the curve over the history graph. The floating boxes are always on top and stay above
    // both.
    curveGraph.toFront (false);
    // Both registrations are undone in the destructor.
    processor->addChangeListener (this);
    morph.addChangeListener (this);

    // Sets the switches from the processor while the editor still has no size, so the layout
    // inside returns early; setSize() below does the real one.
    refreshUI();
    // With the boxes at 120 x 75 and 200 x 75 this gives (226, 371) and (354, 371), an 8 px gap
    // around the middle of the 700 px width. resized() does not place them, so a box stays where
    // the user drags it.
    morph.setTopLeftPosition (346 - morph.getWidth(), 446 - morph.getHeight());
    controls.setTopLeftPosition (354, 446 - controls.getHeight());
    setSize (700, 450);
    curveGraph.setSelectedBank (morph.getSelectedBank());
}

LumbracUI::~LumbracUI()
{
    // Both broadcasters hold a pointer to this editor, so it must leave their lists before it
    // goes.
    morph.removeChangeListener (this);
    processor->removeChangeListener (this);
}

void LumbracUI::refreshUI()
{
    // The output fader is locked while auto make-up is on. The meter may have no slider, hence the
    // test.
    if (outputMeter.slider != nullptr)
        outputMeter.slider->setEnabled (processor->getControlParameter (LumbracAP::autoMakeupIndex)->getValue() == 0.0f);
    historyGraph.setVisible (true);
    curveGraph.setVisible (true);
    auditionButton.setToggleState (processor->auditionBand.load(), juce::dontSendNotification);
    // Shown as the processor has them: opening the editor never changes the sound.
    morph.showState();
    resized();
    repaint();
}

void LumbracUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // Too small to lay out: the children keep their former bounds.
    if (w < 150 || h < 100)
        return;
    if (w < 700 || h < 400)
    {
        // Starts 17 px left of the editor and is 17 px wider, so its right edge still meets the
        // editor's. The curve then covers the part below the 0 dB line and is raised last to lie
        // on top.
        historyGraph.setBounds (-17, 0, w + 17, h);
        historyGraph.toFront (false);
        const int y0 = (int) historyGraph.get_Y_for_dB (0.0f);
        curveGraph.setBounds (0, y0, w, h - y0);
        curveGraph.setVisible (true);
        curveGraph.toFront (false);
        return;
    }
    // Reserves a 60 px column on the right for the meters and output controls.
    const int c = w - 60;
    spectrum.setBounds (0, 0, c - 4, 30);
    spectrum.toFront (false);
    auditionButton.setBounds (c + 20, 5, 20, 20);
    historyGraph.setBounds (0, 38, c - 4, h - 34);
    historyGraph.toBack();
    // The column is stacked, each part starting 4 px below the one before, so the order of these
    // calls matters. At a height of 450 the meters span 42 to 247, the button 251 to 266, the knob
    // 270 to 320, and the limiter takes the last 126 px.
    inputMeter.setBounds (c, historyGraph.getY() + 4, 30, h / 2 - 20);
    outputMeter.setBounds (c + 30, historyGraph.getY() + 4, 30, h / 2 - 20);
    autoMakeupButton->setBounds (c + 30, outputMeter.getBottom() + 4, 30, 15);
    mixKnob->setBounds (c, autoMakeupButton->getBottom() + 4, 60, 50);
    limiterPanel->setBounds (c, mixKnob->getBottom() + 4, w - c, h - (mixKnob->getBottom() + 4));

    // The level positions are relative to the history graph, so its own y is added to get editor
    // coordinates. The curve then spans 0 dB down to the lowest level, which lines its scale up
    // with the history's.
    const float top = (float) historyGraph.getY() + historyGraph.get_Y_for_dB (0.0f);
    const float bottom = (float) historyGraph.getY() + historyGraph.get_Y_for_dB (historyGraph.lowestLevel);
    curveGraph.setBounds (historyGraph.getX() + 20, (int) top, historyGraph.getWidth() * 2 / 3, (int) (bottom - top));
}

void LumbracUI::paint (juce::Graphics& g)
{
    refreshColors();
    // The gaps between the views and under the translucent strip show the panels' deep background.
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    if (getWidth() < 300 || getHeight() < 300)
        return;
    g.setColour (findColour (StyleSheet::surfaceColourId));
    // At full size this line lies in the gap between the spectrum strip and the history graph.
    g.fillRect (0, spectrum.getBottom() + 4, getWidth(), 1);
    if (curveGraph.isVisible())
        paintHeader2 (g, this, "Response",
                      juce::Rectangle<int> (curveGraph.getX(), curveGraph.getY() - 12, curveGraph.getWidth(), 12).toFloat());
}

void LumbracUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A bank change needs no new layout, so it stops here.
    if (source == &morph)
    {
        curveGraph.setSelectedBank (morph.getSelectedBank());
        return;
    }
    refreshUI();
}
