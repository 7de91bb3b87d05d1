/*
 * Builds the synthesizer's editor, wires its widgets to the synth and arranges them in panels that
 * slide in and out. A click on a view button ends in applyViewState, which reads the button
 * toggles, computes where the panels belong and either animates or places them; resized runs the
 * same layout without animation. Changes in the synth arrive through a change message or the
 * polled timer, which call followLastVoice and refreshUI. The panels hold no synth state of their
 * own: they position widgets owned by the editor or given to them. Slider positions equal
 * parameter indices, so the order in which the constructor fills that array matters to the code
 * that indexes it.
 */
#include "editor/QuintaraSynthUI.h"

#include "editor/Screen.h"
#include "effects/dynamics_eq/PanelDrawing.h"
#include "host/EffectHost.h"
#include "synth/AddSynthVoice.h"
#include "synth/QuintaraSynthAP.h"
#include "synth/Quintara_MPE.h"
#include "ui/BufferedImage.h"
#include "ui/Style.h"

namespace
{
// The cast gives null when the default look and feel is of another class; buildViewButtons then
// draws plain squares instead of icons.
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

// The result points into a voice, so it is valid only as long as that voice exists. Fetch it again
// after anything that may rebuild the voices, as followLastVoice does.
AutoFilterProcessor* lastVoiceFilter (QuintaraSynthAP* synth)
{
    auto* voice = synth != nullptr ? synth->getLastVoiceTriggered() : nullptr;
    return voice != nullptr ? &voice->filter : nullptr;
}

// Gives null for a missing synth and for a negative or too large index, so callers can link a
// widget without checking the range first.
MidiParam* paramAt (QuintaraSynthAP* synth, int index)
{
    return synth != nullptr && juce::isPositiveAndBelow (index, synth->getNumParams()) ? synth->getControlParameter (index)
                                                                                      : nullptr;
}

// Both tables are read by ViewButton value in buildViewButtons, so their order must follow that
// enum.
constexpr const char* viewNames[] = {"All", "Keys", "Controls", "Browse", "Mods", "Empty"};
constexpr const char* viewTooltips[] = {"Show all panels", "Show keyboard", "Show controls",
                                        "Browse presets",  "Show modulators", "Hide panels"};

// Each value is cut to an integer by itself, so a right edge can fall a pixel short. With W = 1078
// the effects panel gets x 760 from 760.6 and width 317 from 317.4, which ends at 1077.
juce::Rectangle<int> rect (float x, float y, float w, float h)
{
    return {(int) x, (int) y, (int) w, (int) h};
}
} // namespace

