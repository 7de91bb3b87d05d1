/*
 * Builds the compressor editor's controls, connects them to the processor and arranges them for
 * whichever view is chosen. Clicks on mode, detector, routing and stereo write to the processor
 * and then call refreshUI, which reads the state back, sets visibility and lit buttons without
 * notifications, and runs resized. Change messages from the processor and the threshold parameter
 * take the same path. The input and response toggles select the layout, and paint draws headers
 * only above controls that refreshUI left visible. The constructor must fill the knobs and create
 * the graphs before its first refreshUI, and the processor must outlive the editor, because the
 * destructor still uses it.
 */
#include "effects/dynamics_eq/CompressorUI.h"

#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "ui/VM_Slider.h"
#include "ui/VM_buttons.h"

namespace
{
// Gives null when the default look-and-feel is not a StyleSheet, so callers have to test the
// result before use.
StyleSheet* defaultSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

/** An arrow entering an open box from the left. */
juce::Path inputIconPath()
{
    juce::Path p;
    // The box is left unclosed, so its left side stays open for the arrow. All coordinates lie in
    // a 10 by 10 square, and the buttons' ImageFitted style scales the path to the button.
    p.startNewSubPath (4.0f, 0.0f);
    p.lineTo (10.0f, 0.0f);
    p.lineTo (10.0f, 10.0f);
    p.lineTo (4.0f, 10.0f);
    p.startNewSubPath (0.0f, 5.0f);
    p.lineTo (7.0f, 5.0f);
    p.startNewSubPath (5.0f, 3.0f);
    p.lineTo (7.0f, 5.0f);
    p.lineTo (5.0f, 7.0f);
    return p;
}

/** A zig-zag line. */
juce::Path lineGraphIconPath()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 8.0f);
    p.lineTo (3.0f, 4.0f);
    p.lineTo (5.0f, 6.0f);
    p.lineTo (8.0f, 1.0f);
    p.lineTo (10.0f, 3.0f);
    return p;
}

// Builds one drawing for the off state and one for the on state. The null arguments are the hover,
// pressed and disabled images, for which the button falls back on the normal one. DrawableButton
// keeps its own copies, so the two local drawings may go out of scope here.
void setIcon (juce::DrawableButton& button, const juce::Path& path, juce::Colour stroke, juce::Colour strokeOn,
              juce::Colour fill, juce::Colour fillOn)
{
    juce::DrawablePath off, on;
    off.setPath (path);
    off.setStrokeFill (stroke);
    off.setStrokeType (juce::PathStrokeType (1.0f));
    off.setFill (fill);
    on.setPath (path);
    on.setStrokeFill (strokeOn);
    on.setStrokeType (juce::PathStrokeType (1.0f));
    on.setFill (fillOn);
    button.setImages (&off, nullptr, nullptr, nullptr, &on);
}

// The flag goes into the component's property set instead of a member, so the same helper serves
// both DrawableButton and TextButton.
void makeSquare (juce::Component& c)
{
    c.getProperties().set ("square", true);
}

// Drops the fraction instead of rounding: 59.6 becomes 59. Pixel positions in the layout are cut
// this way, so neighbouring edges can differ by a pixel from the exact value.
int truncated (float v)
{
    return (int) v;
}
} // namespace

//==================================================================================================
CompressorUI::ShaperLED::ShaperLED (const float* l)
    : level (l),
      watch (*this, 3, [this] (std::vector<float>& drawn) { drawn.push_back (brightness()); })
{
}

// Used both for the value the watch compares and for the colour in paint, so a repaint is judged
// on exactly what is drawn. A null level gives 0, and a level of 1.7 gives 1, so changes above
// full scale count as no change.
float CompressorUI::ShaperLED::brightness() const
{
    return level != nullptr ? juce::jlimit (0.0f, 1.0f, *level) : 0.0f;
}

void CompressorUI::ShaperLED::paint (juce::Graphics& g)
{
    // One third of the way from the highlight colour to light green; only the brightness of this
    // mix then varies with the level.
    const auto accent = findColour (StyleSheet::highlightColourId).interpolatedWith (juce::Colours::lightgreen, 0.33f);
    g.setColour (accent.withBrightness (brightness()));
    g.fillEllipse (getLocalBounds().toFloat());
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
    g.drawEllipse (getLocalBounds().toFloat().reduced (1.0f), 1.2f);
}

//==================================================================================================
CompressorUI::CompressorUI (CompressorProcessor* p)
    : processor (p),
      histGraph (p),
      inputMeter (&p->inNode, "In"),
      outputMeter (&p->outNode, "Out"),
      shaperLED (&ledLevel)
{
    addAndMakeVisible (histGraph);
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
    // The faders sit inside the meters. refreshUI later disables the output fader while auto
    // make-up is on.
    inputMeter.addSliderParam (p->getControlParameter (CompressorProcessor::preGainIndex), false);
    outputMeter.addSliderParam (p->getControlParameter (CompressorProcessor::postGainIndex), false);

    // View toggles.
    auto* sheet = defaultSheet();
    setIcon (inputToggle, inputIconPath(), juce::Colours::lightgreen.withAlpha (0.6f), juce::Colours::lightgreen,
             juce::Colours::transparentBlack, juce::Colours::transparentBlack);
    inputToggle.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::green.withMultipliedBrightness (0.1f));
    inputToggle.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::green);
    // Without a StyleSheet the path is empty: the button then has no icon but still works.
    const auto gear = sheet != nullptr ? sheet->gearIcon.getPath() : juce::Path();
    setIcon (responseToggle, gear, juce::Colours::lightblue.withAlpha (0.6f), juce::Colours::lightblue, juce::Colours::black,
             juce::Colours::darkblue);
    responseToggle.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::blue.withMultipliedBrightness (0.1f));
    responseToggle.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::blue);
    setIcon (historyToggle, lineGraphIconPath(), juce::Colours::gold.withAlpha (0.6f), juce::Colours::gold,
             juce::Colours::transparentBlack, juce::Colours::transparentBlack);
    historyToggle.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::gold.withMultipliedBrightness (0.1f));
    historyToggle.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::gold.withMultipliedBrightness (0.66f));
    for (auto* t : {&inputToggle, &responseToggle, &historyToggle})
    {
        // The click flips the state before onClick runs, so the handlers below read the new state,
        // not the old one.
        t->setClickingTogglesState (true);
        makeSquare (*t);
        addAndMakeVisible (t);
    }
    // Input and response exclude each other. Switching one on clears the other silently, so the
    // other's handler does not run; clicking the lit one again leaves both off, which selects the
    // plain layout with the knob row.
    inputToggle.onClick = [this] {
        if (inputToggle.getToggleState())
            responseToggle.setToggleState (false, juce::dontSendNotification);
        refreshUI();
    };
    responseToggle.onClick = [this] {
        if (responseToggle.getToggleState())
            inputToggle.setToggleState (false, juce::dontSendNotification);
        refreshUI();
    };
    historyToggle.onClick = [this] {
        inputToggle.setToggleState (false, juce::dontSendNotification);
        responseToggle.setToggleState (false, juce::dontSendNotification);
        historyToggle.setToggleState (true, juce::dontSendNotification);
        refreshUI();
    };

    // Mode block: these four show the mode; a click sets it, refreshUI lights them.
    compressButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
    expandButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::teal);
    downButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::brown);
    upButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
    // These buttons do not toggle themselves. Each click changes one half of the mode and takes
    // the other half from the button that is lit: in ExpandUp, a click on Compress finds Down
    // unlit and so sets CompressUp.
    compressButton.onClick = [this] { setMode (downButton.getToggleState() ? CompressorProcessor::CompressDown : CompressorProcessor::CompressUp); };
    expandButton.onClick = [this] { setMode (downButton.getToggleState() ? CompressorProcessor::ExpandDown : CompressorProcessor::ExpandUp); };
    downButton.onClick = [this] { setMode (compressButton.getToggleState() ? CompressorProcessor::CompressDown : CompressorProcessor::ExpandDown); };
    upButton.onClick = [this] { setMode (compressButton.getToggleState() ? CompressorProcessor::CompressUp : CompressorProcessor::ExpandUp); };
    for (auto* b : {&compressButton, &expandButton, &downButton, &upButton})
    {
        makeSquare (*b);
        // Added hidden, because refreshUI decides from the view toggles when these appear.
        addChildComponent (b);
    }

    // Detector.
    peakButton.setTooltip ("Peak Mode\nUse Peak as the trigger");
    rmsButton.setTooltip ("RMS Mode\nUse RMS as the trigger");
    peakButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkred);
    rmsButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::lightgreen);
    for (auto* b : {&peakButton, &rmsButton})
    {
        b->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
        makeSquare (*b);
        addChildComponent (b);
    }
    // Peak and RMS are two faces of one parameter, 1 for peak and 0 for RMS. The buttons do not
    // flip themselves; refreshUI lights the right one from the stored value, so both can never be
    // lit together.
    peakButton.onClick = [this] {
        setParamFromEditor (processor->getControlParameter (CompressorProcessor::usePeakIndex), 1.0f);
        refreshUI();
    };
    rmsButton.onClick = [this] {
        setParamFromEditor (processor->getControlParameter (CompressorProcessor::usePeakIndex), 0.0f);
        refreshUI();
    };

    autoReleaseButton = std::make_unique<VM_Button> (p->getControlParameter (CompressorProcessor::autoReleaseIndex));
    autoReleaseButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    autoReleaseButton->setTooltip ("Auto Release Mode\nAutomatically scale release time (avoids pumping)");
    autoMakeupButton = std::make_unique<VM_Button> (p->getControlParameter (CompressorProcessor::autoMakeupIndex));
    autoMakeupButton->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    autoMakeupButton->setTooltip ("Auto Makeup \nAutomatically adjust output gain");
    enableEqButton = std::make_unique<VM_Button> (p->getControlParameter (CompressorProcessor::enableEqIndex));
    enableEqButton->setTooltip ("Enable EQ in the detector");
    enableEqButton->setColour (StyleSheet::controlColourId, juce::Colours::yellowgreen);
    enableEqButton->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (*autoReleaseButton);
    addAndMakeVisible (*autoMakeupButton);
    addChildComponent (*enableEqButton);

    // Saturation stages the processor does not run: kept, never shown.
    const juce::StringArray shaperTips {"Soft Clip\nClip the output to avoid distortion", "Saturate\nEnable Traditional saturation",
                                        "Saturate\nEnable tape saturation"};
    int shaperIndex = 0;
    for (auto* b : {&softButton, &tradButton, &tapeButton})
    {
        // Relies on the soft, trad and tape parameters having consecutive indices in this order.
        // The index is worked out before shaperIndex advances in the tooltip line, and the handler
        // captures it by value, so each button keeps its own.
        const int index = CompressorProcessor::softClipIndex + shaperIndex;
        b->setClickingTogglesState (true);
        b->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b->setTooltip (shaperTips[shaperIndex++]);
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::gold);
        b->setColour (StyleSheet::controlColourId, juce::Colours::gold);
        if (auto* param = p->getControlParameter (index))
            b->setToggleState (param->isEnabled(), juce::dontSendNotification);
        b->onClick = [this, b, index] {
            if (auto* param = processor->getControlParameter (index))
            {
                param->setEnabled (b->getToggleState());
                param->updateValue (1.0f, true, 0.0);
            }
        };
        addChildComponent (b);
    }
    addChildComponent (shaperLED);

    // Input panel.
    triggerSelector.addItem ("Main (1 & 2)", 1);
    triggerSelector.addItem ("Sidechain (3 & 4)", 2);
    // Item ids start at 1 because a ComboBox uses 0 for "nothing selected". Hence parameter value
    // 0 maps to id 1 and any other value to id 2; onChange maps them back.
    triggerSelector.setSelectedId (p->getControlParameter (CompressorProcessor::sidechainIndex)->getValue() != 0.0f ? 2 : 1,
                                   juce::dontSendNotification);
    triggerSelector.onChange = [this] {
        setParamFromEditor (processor->getControlParameter (CompressorProcessor::sidechainIndex),
                            triggerSelector.getSelectedId() == 1 ? 0.0f : 1.0f);
    };
    addChildComponent (triggerSelector);

    auditionButton.setClickingTogglesState (true);
    // The starting state comes from the processor, so reopening the editor shows the audition
    // setting still in force.
    auditionButton.setToggleState (p->audition.load(), juce::dontSendNotification);
    auditionButton.onClick = [this] { processor->audition = auditionButton.getToggleState(); };
    addChildComponent (auditionButton);

    stereoToggle.setClickingTogglesState (true);
    makeSquare (stereoToggle);
    stereoToggle.getProperties().set ("alwaysOn", true);
    stereoToggle.setColour (juce::TextButton::buttonOnColourId, juce::Colours::darkblue);
    stereoToggle.setToggleState (p->useMidSideMode.load(), juce::dontSendNotification);
    // The button has already flipped when this runs. refreshUI then changes its caption and swaps
    // the stereo link knob for the routing grid, or back.
    stereoToggle.onClick = [this] {
        processor->useMidSideMode = stereoToggle.getToggleState();
        refreshUI();
    };
    addChildComponent (stereoToggle);

    midToMidButton.setTooltip ("Use Mid to compress Mid");
    midToSideButton.setTooltip ("Use Mid to compress Side");
    sideToMidButton.setTooltip ("Use Side to compress Mid");
    sideToSideButton.setTooltip ("Use Side to compress Side");
    for (auto* b : {&midToMidButton, &midToSideButton})
        b->setConnectedEdges (juce::Button::ConnectedOnBottom);
    for (auto* b : {&sideToMidButton, &sideToSideButton})
        b->setConnectedEdges (juce::Button::ConnectedOnTop);
    // The first argument picks the column (true for the part compressed being Mid), the second the
    // detector (0 Mid, 1 Side). The toggle state passed on is the one after the click.
    midToMidButton.onClick = [this] { route (true, 0, midToMidButton.getToggleState()); };
    midToSideButton.onClick = [this] { route (false, 0, midToSideButton.getToggleState()); };
    sideToMidButton.onClick = [this] { route (true, 1, sideToMidButton.getToggleState()); };
    sideToSideButton.onClick = [this] { route (false, 1, sideToSideButton.getToggleState()); };
    for (auto* b : {&midToMidButton, &midToSideButton, &sideToMidButton, &sideToSideButton})
    {
        b->setClickingTogglesState (true);
        addChildComponent (b);
    }

    // The graph and the band strip are given the same detector EQ, which belongs to the processor,
    // so both edit one set of bands.
    eqGraph = std::make_unique<ParaFreqGraph> (&p->detectorEQ);
    eqGraph->focusChangedCallback = [] {};
    bandControls = std::make_unique<VarnisEditor::FilterBandControls> (&p->detectorEQ);
    addChildComponent (*eqGraph);
    addChildComponent (*bandControls);

    getProperties().set ("miniview", true);
    // Restored silently on purpose: a notification would run onClick and so refreshUI, which uses
    // knobs and graphs that are not created yet. All three default to off when nothing was saved.
    historyToggle.setToggleState ((bool) p->settingsTree.getProperty ("viewHistFull", false), juce::dontSendNotification);
    responseToggle.setToggleState ((bool) p->settingsTree.getProperty ("viewRespOpts", false), juce::dontSendNotification);
    inputToggle.setToggleState ((bool) p->settingsTree.getProperty ("viewInOpts", false), juce::dontSendNotification);

    // One knob per parameter, added in index order, so that knobs[k] is the knob of parameter k.
    // The rest of the class indexes the array this way; skipping or reordering an entry would
    // attach positions and states to the wrong control.
    for (int k = 0; k < CompressorProcessor::numParameters; ++k)
    {
        auto* knob = knobs.add (new VM_Slider (p->getControlParameter (k)));
        knob->style = 7;
        knob->forceRotary = k == CompressorProcessor::mixIndex || k == CompressorProcessor::attackIndex
                            || k == CompressorProcessor::releaseIndex;
        addChildComponent (knob);
    }
    // Knobs missing from this list stay hidden, since no later code shows them. Of those listed,
    // only mix keeps its visibility in every view; refreshUI and resized switch the others.
    for (int k : {CompressorProcessor::mixIndex, CompressorProcessor::thresholdIndex, CompressorProcessor::ratioIndex,
                  CompressorProcessor::attackIndex, CompressorProcessor::releaseIndex, CompressorProcessor::kneeIndex,
                  CompressorProcessor::lookaheadIndex, CompressorProcessor::stereoLinkIndex})
        knobs[k]->setVisible (true);

    // resized returns early while this pointer is null, which protects it from being run on a
    // half-built editor.
    curveGraph = std::make_unique<DynamicsCurveGraph> (p);
    addChildComponent (*curveGraph);

    if (auto* ratio = p->getControlParameter (CompressorProcessor::ratioIndex))
        ratio->displayPrefix = ":1";

    // Both registrations are undone in the destructor; a listener added here needs its removal
    // there too.
    p->getControlParameter (CompressorProcessor::thresholdIndex)->addChangeListener (this);
    p->addChangeListener (this);

    // The editor still has no size, so the resized call inside refreshUI returns at once. setSize
    // then triggers the real layout, with visibility already settled.
    refreshUI();
    setSize (fullWidth, fullHeight);
}