//==================================================================================================
QuintaraSynthUI::QuintaraSynthUI (QuintaraSynthAP* s)
    : synth (s)
    , presetBrowser (s)
    , filterView (lastVoiceFilter (s))
    , spectrumView (s != nullptr ? &s->analyser : nullptr)
    , modRow (s)
{
    setName ("Quintara Synth");
    // Clicks on the bare area of a panel fall through to what lies behind it, while its child
    // widgets still receive theirs.
    for (juce::Component* panel : {(juce::Component*) &keyboardPanel, (juce::Component*) &filterPanel,
                                   (juce::Component*) &oscillatorPanel, (juce::Component*) &effectsPanel})
        panel->setInterceptsMouseClicks (false, true);

    // The "All" button starts switched on, so the first click on it switches it off and restores
    // these values before viewButtonClicked has saved any. Being true, they leave the four panels
    // shown.
    savedToggles.fill (true);
    if (synth != nullptr)
        synth->addChangeListener (this);

    buildViewButtons();
    // The loop stops before viewEmpty, which stays off. No notification is sent, because the
    // layout runs once at the end of the constructor.
    for (int i = viewAll; i <= viewMods; ++i)
        viewButtons[i]->setToggleState (true, juce::dontSendNotification);

    addAndMakeVisible (filterView);
    // The graph's own spectrum belongs to a voice's filter: the editor shows the synthesizer's.
    filterView.spectrumView.setVisible (false);
    filterView.spectrumView.setEnabled (false);
    // Only the starting link: refreshUI repeats it and may put the gain on the vertical axis in
    // place of the resonance.
    filterView.linkXY (paramAt (synth, QuintaraSynthAP::filterFreqIndex), paramAt (synth, QuintaraSynthAP::filterResIndex));
    filterView.typeSelector.onChange = [this] { filterChoiceChanged(); };
    filterView.orderSelector.onChange = [this] { filterChoiceChanged(); };

    addAndMakeVisible (spectrumView);
    spectrumView.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (presetBrowser);
    presetBrowser.setAlpha (0.9f);

    // Slider i is bound to parameter i. Skipping or reordering one here would make
    // sliders[...Index] reach the wrong parameter throughout the editor.
    if (synth != nullptr)
        for (int i = 0; i < synth->getNumParams(); ++i)
            addAndMakeVisible (sliders.add (new VM_Slider (synth->getControlParameter (i))));
    // A missing parameter leaves its widgets unbound; every index the editor places exists.
    while (sliders.size() < QuintaraSynthAP::numSynthParams)
        addAndMakeVisible (sliders.add (new VM_Slider (nullptr)));

    scope = std::make_unique<SynthOscScope> (synth);
    addAndMakeVisible (*scope);
    levelMeter = std::make_unique<AudioLevelIndicator> (synth != nullptr ? &synth->outNode : nullptr, "");
    filterPanel.addAndMakeVisible (*levelMeter);
    addAndMakeVisible (modRow);

    // Without a synth the keyboard still needs a state to refer to. This one is static, so it is
    // not destroyed along with the editor.
    static juce::MidiKeyboardState spareState;
    keyboard = std::make_unique<VM_MidiKeyboardComponent> (synth != nullptr ? synth->keyboardState : spareState,
                                                           VM_MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (*keyboard);
    // The display is given a pointer to the keyboard, so the keyboard is made first. Members are
    // destroyed in reverse order of declaration, which removes the display before the keyboard.
    noteDisplay = std::make_unique<MPE_NoteDisplay> (synth != nullptr ? &synth->getInstrument() : nullptr, keyboard.get());
    addAndMakeVisible (*noteDisplay);
    keyboard->setColour (0x1005000, findColour (StyleSheet::textColourId).withMultipliedBrightness (0.7f));

    polyButton.setClickingTogglesState (true);
    // With no synth the button shows poly mode.
    polyButton.setToggleState (synth == nullptr || synth->isPolyNote(), juce::dontSendNotification);
    polyButton.addListener (this);
    polyButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    for (int i = 0; i < 3; ++i)
        oscillatorPanel.addAndMakeVisible (oscillatorPanel.editors.add (new OscillatorEditor (synth, i)));
    addAndMakeVisible (oscillatorPanel);

    modWheel = std::make_unique<ModWheel> (paramAt (synth, QuintaraSynthAP::modWheelIndex));
    addAndMakeVisible (*modWheel);
    modWheel->setName ("Mod");
    modWheel->linkedArray = synth;
    modWheel->label.setText (" ", juce::dontSendNotification);
    modWheel->hideLabels();
    pitchWheel = std::make_unique<PitchWheel> ("Pitch", paramAt (synth, QuintaraSynthAP::pitchBendIndex),
                                               synth != nullptr ? &synth->getSynthesiser() : nullptr);
    addAndMakeVisible (*pitchWheel);
    pitchWheel->setName ("Pitch");
    pitchWheel->linkedArray = synth;
    pitchWheel->hideLabels();

    // Adding these to the panel takes them away from the editor, their parent so far. From here on
    // their bounds are relative to keyboardPanel, as KeyboardContainer::resized expects.
    for (juce::Component* c : {(juce::Component*) keyboard.get(), (juce::Component*) pitchWheel.get(),
                               (juce::Component*) modWheel.get(), (juce::Component*) &polyButton,
                               (juce::Component*) noteDisplay.get(), (juce::Component*) sliders[QuintaraSynthAP::bendAmountIndex],
                               (juce::Component*) sliders[QuintaraSynthAP::slideIndex]})
        keyboardPanel.addAndMakeVisible (c);
    addAndMakeVisible (keyboardPanel);

    // Both views move from the editor into the panel, so they slide and fade with it.
    for (juce::Component* c : {(juce::Component*) &filterView, (juce::Component*) &spectrumView})
        filterPanel.addAndMakeVisible (c);
    // Positions in the sliders array; the captions table below gives the label of each.
    for (int index : {10, 11, 12, 48, 49, 50, 51, 25, 26})
        filterPanel.addAndMakeVisible (sliders[index]);
    filterPanel.addAndMakeVisible (*levelMeter);
    addAndMakeVisible (filterPanel);

    for (auto* b : {&waveButton, &filtersButton})
    {
        // Added without being made visible: resized shows the two buttons only when the shared
        // debugUI flag is set.
        addChildComponent (b);
        b->setColour (StyleSheet::controlColourId, juce::Colour (0xFFFFA500));
    }
    waveButton.addListener (this);
    waveButton.setToggleState (true, juce::dontSendNotification);
    filtersButton.setToggleState (true, juce::dontSendNotification);
    filtersButton.setClickingTogglesState (true);
    // The toggle has already flipped when this runs, so its state is the new setting. It is handed
    // to the voices that exist at the time of the click, passing over null entries.
    filtersButton.onClick = [this]
    {
        if (synth == nullptr)
            return;
        const bool on = filtersButton.getToggleState();
        for (int i = 0; i < synth->getNumVoices(); ++i)
            if (auto* voice = synth->getVoice (i))
                voice->setAntialiasing (on);
    };

    effectsPanel.rack = std::make_unique<EffectsRack> (synth != nullptr ? synth->getEffectsHost() : nullptr);
    effectsPanel.addAndMakeVisible (*effectsPanel.rack);
    addAndMakeVisible (effectsPanel);

    setBaseColorShift (-0.03f, 1.1f);

    const std::pair<int, const char*> captions[] = {{10, "Freq"},  {11, "Res"},    {12, "Gain"},   {25, "Amount"},
                                                    {26, "Decay"}, {70, "Bend"},   {48, "Voices"}, {49, "Detune"},
                                                    {50, "Spread"}, {51, "Curve"}};
    // The label is rebuilt only where the caption differs from the name the slider already has.
    for (const auto& [index, caption] : captions)
        if (auto* slider = sliders[index]; slider != nullptr && slider->getName() != caption)
        {
            slider->setName (caption);
            slider->refreshLabel();
        }

    ticker.start (100);
    // The size change calls resized, which places the panels without animation and records the
    // toggles in lastViewState. The widgets that resized and the panels touch must therefore exist
    // by now.
    setSize (defaultWidth, defaultHeight);
    // The toggles equal those just recorded, so this pass animates only the filter panel and the
    // browser, whose entries have moves set to true. With a synth, refreshUI then lays out again
    // and puts the visible browser straight into place.
    applyViewState (true);
    refreshUI();
}

QuintaraSynthUI::~QuintaraSynthUI()
{
    // Stopped first, so that no tick reaches the editor while it is being taken apart.
    ticker.stop();
    if (synth != nullptr)
        synth->removeChangeListener (this);
    // The animator belongs to the Desktop and outlives the editor, so slides still running are
    // dropped here. Passing false leaves a panel where it is instead of jumping to its target.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (juce::Component* c : {(juce::Component*) &keyboardPanel, (juce::Component*) &modRow, (juce::Component*) &oscillatorPanel,
                               (juce::Component*) &effectsPanel, (juce::Component*) &filterPanel, (juce::Component*) &presetBrowser})
        animator.cancelAnimation (c, false);
    // These callbacks hold the editor's this pointer. Clearing them keeps a widget from calling
    // into the editor while the members are being destroyed.
    filterView.typeSelector.onChange = nullptr;
    filterView.orderSelector.onChange = nullptr;
    filtersButton.onClick = nullptr;
    for (auto* b : viewButtons)
        b->onClick = nullptr;
}