// Saves the view toggles for the constructor to restore, then unregisters from both broadcasters,
// which would otherwise keep a pointer to a deleted listener. The destructor has to be defined in
// this file, because the header only forward-declares the button and slider types that its owning
// pointers delete.
CompressorUI::~CompressorUI()
{
    processor->setSetting ("viewRespOpts", responseToggle.getToggleState());
    processor->setSetting ("viewHistFull", historyToggle.getToggleState());
    processor->setSetting ("viewInOpts", inputToggle.getToggleState());
    processor->removeChangeListener (this);
    if (auto* threshold = processor->getControlParameter (CompressorProcessor::thresholdIndex))
        threshold->removeChangeListener (this);
}

// Encloses the single write between the start and end of a gesture, so a click counts as one
// complete edit. Null parameters are ignored.
void CompressorUI::setParamFromEditor (MidiParam* p, float normalised)
{
    if (p == nullptr)
        return;
    p->startGesture();
    p->updateValue (normalised, true, 0.0);
    p->endGesture();
}

void CompressorUI::setMode (int newMode)
{
    // The processor is set first because refreshUI reads the mode back from it to light the
    // buttons.
    processor->setMode ((CompressorProcessor::CompressorMode) newMode);
    histGraph.triggerRefresh();
    refreshUI();
}