//==================================================================================================
void QuintaraSynthUI::buildViewButtons()
{
    auto* style = styleSheet();
    // The order follows ViewButton. The last entry is null on purpose: "Empty" gets the plain
    // square, as does every button when there is no style sheet.
    juce::DrawablePath* sources[] = {style != nullptr ? &style->panelsIcon : nullptr, style != nullptr ? &style->keysIcon : nullptr,
                                     style != nullptr ? &style->mixerIcon : nullptr, style != nullptr ? &style->listIcon : nullptr,
                                     style != nullptr ? &style->modulationIcon : nullptr, nullptr};
    for (int i = 0; i < numViewButtons; ++i)
    {
        juce::Path path;
        if (sources[i] != nullptr)
            path = sources[i]->getPath();
        else
            path.addRectangle (1.0f, 1.0f, 18.0f, 18.0f);
        // Two drawables are made for each button, one for off and one for on. They land at icons[2
        // * i] and icons[2 * i + 1], where recolourIcons looks for them; button 3, for example,
        // has icons 6 and 7.
        for (int k = 0; k < 2; ++k)
        {
            auto* icon = icons.add (new juce::DrawablePath());
            icon->setPath (path);
            icon->setFill (juce::Colours::transparentBlack);
        }
        auto* button = viewButtons.add (new juce::DrawableButton (viewNames[i], juce::DrawableButton::ImageFitted));
        button->setTooltip (viewTooltips[i]);
        button->setClickingTogglesState (true);
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        // The index is captured by value, so each button keeps its own number after the loop has
        // moved on.
        button->onClick = [this, i] { viewButtonClicked (i); };
        // See-through over the moving scope, each button is painted again under every frame there:
        // from an image kept until the button itself changes, not from its paths.
        BufferedImage::bufferComponent (*button);
        addAndMakeVisible (button);
    }
    recolourIcons();
}