// Both buttons of a column write the same target, so choosing one detector displaces the other.
// With midCompBy at 0, clicking the Side row's M button stores 1, and refreshUI unlights the Mid
// row's. Clicking a lit button stores 2, a value for which neither button of the column lights up.
void CompressorUI::route (bool compressMid, int detector, bool on)
{
    auto& target = compressMid ? processor->midCompBy : processor->sideCompBy;
    target = on ? detector : 2;
    refreshUI();
}

// A change from either source refreshes the controls; only a threshold change also makes the
// history graph refresh.
void CompressorUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == processor->getControlParameter (CompressorProcessor::thresholdIndex))
        histGraph.triggerRefresh();
    refreshUI();
}

//==================================================================================================
void CompressorUI::refreshUI()
{
    // Brings every control in line with the toggles and the processor. It sets toggle states
    // without notification, so it does not set off the click handlers that call it, and it may be
    // run at any time after construction.
    const bool R = responseToggle.getToggleState();
    const bool I = inputToggle.getToggleState();
    const bool M = processor->useMidSideMode.load();
    // Does not test for null, so the indices used below must all have a parameter.
    auto value = [this] (int index) { return processor->getControlParameter (index)->getValue(); };

    // Release and output gain are locked while their automatic counterparts are on, as the manual
    // values would be overridden.
    knobs[CompressorProcessor::releaseIndex]->setEnabled (value (CompressorProcessor::autoReleaseIndex) == 0.0f);
    if (outputMeter.slider != nullptr)
        outputMeter.slider->setEnabled (value (CompressorProcessor::autoMakeupIndex) == 0.0f);

    // Read once, so that all four buttons are lit from the same mode even if it changes meanwhile.
    const auto mode = processor->mode.load();
    for (auto* b : {&compressButton, &expandButton, &upButton, &downButton})
        b->setVisible (R);
    // Modes 0 and 1 compress, 2 and 3 expand; 1 and 3 work upwards. Mode 2 therefore lights Expand
    // and Down.
    compressButton.setToggleState (mode < 2, juce::dontSendNotification);
    expandButton.setToggleState (mode >= 2, juce::dontSendNotification);
    upButton.setToggleState (mode == 1 || mode == 3, juce::dontSendNotification);
    downButton.setToggleState (!(mode == 1 || mode == 3), juce::dontSendNotification);

    for (juce::Component* c : std::initializer_list<juce::Component*> {&triggerSelector, &stereoToggle, &auditionButton,
                                                                      enableEqButton.get(), eqGraph.get(), bandControls.get()})
        c->setVisible (I);
    stereoToggle.setToggleState (M, juce::dontSendNotification);
    // The bullet is built from its code point, so the caption does not depend on the encoding of
    // the source file.
    stereoToggle.setButtonText (M ? juce::String ("Mid ") + juce::String::charToString (0x2022) + " Side"
                                  : juce::String ("Left ") + juce::String::charToString (0x2022) + " Right");

    for (auto* b : {&midToMidButton, &midToSideButton, &sideToMidButton, &sideToSideButton})
        b->setVisible (I && M);
    const int midBy = processor->midCompBy.load(), sideBy = processor->sideCompBy.load();
    midToMidButton.setToggleState (midBy == 0, juce::dontSendNotification);
    sideToMidButton.setToggleState (midBy == 1, juce::dontSendNotification);
    midToSideButton.setToggleState (sideBy == 0, juce::dontSendNotification);
    sideToSideButton.setToggleState (sideBy == 1, juce::dontSendNotification);

    // The link knob and the routing grid occupy the same place under the stereo button, so their
    // conditions must never both hold.
    knobs[CompressorProcessor::stereoLinkIndex]->setVisible (I && !M);

    histGraph.setVisible (true);
    for (juce::Component* c : std::initializer_list<juce::Component*> {curveGraph.get(), &peakButton, &rmsButton,
                                                                      knobs[CompressorProcessor::kneeIndex],
                                                                      knobs[CompressorProcessor::lookaheadIndex]})
        c->setVisible (R);
    rmsButton.setToggleState (value (CompressorProcessor::usePeakIndex) == 0.0f, juce::dontSendNotification);
    peakButton.setToggleState (value (CompressorProcessor::usePeakIndex) != 0.0f, juce::dontSendNotification);

    for (juce::Component* c : std::initializer_list<juce::Component*> {&softButton, &tradButton, &tapeButton, &shaperLED})
        c->setVisible (false);

    // Called directly because the size has not changed and nothing else would trigger a layout. It
    // must follow the visibility changes above: in a small window resized_mini shows the curve
    // even with the response view off. The repaint updates the headers and caption drawn by paint.
    resized();
    repaint();
}