// Changing the strokes alone would not show, because DrawableButton keeps its own copies of the
// images. setImages must therefore run again after the new colours are set.
void QuintaraSynthUI::recolourIcons()
{
    for (int i = 0; i < viewButtons.size(); ++i)
    {
        auto* normal = icons[2 * i];
        auto* on = icons[2 * i + 1];
        normal->setStrokeFill (findColour (StyleSheet::textColourId).withAlpha (0.6f));
        normal->setStrokeThickness (1.1f);
        on->setStrokeFill (findColour (StyleSheet::highlightColourId));
        on->setStrokeThickness (1.2f);
        viewButtons[i]->setImages (normal, nullptr, nullptr, nullptr, on);
    }
}

// Runs when the style changes. It is harmless before the buttons are built, since both loops go
// over an empty array then.
void QuintaraSynthUI::lookAndFeelChanged()
{
    recolourIcons();
    for (auto* b : viewButtons)
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
}

// "All" and "Empty" act as switches over the four panel buttons: turning one on saves their
// toggles and overrides them, turning it off restores them. With only "Keys" and "Mods" on,
// switching "All" on shows four panels, and switching it off brings back those two. The saved set
// is the state just before the latest switch-on, so going from "All" to "Empty" saves four panels
// as shown.
void QuintaraSynthUI::viewButtonClicked (int i)
{
    auto toggle = [this] (int k) { return viewButtons[k]->getToggleState(); };
    auto set = [this] (int k, bool on) { viewButtons[k]->setToggleState (on, juce::dontSendNotification); };

    if (i == viewAll || i == viewEmpty)
    {
        const bool now = toggle (i);
        for (int k = viewKeys; k <= viewMods; ++k)
        {
            if (now)
            {
                // The toggle must be saved before the next line overwrites it. "All" then sets it
                // to true and "Empty" to false.
                savedToggles[(size_t) k] = toggle (k);
                set (k, i == viewAll);
            }
            else
            {
                set (k, savedToggles[(size_t) k]);
            }
        }
        // The two switches exclude each other, so turning one on clears the other.
        if (now)
            set (i == viewAll ? viewEmpty : viewAll, false);
    }
    else
    {
        // After a panel is chosen by hand neither switch describes the view any more, so both go
        // off. The saved toggles stay untouched.
        set (viewAll, false);
        set (viewEmpty, false);
    }
    applyViewState (true);
}