void CompressorUI::resized_mini()
{
    const int W = getWidth(), H = getHeight();
    // Starts 17 pixels beyond the left edge and is widened by the same amount, so the right edge
    // still meets the window: at W = 400 it runs from -17 to 400.
    histGraph.setBounds (-17, 0, W + 17, H);
    histGraph.toFront (false);
    // Asked only after the graph has its new bounds. The curve then fills the area from the 0 dB
    // line to the bottom.
    const int y0 = truncated (histGraph.get_Y_for_dB (0.0f));
    curveGraph->setBounds (0, y0, W, H - y0);
    curveGraph->setVisible (true);
    // The order matters: the history graph came to the front first and covers the other controls,
    // which are not hidden, and the curve must then go above it.
    curveGraph->toFront (false);
}

// Splits the width into thirds and leaves the first free for the row labels that paint draws. With
// w = 112 the columns are 37 wide and start at x + 37 and x + 74.
void CompressorUI::placeRoutingGrid (int x, int w, int rowY)
{
    const int column = w / 3;
    midToMidButton.setBounds (x + w / 3, rowY, column, 15);
    midToSideButton.setBounds (x + 2 * w / 3, rowY, column, 15);
    sideToMidButton.setBounds (x + w / 3, rowY + 15, column, 15);
    sideToSideButton.setBounds (x + 2 * w / 3, rowY + 15, column, 15);
}

void CompressorUI::resized()
{
    const int W = getWidth(), H = getHeight();
    if (W < 150 || H < 100 || curveGraph == nullptr)
        return;
    // Falling short in one direction is enough: 900 by 500 still gets the small layout.
    if (W < fullWidth || H < fullHeight)
    {
        resized_mini();
        return;
    }

    const bool R = responseToggle.getToggleState();
    const bool I = inputToggle.getToggleState();
    // d is a twelfth of the width, e the width of a meter and q the margin that centres it in its
    // twelfth. At W = 720 these are 60, 40 and 10, leaving 600 for the history graph.
    const float d = (float) W / 12.0f, e = 2.0f * d / 3.0f, q = (d - e) / 2.0f;
    const int di = truncated (d), ei = truncated (e);
    const int histW = truncated ((float) W - 2.0f * d);

    // Takes back the visibility forced by resized_mini when the window has grown again.
    curveGraph->setVisible (R);
    inputMeter.setBounds (truncated (q), 4, ei, H / 2);
    outputMeter.setBounds (truncated ((float) W - e - q), 4, ei, H / 2);
    autoMakeupButton->setBounds (outputMeter.getX(), outputMeter.getBottom() + 4, ei, 15);
    knobs[CompressorProcessor::mixIndex]->setBounds (outputMeter.getX(), autoMakeupButton->getBottom() + 4, ei, 50);
    responseToggle.setBounds (truncated (d / 3.0f + 10.0f), H - 44, truncated (e - 15.0f), 20);
    inputToggle.setBounds (responseToggle.getX(), H - 24, truncated (e - 15.0f), 20);
    // In the input view the detector panel takes the room of these knobs, so they and the auto
    // release button give way.
    for (int k : {CompressorProcessor::thresholdIndex, CompressorProcessor::ratioIndex, CompressorProcessor::attackIndex,
                  CompressorProcessor::releaseIndex})
        knobs[k]->setVisible (!I);
    autoReleaseButton->setVisible (!I);

    // Centres the button under the release knob at half its width, so it must be called after that
    // knob is placed. For a knob 93 wide it is 46 wide and set in by 23.
    auto placeAutoRelease = [this] {
        const auto r = knobs[CompressorProcessor::releaseIndex]->getBounds();
        autoReleaseButton->setBounds (r.getX() + (r.getWidth() / 2) / 2, r.getBottom(), r.getWidth() / 2, 15);
    };

    if (!I && !R)
    {
        // The knobs stand in a row under the graph, not over it: over it they hid the threshold
        // line and the level history behind them.
        const int u = (histW + H) / 12;
        const int y = H - u - 4;
        // The knob size u grows with the width, so in an extremely wide, low window y could come
        // out above the top; the limit keeps the height from going negative.
        histGraph.setBounds (di, 0, histW, juce::jmax (0, y - 2));
        histGraph.toBack();
        const int c = W / 2;
        // The four knobs lie symmetrically about the centre. At 720 by 520, u is 93 and y is 423,
        // and they start at 174, 267, 360 and 453.
        knobs[CompressorProcessor::thresholdIndex]->setBounds (c - 2 * u, y, u, u);
        knobs[CompressorProcessor::ratioIndex]->setBounds (c - u, y, u, u);
        // Attack and release side by side, the release's "Auto" switch under it: none covers another.
        knobs[CompressorProcessor::attackIndex]->setBounds (c, y, u, u - 12);
        // Being 12 shorter, together with the 4 pixel margin, leaves 16 pixels for the 15 pixel
        // auto button: at H = 520 it spans 504 to 519.
        knobs[CompressorProcessor::releaseIndex]->setBounds (c + u, y, u, u - 12);
        placeAutoRelease();
    }

    if (I)
    {
        histGraph.setBounds (di, 0, histW, 2 * H / 3);
        histGraph.toBack();
        // The gap of 18 leaves room for the 12 pixel headers that paint puts above the panel. At H
        // = 520 the graph ends at 346 and the panel starts at 364.
        const int v = 2 * H / 3 + 18;
        eqGraph->setBounds (truncated (3.0f * d + 4.0f), v, truncated (8.0f * d - 8.0f), H - v - 15);
        bandControls->setBounds (truncated (3.0f * d + 4.0f), H - 19, truncated (8.0f * d - 4.0f), 15);
        enableEqButton->setBounds (eqGraph->getX() + 5, eqGraph->getY() + 5, 15, 15);
        // The button lies inside the EQ graph's corner, and the graph was added later, so without
        // this the graph would cover it.
        enableEqButton->toFront (false);
        const int x = truncated (d + 4.0f), w = truncated (2.0f * d - 8.0f);
        triggerSelector.setBounds (x, eqGraph->getY(), w, 15);
        auditionButton.setBounds (x, triggerSelector.getBottom(), w, 15);
        // The 23 pixels hold the "Stereo" header. Each control in this column hangs from the
        // bottom of the one before, so the order of these calls matters.
        stereoToggle.setBounds (x, auditionButton.getBottom() + 23, w, 15);
        knobs[CompressorProcessor::stereoLinkIndex]->setBounds (x, stereoToggle.getBottom(), w, 15);
        placeRoutingGrid (x, w, stereoToggle.getBottom());
    }

    if (R)
    {
        histGraph.setBounds (di, 0, histW, H - 84);
        histGraph.toBack();
        // Both heights come from the history graph after it is placed, so the curve spans exactly
        // its 0 to -60 dB range and levels line up across the two graphs.
        const int y0 = truncated (histGraph.get_Y_for_dB (0.0f)), y60 = truncated (histGraph.get_Y_for_dB (-60.0f));
        curveGraph->setBounds (histGraph.getX() + 20, histGraph.getY() + y0, truncated (0.66f * (float) histGraph.getWidth()), y60 - y0);
        const float b = (float) (histGraph.getWidth() + histGraph.getHeight()) / 15.0f;
        const int bi = truncated (b);
        // The timing knobs use the lower line A and are 10 shorter; threshold and ratio use B and
        // the full size, which makes them stand out.
        const int A = curveGraph->getBottom() + 16, B = curveGraph->getBottom() + 8;
        knobs[CompressorProcessor::lookaheadIndex]->setBounds (truncated (d + 16.0f), A, bi, bi - 10);
        // Steps by 0.8 of a knob instead of a whole one to save width. At 720 by 520, b is about
        // 69, so lookahead starts at 76 and knee at 131. The groups that follow are measured from
        // the right edge of the previous one, so they must be placed from left to right.
        knobs[CompressorProcessor::kneeIndex]->setBounds (truncated (d + 16.0f + 0.8f * b), A, bi, bi - 10);
        const int kneeRight = knobs[CompressorProcessor::kneeIndex]->getRight();
        knobs[CompressorProcessor::thresholdIndex]->setBounds (kneeRight + 8, B, bi, bi);
        knobs[CompressorProcessor::ratioIndex]->setBounds (truncated ((float) kneeRight + 8.0f + 0.9f * b), B, bi, bi);
        const int ratioRight = knobs[CompressorProcessor::ratioIndex]->getRight();
        knobs[CompressorProcessor::attackIndex]->setBounds (ratioRight + 8, A, bi, bi - 10);
        knobs[CompressorProcessor::releaseIndex]->setBounds (truncated ((float) ratioRight + 8.0f + 0.75f * b), A, bi, bi - 10);
        placeAutoRelease();

        const int x1 = 3 * W / 4, colW = di - 4;
        compressButton.setBounds (x1, curveGraph->getBottom() + 20, colW, 15);
        // The offset equals colW, so the two columns touch and each pair reads as one block.
        expandButton.setBounds (x1 + di - 4, compressButton.getY(), colW, 15);
        downButton.setBounds (x1, compressButton.getBottom(), colW, 15);
        upButton.setBounds (x1 + di - 4, downButton.getY(), colW, 15);
        // The 16 pixel gap makes room for the "Detector" header.
        peakButton.setBounds (x1, downButton.getBottom() + 16, colW, 15);
        rmsButton.setBounds (x1 + di - 4, peakButton.getY(), colW, 15);
    }

    const int shaperW = truncated ((d + 8.0f) / 3.0f);
    const int shaperY = H - 24;
    int sx = W - di - 8;
    for (auto* b : {&softButton, &tradButton, &tapeButton})
    {
        b->setBounds (sx, shaperY, shaperW, 20);
        sx += shaperW;
    }
    shaperLED.setBounds (W - 12, shaperY - 13, 9, 9);
}