//==================================================================================================
void QuintaraSynthUI::applyViewState (bool animate)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    // The toggles are the input of this layout, so nothing can be placed until the buttons have
    // been built.
    if (viewButtons.size() < numViewButtons)
        return;

    // The previous toggles tell an animated pass which panels a click concerns. They are replaced
    // in both kinds of pass, so a second call without a change finds no difference.
    const ViewState old = lastViewState;
    ViewState now;
    now.keys = viewButtons[viewKeys]->getToggleState();
    now.controls = viewButtons[viewControls]->getToggleState();
    now.browser = viewButtons[viewBrowse]->getToggleState();
    now.mods = viewButtons[viewMods]->getToggleState();
    lastViewState = now;

    // Bottom edge of the middle column, which ends where the modulator row or the keyboard begins.
    // With H = 715 it is about 410 with both shown, 553 with modulators only, 572 with keys only
    // and 715 with neither.
    const float B = now.mods ? (now.keys ? 0.56f * H + 10.0f : 0.76f * H + 10.0f) : (now.keys ? 0.8f * H : H);
    // Left edge and width of the middle column: the middle 40 percent between the side panels when
    // controls are shown, otherwise the full width.
    const float X = now.controls ? 0.3f * W : 0.0f;
    const float C = now.controls ? 0.4f * W : W;
    const float modH = 0.24f * H - 10.0f;
    const float sideW = 0.3f * W - 6.0f, sideH = 0.56f * H - 3.0f;

    // A panel's two resting places. When hidden it keeps its size and goes to parked, just outside
    // the editor. The moves flag lets an animated pass touch it; alwaysPlaced lets a plain layout
    // pass interrupt its slide when it is shown, and makes it transparent when hidden.
    struct Place
    {
        juce::Component* component;
        juce::Rectangle<int> shown;
        juce::Point<int> parked;
        bool isShown;
        float alpha;
        bool moves;
        bool alwaysPlaced;
    };

    const bool keysChanged = now.keys != old.keys;
    const bool modsChanged = now.mods != old.mods;
    const bool controlsChanged = now.controls != old.controls;
    // The browser is slightly see-through only when it spans the full width; between the side
    // panels it is opaque.
    const float browserAlpha = C < W - 5.0f ? 1.0f : 0.9f;

    // The filter panel and the browser share the middle column, so the filter panel shows only
    // while the browser is off. Their edges depend on the other panels, which is why both take
    // part in every animated pass.
    const Place places[] = {
        {&keyboardPanel, rect (0.0f, 0.8f * H, W, H - 0.8f * H), {0, (int) H}, now.keys, 1.0f, keysChanged, false},
        {&modRow, rect (0.0f, now.keys ? 0.56f * H + 10.0f : H - modH, W, modH), {0, (int) H}, now.mods, 1.0f,
         modsChanged || (keysChanged && now.mods), false},
        {&oscillatorPanel, rect (0.0f, 0.0f, sideW, sideH), {(int) -sideW, 0}, now.controls, 1.0f,
         controlsChanged || (now.controls && (keysChanged || modsChanged)), false},
        {&effectsPanel, rect (0.7f * W + 6.0f, 0.0f, W - 0.7f * W - 6.0f, sideH), {(int) W, 0}, now.controls, 1.0f,
         controlsChanged || (now.controls && (keysChanged || modsChanged)), false},
        {&filterPanel, rect (X, 31.0f, C, B - 31.0f), {(int) X, (int) -(B - 31.0f)}, now.controls && ! now.browser, 1.0f, true, true},
        {&presetBrowser, rect (X, 37.0f, C, B - 37.0f), {(int) X, (int) -(B - 37.0f)}, now.browser, browserAlpha, true, true},
    };

    auto& animator = juce::Desktop::getInstance().getAnimator();
    for (const auto& p : places)
    {
        const auto parkedRect = p.shown.withPosition (p.parked);
        if (animate)
        {
            if (! p.moves)
                continue;
            if (p.isShown)
            {
                p.component->setVisible (true);
                // An alpha this low means the panel has faded out, so it starts from its parked
                // place. A panel caught halfway out is more opaque and turns back from where it
                // is.
                if (p.component->getAlpha() < 0.1f)
                    p.component->setBounds (parkedRect);
            }
            // The first false makes the real component move, not a snapshot of it. The last two
            // values are the relative start and end speeds, so the slide slows down.
            animator.animateComponent (p.component, p.isShown ? p.shown : parkedRect, p.isShown ? p.alpha : 0.0f,
                                       animationMs, false, 1.0, 0.5);
        }
        else
        {
            // A plain layout pass leaves a running slide to finish. The exception is a visible
            // filter panel or browser, which is stopped and put at its new bounds at once.
            if (animator.isAnimating (p.component))
            {
                if (! (p.alwaysPlaced && p.isShown))
                    continue;
                animator.cancelAnimation (p.component, false);
            }
            if (p.isShown)
            {
                p.component->setVisible (true);
                p.component->setBounds (p.shown);
                p.component->setAlpha (p.alpha);
            }
            else
            {
                // Being outside the editor is enough to hide the other panels, so only the two
                // middle ones have their alpha cleared as well.
                p.component->setBounds (parkedRect);
                if (p.alwaysPlaced)
                    p.component->setAlpha (0.0f);
            }
        }
    }

    // Centres the row of buttons in the middle 40 percent. Six buttons of 25 pixels with gaps of 2
    // take 160, so with W = 1078 the row starts at about 459.
    float x = 0.3f * W + (0.4f * W - (27.0f * (float) numViewButtons - 2.0f)) * 0.5f;
    for (auto* b : viewButtons)
    {
        b->setBounds ((int) x, 3, 25, 25);
        // Raised above the panels on every layout; false keeps the keyboard focus where it is.
        b->toFront (false);
        x += 27.0f;
    }
}