//==================================================================================================
void CompressorUI::paint (juce::Graphics& g)
{
    refreshColors();
    const int W = getWidth(), H = getHeight();
    // In the small layout the graphs fill the window, so no panels or headers are drawn.
    if (W < 300 || H < 300 || W < fullWidth || H < fullHeight)
        return;

    const float d = (float) W / 12.0f;
    const auto ry = (float) responseToggle.getY();
    g.setColour (findColour (StyleSheet::surfaceColourId));
    // Anchored to the response toggle, which resized puts at H - 44: starting 24 above it with a
    // height of 68, the box ends at the bottom edge.
    g.fillRoundedRectangle (d / 3.0f, ry - 24.0f, 2.0f * d / 3.0f + 20.0f, 68.0f, 4.0f);
    g.fillRect (d, 0.0f, (float) W - 2.0f * d, (float) H);

    paintHeader2 (g, this, "Views", {d / 3.0f, ry - 20.0f, 2.0f * d / 3.0f, 15.0f});

    const bool I = inputToggle.getToggleState(), R = responseToggle.getToggleState();
    const juce::String caption = I ? "Input" : (R ? "Response" : "");
    {
        juce::Graphics::ScopedSaveState state (g);
        // Turns the text a quarter turn anticlockwise about a point near the bottom left corner,
        // so it reads upwards, covering x from 4 to 19 and y from H - 14 up to H - 82. The saved
        // state removes the rotation before the headers are drawn.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 11.5f, (float) H - 11.5f));
        g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
        g.setFont (juce::Font (15.0f, juce::Font::italic));
        g.drawText (caption, juce::Rectangle<float> (14.0f, (float) H - 19.0f, 68.0f, 15.0f), juce::Justification::centredLeft, false);
    }

    // Draws a header in the 12 pixels above its anchor, and only if the anchor is visible, so
    // headers follow refreshUI without testing the view themselves.
    auto header = [&] (const juce::String& text, juce::Component& anchor, int width) {
        if (anchor.isVisible())
            paintHeader2 (g, this, text, juce::Rectangle<int> (anchor.getX(), anchor.getY() - 12, width, 12).toFloat());
    };
    header ("Mode", compressButton, 2 * compressButton.getWidth());
    header ("Trigger", triggerSelector, triggerSelector.getWidth());
    header ("Input Filter", *eqGraph, eqGraph->getWidth());
    header ("Stereo", stereoToggle, stereoToggle.getWidth());
    header ("Detector", peakButton, 2 * peakButton.getWidth());

    // One button stands for the whole grid, as refreshUI shows or hides all four together.
    if (midToMidButton.isVisible())
    {
        g.setColour (findColour (StyleSheet::textColourId));
        g.setFont (juce::Font (10.0f, juce::Font::italic));
        const auto a = midToMidButton.getBounds(), b = sideToMidButton.getBounds();
        // Shifting a button's bounds left by its own width lands in the third that
        // placeRoutingGrid left free, so the labels follow the grid if it moves.
        g.drawText ("M -> ", a.translated (-a.getWidth(), 0).withHeight (15), juce::Justification::centred, false);
        g.drawText ("S  -> ", b.translated (-b.getWidth(), 0).withHeight (15), juce::Justification::centred, false);
    }
}