void QuintaraSynthUI::resized()
{
    // The scope fills the editor and goes to the back again, so that the panels stay drawn over
    // it.
    if (scope != nullptr)
    {
        scope->setBounds (getLocalBounds());
        scope->toBack();
    }
    applyViewState (false);
    waveButton.setBounds (10, 53, 60, 28);
    filtersButton.setBounds (10, waveButton.getBottom(), 60, 28);
    // Read anew on each layout, so a change of the flag shows at the next call of resized.
    const bool debug = sharedData->debugUI;
    waveButton.setVisible (debug);
    filtersButton.setVisible (debug);
    if (debug)
    {
        waveButton.toFront (false);
        filtersButton.toFront (false);
    }
}

//==================================================================================================
void QuintaraSynthUI::refreshUI()
{
    if (synth == nullptr)
        return;
    polyButton.setToggleState (synth->isPolyNote(), juce::dontSendNotification);

    auto* gain = paramAt (synth, QuintaraSynthAP::filterGainIndex);
    const bool gainOn = gain != nullptr && gain->isEnabled();
    const int type = synth->getFilterType();
    // For types 5, 6 and 8 the vertical axis of the filter view drives the gain, provided the gain
    // is in use. In other cases it drives the resonance.
    const bool gainRule = gainOn && (type == 5 || type == 6 || type == 8);
    filterView.linkXY (paramAt (synth, QuintaraSynthAP::filterFreqIndex),
                       paramAt (synth, gainRule ? QuintaraSynthAP::filterGainIndex : QuintaraSynthAP::filterResIndex));

    sliders[QuintaraSynthAP::filterGainIndex]->setEnabled (gainOn);
    // Visibility also serves as a record: timerCallback compares it with the parameter, and
    // FilterContainer::resized reads it to divide the strip at the left.
    sliders[QuintaraSynthAP::filterGainIndex]->setVisible (gainOn);
    sliders[QuintaraSynthAP::bendAmountIndex]->setEnabled (! synth->isMPEEnabled());
    sliders[QuintaraSynthAP::slideIndex]->setEnabled (! synth->isPolyNote());
    resized();
    // Showing or hiding the gain slider need not change the size of the panel, and a component is
    // not laid out again when its size stays the same. The call makes sure the strip is divided
    // anew.
    filterPanel.resized();
}

void QuintaraSynthUI::filterChoiceChanged()
{
    if (synth == nullptr)
        return;
    const auto& ids = filterView.typeSelector.itemIds;
    const int index = filterView.typeSelector.selectedIndex;
    // An index without an entry gives 0, which ends the method below just as a missing order does.
    const int type = juce::isPositiveAndBelow (index, ids.size()) ? ids[index] : 0;
    const int order = filterView.orderSelector.getSelectedId();
    if (type == 0 || order == 0)
        return;
    // With no filter in the view the order counts as 0. That differs from any order that gets this
    // far, so the rebuild goes ahead.
    const int currentOrder = filterView.processor != nullptr ? filterView.processor->getFilterOrder() : 0;
    // Choosing the values already in use causes no rebuild.
    if (type != synth->getFilterType() || order != currentOrder)
        synth->rebuildFilter (type, order);
    refreshUI();
}

void QuintaraSynthUI::buttonClicked (juce::Button* b)
{
    if (synth != nullptr)
    {
        if (b == &polyButton)
        {
            synth->setPolyNote (polyButton.getToggleState());
            sliders[QuintaraSynthAP::slideIndex]->setEnabled (! synth->isPolyNote());
            // The voices may have been rebuilt: the view must not show a filter that went.
            followLastVoice();
        }
        else if (b == &waveButton)
        {
            new Screen (new SynthDebugUI (synth), nullptr, synth);
        }
    }
    refreshUI();
}

void QuintaraSynthUI::followLastVoice()
{
    // The pointer is looked up on every call, because the voice that held the earlier filter may
    // be gone.
    auto* filter = lastVoiceFilter (synth);
    filterView.setFilter (filter);
    filterView.showIndicators = filter != nullptr;
    if (filter == nullptr)
    {
        // The images still hold the last curves drawn. They are wiped so that the view is empty
        // without a voice.
        filterView.firstImage.clear (filterView.firstImage.getBounds());
        filterView.secondImage.clear (filterView.secondImage.getBounds());
        filterView.repaint();
    }
}

// refreshUI sets the slider's visibility to the gain's enabled state, so the next tick finds the
// two equal and does not lay out again.
void QuintaraSynthUI::timerCallback()
{
    followLastVoice();
    // The filter decides whether "Filter Gain" is in use when it rebuilds (a new rate, a restored
    // type), without a change message of the synth: the gain bar and the view's handle follow here.
    if (auto* gain = paramAt (synth, QuintaraSynthAP::filterGainIndex))
        if (gain->isEnabled() != sliders[QuintaraSynthAP::filterGainIndex]->isVisible())
            refreshUI();
}

void QuintaraSynthUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == synth)
    {
        // Done before the refresh, so that the view no longer points at a filter of a voice the
        // synth has replaced.
        followLastVoice();
        refreshUI();
    }
}

bool QuintaraSynthUI::isInterestedInDragSource (const SourceDetails& details)
{
    const auto text = details.description.toString();
    // Matched exactly, including upper and lower case. Other text has to be an absolute path or
    // look like a web address.
    if (text == "File Tree" || text == "sample" || text == "drum")
        return true;
    return juce::File::isAbsolutePath (text) || juce::URL::isProbablyAWebsiteURL (text);
}

//==================================================================================================
void QuintaraSynthUI::KeyboardContainer::resized()
{
    // The wheels take 60 pixels at the left, the button and two sliders 60 at the right, and gaps
    // of 6 separate them from the keyboard. At a width of 1078 the keys run from 66 to 1012.
    const int w = getWidth(), h = getHeight();
    ui.pitchWheel->setBounds (0, 6, 30, h - 6);
    ui.modWheel->setBounds (30, 6, 30, h - 6);
    ui.polyButton.setBounds (w - 60, 6, 60, 20);
    const int t = ui.polyButton.getBottom();
    ui.sliders[QuintaraSynthAP::bendAmountIndex]->setBounds (w - 60, t, 30, h - t);
    ui.sliders[QuintaraSynthAP::slideIndex]->setBounds (w - 30, t, 30, h - t);
    ui.keyboard->setBounds (66, 6, w - 132, h - 6);
    ui.noteDisplay->setBounds (ui.keyboard->getBounds());
    // The note display covers exactly the keyboard's area and has to be in front of it to be seen.
    ui.noteDisplay->toFront (false);
}

void QuintaraSynthUI::FilterContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    // The 66 pixels left over are the 14 of the slider strip at the left and 52 at the right for
    // the meter and its margins.
    const int gw = w - 66;
    const float gh = (float) (h - 30) * 0.5f;
    ui.filterView.setBounds (14, 0, gw, (int) gh);
    ui.spectrumView.setBounds (14, 0, gw, (int) gh);
    auto* res = ui.sliders[QuintaraSynthAP::filterResIndex];
    auto* gain = ui.sliders[QuintaraSynthAP::filterGainIndex];
    // Resonance and gain share the strip half and half; without the gain, the resonance gets its
    // full height.
    if (gain->isVisible())
    {
        res->setBounds (0, 0, 14, (int) (gh * 0.5f));
        gain->setBounds (0, (int) (gh * 0.5f), 14, (int) (gh * 0.5f));
    }
    else
    {
        res->setBounds (0, 0, 14, (int) gh);
    }
    ui.sliders[QuintaraSynthAP::filterFreqIndex]->setBounds (14, (int) gh, gw, 14);

    const int y = (int) (gh + 30.0f);
    // Side of a square knob. At a width of 431 it is 383 / 7 = 54, which puts the knobs at 6, 66,
    // 126, 186, 252 and 312. The gap after the fourth is 12 instead of 6 and separates the two
    // groups.
    const int k = (w - 48) / 7;
    const int xs[] = {6, k + 12, 2 * k + 18, 3 * k + 24, 4 * k + 36, 5 * k + 42};
    // Runs parallel to xs: the first four belong under "Unison", the last two under "Detune", as
    // paint labels them.
    const int indices[] = {48, 49, 50, 51, 25, 26};
    for (int i = 0; i < 6; ++i)
        ui.sliders[indices[i]]->setBounds (xs[i], y, k, k);
    ui.levelMeter->setBounds (gw + 20, 0, 40, (int) gh);
}

void QuintaraSynthUI::FilterContainer::paint (juce::Graphics& g)
{
    // Draws a title in the 10 pixels above a group, from the left edge of its first knob to the
    // right edge of its last. It reads the bounds set by resized, so the titles follow the knobs.
    auto header = [&] (const char* title, int first, int last)
    {
        const auto a = ui.sliders[first]->getBounds();
        const auto b = ui.sliders[last]->getBounds();
        paintHeader (g, this, title, juce::Rectangle<int> (a.getX(), a.getY() - 10, b.getRight() - a.getX(), 10).toFloat());
    };
    header ("Unison", 48, 51);
    header ("Detune", 25, 26);
}

void QuintaraSynthUI::OscillatorContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    int y = 10;
    const int each = (h - 10) / 3;
    for (auto* e : editors)
    {
        // Keeps the last editor inside the panel and the height from going negative when the panel
        // is lower than its 10-pixel header.
        const int eh = juce::jmax (0, juce::jmin (h - y, each));
        e->setBounds (0, y, w, eh);
        y += eh;
    }
}

void QuintaraSynthUI::OscillatorContainer::paint (juce::Graphics& g)
{
    paintHeader (g, this, "Oscillators", juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), 10.0f));
}

void QuintaraSynthUI::EffectsContainer::resized()
{
    // The rack starts below the 10 pixels that paint uses for the header.
    if (rack != nullptr)
        rack->setBounds (0, 10, getWidth(), juce::jmax (getHeight() - 10, 0));
}

void QuintaraSynthUI::EffectsContainer::paint (juce::Graphics& g)
{
    paintHeader (g, this, "Effects", juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), 10.0f));
}
