/*
 * Puts a header of controls around a processor's own interface and fits the whole into a resizable
 * window. AP_Layout works at design size: it places the header, the optional bands and the
 * interface, then takes its own size from the result. AP_Editor turns the window's width into a
 * scale for that layout, or into a compact view, and corrects the window's height to match. Size
 * changes therefore run both ways, down through resized() and up through childBoundsChanged(), and
 * a flag stops the editor from re-entering itself. A ticker and the pointer events drive the
 * status display, the tooltip window and the momentary "Live" switch.
 */
#include "editor/AP_Editor.h"

#include "content/AccountUI.h"
#include "content/AutoUpdater.h"
#include "content/PresetBrowser.h"
#include "content/PresetPanel.h"
#include "editor/Screen.h"
#include "host/InternalPlugin.h"
#include "modulation_ui/AutoModLayout.h"
#include "modulation_ui/ModToolbar.h"
#include "shared/ScreenAccess.h"
#include "shared/WrapperDevices.h"
#include "ui/DirectDraw.h"
#include "ui/LevelIndicators.h"
#include "ui/OnScreenConstrainer.h"
#include "ui/RefreshClock.h"
#include "ui/ScreenPlacement.h"
#include "ui/SettingsWindow.h"
#include "ui/Style.h"

namespace
{
// Gives null when the application's default look and feel is not a StyleSheet, so callers test the
// result before they use an icon or rebuild colours.
StyleSheet* defaultStyle() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

/** A copy of a style sheet icon as a button image; empty without a sheet. */
std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::*icon)
{
    if (auto* style = defaultStyle())
        return (style->*icon).createCopy();
    return std::make_unique<juce::DrawablePath>();
}

// The title becomes the item's own text, while the custom component gets the text and a pointer to
// the icon inside the style sheet, not a copy as iconCopy() makes. The item holds its custom
// component by reference count, so the new object needs no other owner.
juce::PopupMenu::Item menuItem (int id, juce::DrawablePath StyleSheet::*icon, const juce::String& text, const juce::String& title)
{
    auto* style = defaultStyle();
    juce::PopupMenu::Item item (title);
    item.itemID = id;
    item.customComponent = new CustomMenuItem (style != nullptr ? &(style->*icon) : nullptr, text, 0);
    return item;
}

/** The largest user-area width and height over all displays; zero without a display. */
juce::Point<int> largestUserArea()
{
    // Width and height are maximised separately, so the result may match no real display: 1920 x
    // 1080 beside 1080 x 1920 gives 1920 x 1920. It serves as an upper bound for sizes, not as a
    // place to put a window.
    juce::Point<int> largest;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        largest = {juce::jmax (largest.x, display.userArea.getWidth()), juce::jmax (largest.y, display.userArea.getHeight())};
    return largest;
}
} // namespace

//==================================================================================================
AP_Layout::AP_Layout (juce::Component* ui, juce::AudioPluginInstance* p)
    : nativeUI (ui)
    , notification (dynamic_cast<InternalPlugin*> (p))
    , cpuMeter (dynamic_cast<InternalPlugin*> (p))
    , quickLaunch (dynamic_cast<InternalPlugin*> (p))
    , processor (p)
    , internal (dynamic_cast<InternalPlugin*> (p))
{
    // A hosted plug-in has no modulators of ours: its band stays an empty component.
    if (internal != nullptr)
        modToolbar = std::make_unique<ModToolbar> (internal);
    else
        modToolbar = std::make_unique<juce::Component> ("Mod Toolbar");
    addChildComponent (notification);
    addChildComponent (deviceStatus);

    // For a processor that is not an InternalPlugin both parameters are null, yet the buttons are
    // still made, because resized() dereferences them without a test.
    enabledButton = std::make_unique<VM_Button> (getEnabledParam());
    liveButton = std::make_unique<VM_Button> (getLiveParam());
    addAndMakeVisible (*enabledButton);
    addAndMakeVisible (*liveButton);
    enabledButton->onClick = [this] {
        if (nativeUI != nullptr)
            nativeUI->setEnabled (enabledButton->getMidiParam()->getValue() != 0.0f);
    };

    automationButton.setImages (iconCopy (&StyleSheet::modulationIcon).get());
    automationButton.setClickingTogglesState (true);
    const juce::Colour purple (0xff800080);
    automationButton.setColour (juce::TextButton::buttonOnColourId, purple);
    automationButton.setColour (juce::TextButton::textColourOffId, purple);
    automationButton.setColour (juce::TextButton::textColourOnId, purple.withMultipliedLightness (2.0f));
    automationButton.setTooltip ("Automation & Mods");
    // The click has already flipped the toggle state when this runs. resized() reads that state,
    // shows or hides the band and moves the interface below it. The favourites button works the
    // same way with the quick launch band.
    automationButton.onClick = [this] { resized(); };
    addAndMakeVisible (automationButton);
    addChildComponent (*modToolbar);

    addAndMakeVisible (cpuMeter);
    cpuMeter.ticker.start (100);

    juce::Path starPath;
    starPath.addStar ({10.0f, 10.0f}, 5, 5.0f, 10.0f, 0.0f);
    star.setPath (starPath);
    star.setStrokeFill (juce::Colour (0xffffff00));
    star.setStrokeThickness (2.0f);
    star.setFill (juce::Colours::transparentBlack);
    favoritesButton.setImages (&star);
    favoritesButton.setClickingTogglesState (true);
    favoritesButton.onClick = [this] { resized(); };
    addAndMakeVisible (favoritesButton);
    addChildComponent (quickLaunch);

    setRepaintsOnMouseActivity (true);
    if (nativeUI != nullptr)
        addAndMakeVisible (*nativeUI);

    presetSelector = std::make_unique<PresetsComboBox> (processor);
    addAndMakeVisible (*presetSelector);

    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setTooltip ("Next Preset");
    prevButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    prevButton.setTooltip ("Previous Preset");
    for (auto* b : {&nextButton, &prevButton})
    {
        b->setToggleState (true, juce::dontSendNotification);
        b->addListener (this);
        addAndMakeVisible (b);
    }

    const auto both = juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight;
    saveButton.setImages (iconCopy (&StyleSheet::savePresetIcon).get(), iconCopy (&StyleSheet::savePresetIcon).get());
    saveButton.setConnectedEdges (both);
    saveButton.setTooltip ("Save preset");
    saveButton.setToggleState (true, juce::dontSendNotification);

    refreshButton.setImages (iconCopy (&StyleSheet::refreshIcon).get(), iconCopy (&StyleSheet::refreshIcon).get());
    refreshButton.setWantsKeyboardFocus (false);
    refreshButton.setConnectedEdges (both);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    refreshButton.onClick = [this] {
        if (internal != nullptr)
            internal->refreshPreset();
    };

    menuButton.setImages (iconCopy (&StyleSheet::menuIcon).get(), iconCopy (&StyleSheet::menuIcon).get());
    menuButton.setConnectedEdges (both);
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold.withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    browseButton.setImages (iconCopy (&StyleSheet::searchIcon).get(), iconCopy (&StyleSheet::searchIcon).get());
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setTooltip ("Browse presets");
    browseButton.setToggleState (true, juce::dontSendNotification);

    for (auto* b : std::initializer_list<juce::Button*> {&saveButton, &refreshButton, &menuButton, &browseButton})
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }
    // The button is styled here but becomes a child only in resized(), once the shared debug flag
    // is set.
    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
    debugButton.addListener (this);

    setToolbarVisible (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    ticker.start (100);

    // The design size is the interface's own size with a floor of 300 x 200: an interface of 280 x
    // 150 gives 300 x 200, one of 640 x 400 stays as it is. It must be set before setSize(),
    // because that call runs resized(), which reads it and also dereferences the buttons, the
    // selector and the modulation band made above.
    designWidth = (float) juce::jmax (nativeUI != nullptr ? nativeUI->getWidth() : 0, 300);
    designHeight = (float) juce::jmax (nativeUI != nullptr ? nativeUI->getHeight() : 0, 200);
    setSize ((int) designWidth, (int) designHeight);
}

AP_Layout::~AP_Layout()
{
    // The ticker stops first, since tick() uses the parts taken down below. Once the buttons and
    // bands are gone resized() must not run any more: it dereferences them and walks headerItems,
    // which holds plain pointers to the level meters.
    ticker.stop();
    tooltipWindow.reset();
    presetSelector.reset();
    levelMeters.clear();
    modToolbar.reset();
    enabledButton.reset();
    liveButton.reset();
    nativeUI.reset();
}

// Points into the processor, so it is good only while the processor lives, and is null for a
// hosted plug-in. paintOverChildren() and tick() use that null as their sign to stop early.
MidiParam* AP_Layout::getEnabledParam() const { return internal != nullptr ? &internal->enabledParam : nullptr; }
MidiParam* AP_Layout::getLiveParam() const { return internal != nullptr ? &internal->liveParam : nullptr; }

// True where no plug-in host owns the audio device: without a processor, in the standalone
// wrapper, or for a processor that no wrapper made, whose type stays undefined. The menu entry,
// the settings panel and the device strip all depend on this one answer.
bool AP_Layout::offersAudioSettings() const
{
    return processor == nullptr || processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone
           || processor->wrapperType == juce::AudioProcessor::wrapperType_Undefined;
}

// Null content opens nothing, which lets callers pass null when there is no internal processor
// instead of testing first. The new Screen is not kept here. It is given the processor, and the
// editor's destructor names that same processor to Screen::closeAllOf() to close what is still
// open.
void AP_Layout::openPanel (const juce::String& title, juce::Component* content)
{
    if (content != nullptr)
        new Screen (new SettingsWindow (title, content, 1.25f), nullptr, processor);
}

void AP_Layout::launchAccountUI() { openPanel ("My Account", internal != nullptr ? new AccountUI (internal) : nullptr); }

void AP_Layout::launchAudioSettings()
{
    if (offersAudioSettings())
        openPanel ("Audio & Midi", new AudioSettingsLayout (sharedData->getDeviceManager()));
}

void AP_Layout::launchUpdateUI() { openPanel ("Download Updates", new UpdatePanel (sharedData->getUserData())); }

void AP_Layout::showAutomation (MidiParam* param, int modIndex)
{
    if (internal != nullptr)
        internal->showAutomation (param, modIndex);
}

// Changes visibility without a new layout. The choice is also remembered, because resized()
// applies it again on every full pass, there including the refresh button.
void AP_Layout::setToolbarVisible (bool visible)
{
    toolbarVisible = visible;
    for (juce::Component* c : {(juce::Component*) presetSelector.get(), (juce::Component*) &nextButton, (juce::Component*) &prevButton,
                               (juce::Component*) &browseButton, (juce::Component*) &saveButton, (juce::Component*) &favoritesButton})
        c->setVisible (visible);
}

void AP_Layout::showRecMods (bool show) { automationButton.setVisible (show); }

// Adds a meter at most once per direction; passing false leaves an existing meter alone.
// headerItems sets the order from left to right, so asking for "Out" first and "In" later puts
// "Out" on the left.
void AP_Layout::showAudioLevels (bool in, bool out)
{
    auto add = [this] (AudioNode* node, const juce::String& caption) {
        auto* meter = levelMeters.add (new AudioLevelIndicator (node, caption));
        meter->setSize (7, 20);
        meter->setVisible (true);
        headerItems.add (meter);
        addAndMakeVisible (meter);
    };
    if (in && ! levelIn && internal != nullptr)
    {
        levelIn = true;
        add (&internal->inNode, "In");
    }
    if (out && ! levelOut && internal != nullptr)
    {
        levelOut = true;
        add (&internal->outNode, "Out");
    }
    resized();
}

void AP_Layout::toggleDebugUI()
{
    sharedData->debugUI = ! sharedData->debugUI;
    if (nativeUI != nullptr)
        nativeUI->resized();
    resized();
}

// Lets the interface fill the parent from its top left corner and brings it in front of the
// header, without taking the keyboard focus. This fits because the editor gives the layout no
// transform and its own full bounds in this mode. Without a parent there is no size to fill, and
// nothing moves.
void AP_Layout::resized_mini()
{
    if (nativeUI == nullptr)
        return;
    if (auto* parent = getParentComponent())
        nativeUI->setBounds (0, 0, parent->getWidth(), parent->getHeight());
    nativeUI->toFront (false);
}

// Also runs while resized() itself places these two children. The nested pass ends by itself,
// because setting bounds that have not changed sends no further notice.
void AP_Layout::childBoundsChanged (juce::Component* child)
{
    if (child == nativeUI.get() || child == &quickLaunch)
        resized();
}

// Works from the content outwards: the header is placed for the present width, the bands and the
// interface are stacked below it, and the last lines set the layout's own size from what was
// placed. If that changes the size, the method runs again and places the header for the new width.
void AP_Layout::resized()
{
    if (mini)
    {
        resized_mini();
        return;
    }

    for (juce::Component* c : {(juce::Component*) presetSelector.get(), (juce::Component*) &nextButton, (juce::Component*) &prevButton,
                               (juce::Component*) &refreshButton, (juce::Component*) &browseButton, (juce::Component*) &saveButton,
                               (juce::Component*) &favoritesButton})
        c->setVisible (toolbarVisible);

    const auto w = getWidth();
    enabledButton->setBounds (4, 2, 21, 21);
    liveButton->setBounds (25, 2, 21, 21);
    automationButton.setBounds (liveButton->getRight() + 16, 2, 21, 21);
    menuButton.setBounds (w - 21 - 4, 2, 21, 21);

    // Without level meters x starts at 91: the live button ends at 46, the automation button
    // covers 62 to 83, and 8 is added. Each meter then pushes the left limit of the preset group
    // further right.
    auto x = automationButton.getRight() + 8;
    for (auto* item : headerItems)
    {
        item->setBounds (x, 2, item->getWidth(), 21);
        x += item->getWidth();
    }

    // The preset group (arrows, selector, browse, save, refresh and the star) stands centred; in a
    // narrow frame it moves aside and its selector narrows so that it never covers the buttons at
    // either end of the header. Before the selector gets too narrow for " presets ", the gaps
    // inside the group close.
    constexpr int selectorNeeds = 60;
    const auto leftLimit = x + 2, rightLimit = menuButton.getX() - 2;
    // The sum in brackets is the group without its selector and with open gaps, 138, and must
    // agree with groupButtons for gaps of 4 and 8. At a width of 308 without meters the limits are
    // 93 and 281, which leaves 50 for the selector. That is below 60, so the gaps close, the
    // buttons need 128 and the selector gets 60.
    const bool tight = rightLimit - leftLimit - (21 + 21 + 4 + 3 * 21 + 8 + 21) < selectorNeeds;
    const int browseGap = tight ? 0 : 4, starGap = tight ? 2 : 8;
    const int groupButtons = 21 + 21 + browseGap + 3 * 21 + starGap + 21;
    const auto selectorWidth = juce::jlimit (40, 100, rightLimit - leftLimit - groupButtons);
    const auto groupWidth = selectorWidth + groupButtons;
    // The selector, not the whole group, is centred on the frame. At a width of 648 without meters
    // the selector is 100 wide and the group starts at 324 - 50 - 21 = 253, so the selector runs
    // from 274 to 374. The right limit pulls the group left when needed, and the left limit wins
    // over both.
    const auto groupLeft = juce::jmax (leftLimit, juce::jmin (w / 2 - selectorWidth / 2 - 21, rightLimit - groupWidth));
    presetSelector->setBounds (groupLeft + 21, 2, selectorWidth, 21);
    prevButton.setBounds (presetSelector->getX() - 21, 2, 21, 21);
    nextButton.setBounds (presetSelector->getRight(), 2, 21, 21);
    browseButton.setBounds (nextButton.getRight() + browseGap, 2, 21, 21);
    saveButton.setBounds (browseButton.getRight(), 2, 21, 21);
    refreshButton.setBounds (saveButton.getRight(), 2, 21, 21);
    favoritesButton.setBounds (refreshButton.getRight() + starGap, 2, 21, 21);
    // In a narrow frame the meter gives way to the favourites star rather than cover it.
    const auto meterLeft = toolbarVisible ? juce::jmax (menuButton.getX() - 50, favoritesButton.getRight() + 2) : menuButton.getX() - 50;
    // The meter is 50 wide where there is room and shrinks from its left side as the star comes
    // closer. At a width of 648 it keeps its 50. At 308 the star ends at 281, nothing is left for
    // the meter, and below 24 it is hidden.
    cpuMeter.setBounds (meterLeft, 5, menuButton.getX() - meterLeft, 15);
    cpuMeter.setVisible (cpuMeter.getWidth() >= 24);

    if (sharedData->debugUI)
    {
        addAndMakeVisible (debugButton);
        debugButton.setBounds (w - 40, 30, 35, 21);
        debugButton.setAlwaysOnTop (true);
        if (nativeUI != nullptr)
            nativeUI->resized();
    }

    // The two bands share the rows under the header, so their heights do not add up. With both
    // open, the later test for the modulation band decides where the interface starts.
    quickLaunch.setVisible (favoritesButton.getToggleState());
    if (quickLaunch.isVisible())
        quickLaunch.setBounds (4, 25, w - 8, 35);
    modToolbar->setVisible (automationButton.getToggleState());
    if (modToolbar->isVisible())
        modToolbar->setBounds (4, 29, w - 8, 45);

    auto top = 25;
    if (quickLaunch.isVisible())
        top = quickLaunch.getBottom() + 2;
    if (modToolbar->isVisible())
        top = modToolbar->getBottom() + 4;
    // The device strip takes a row of its own: laid over the interface it would hide the tops of its panels
    // (the rack's captions, an effect's first controls).
    if (deviceStatus.isVisible())
    {
        deviceStatus.setBounds (4, top, (int) designWidth, DeviceStatusBar::height);
        top = deviceStatus.getBottom() + 2;
    }

    auto bottom = top + (int) designHeight;
    auto width = (int) designWidth;
    if (nativeUI != nullptr)
    {
        // Position and size are read back after the call, because the interface may choose another
        // size in its own resized(); the frame then follows what it really took.
        nativeUI->setBounds (4, top, (int) designWidth, (int) designHeight);
        bottom = nativeUI->getBottom();
        width = nativeUI->getWidth();
    }
    notification.setBounds (getLocalBounds());

    // A margin of 4 goes on each side and below. An interface of 640 x 400 with no band open
    // starts at 25 and gives 648 x 429; with the quick launch band it starts at 62 and the height
    // becomes 466. The call is made only on a difference, so the pass it sets off finds nothing to
    // change and the recursion ends.
    if (getWidth() != width + 8 || getHeight() != bottom + 4)
        setSize (width + 8, bottom + 4);
}

void AP_Layout::paint (juce::Graphics& g)
{
    refreshColors();
    const auto background = findColour (StyleSheet::backgroundColourId);
    // Filled all over: the window's own background under it need not be painted at each repaint. Not when
    // it is a window itself: there a change of opacity makes its window anew, in the middle of this paint.
    if (! isOnDesktop() && isOpaque() != background.isOpaque())
        setOpaque (background.isOpaque());
    g.fillAll (background);
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    auto* enabled = getEnabledParam();
    auto* live = getLiveParam();
    if (enabled == nullptr || live == nullptr)
        return;
    const auto e = enabled->getValue();
    const auto l = live->getValue();

    juce::Colour highlight = juce::Colours::transparentBlack;
    // While the processor is off, everything below the header is darkened and the highlight takes
    // the colour of the "Live" parameter if that is on, otherwise that of the enabled parameter.
    // When it is on and not live, the highlight stays transparent and the glow below leaves no
    // trace.
    if (e == 0.0f)
    {
        g.setColour (findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.33f));
        g.fillRect (0, 24, getWidth(), getHeight() - 24);
        highlight = (l != 0.0f ? live : enabled)->getParam()->getColor().withAlpha (1.0f);
    }
    else if (l != 0.0f)
    {
        highlight = live->getParam()->getColor();
    }

    // Most repaints lie elsewhere in the window: the glow and the outline are drawn only where painted.
    const auto b = (float) (liveButton->getBottom() + 1);
    const juce::Rectangle<float> strip (0.0f, b, (float) getWidth(), 10.0f);
    if (g.getClipBounds().intersects (strip.getSmallestIntegerContainer()))
    {
        // The gradient runs from the top of the window to the strip's lower edge at 34, but only
        // the strip from 24 down is filled. The two full-strength stops fall at 17 and 23.8, just
        // above it, so what shows is the fade from nearly full colour to nothing.
        juce::ColourGradient glow (highlight.withAlpha (0.25f * highlight.getFloatAlpha()), 0.0f, 0.0f,
                                   highlight.withAlpha (0.0f), 0.0f, b + 10.0f, false);
        glow.addColour (0.5, highlight);
        glow.addColour (0.7, highlight);
        g.setGradientFill (glow);
        g.fillRect (strip);
    }

    juce::Rectangle<int> outline;
    // "Live" takes precedence: its outline spans both buttons, from 4 to 46, whether the processor
    // is on or off. With only the enabled parameter at zero, just its own button is framed. An
    // empty rectangle means that there is nothing to mark.
    if (l != 0.0f)
        outline = enabledButton->getBounds().withRight (liveButton->getRight());
    else if (e == 0.0f)
        outline = enabledButton->getBounds();
    if (! outline.isEmpty() && g.getClipBounds().intersects (outline.expanded (4)))
    {
        auto r = outline.expanded (2).toFloat();
        r.setSize (juce::jmax (0.0f, r.getWidth()), juce::jmax (0.0f, r.getHeight()));
        g.drawRoundedRectangle (r, 8.0f, 2.25f);
    }
}

// Notes the time of the latest pointer event and makes the tooltip window when it is missing.
// tick() removes that window after a rest, so the next movement has to bring it back. With a null
// parent the tips get a desktop window of their own and can reach past the frame.
void AP_Layout::pointerActive()
{
    lastPointerEvent = RefreshClock::now();
    if (tooltipWindow == nullptr)
    {
        tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, 700);
        tooltipWindow->setOpaque (false);
        tooltipWindow->setWantsKeyboardFocus (false);
    }
}

void AP_Layout::tick()
{
    if (offersAudioSettings())
    {
        const bool wasShown = deviceStatus.isVisible();
        deviceStatus.refresh (WrapperDevices::current());
        // The strip takes a row in the layout, so a new layout is needed when it appears or goes,
        // but not when only its content changes.
        if (deviceStatus.isVisible() != wasShown)
            resized();
    }

    // The tooltip window goes once the pointer has rested (its tip with it): while it lives it asks
    // the window system where the pointer is on every tick of its own.
    if (tooltipWindow != nullptr && RefreshClock::now() - lastPointerEvent > tooltipRestSeconds)
        tooltipWindow.reset();

    auto* enabled = getEnabledParam();
    auto* live = getLiveParam();
    if (enabled == nullptr || live == nullptr)
        return;
    const auto liveOn = live->getParamValue() == 1.0f;
    const auto off = enabled->getParamValue() == 0.0f;
    // The internal processor needs no test here: the parameters come from it, so they could not
    // have passed the null test above without it.
    const auto recording = internal->recordModulators.load();

    // indicatorState holds the condition last shown: 2 for live, 1 for switched off, 3 for
    // recording modulators, 0 for none of them. Comparing with it lets a tick without a change
    // return before the repaint, which would otherwise come at every tick.
    int next = indicatorState;
    if (liveOn && indicatorState != 2)
        next = 2;
    else if (off && indicatorState != 1)
        next = 1;
    else if (recording && indicatorState != 3)
        next = 3;
    else if (! liveOn && ! off && ! recording && indicatorState != 0)
        next = 0;
    else
        return;
    indicatorState = next;
    repaint();
}

// The item numbers are the results that myMenuCallback() switches on, so the two lists must be
// changed together. The menu is built anew for each opening, which is how the ticks of the last
// two admin items show the current flags.
juce::PopupMenu AP_Layout::getMainMenu()
{
    juce::PopupMenu menu;
    menu.addItem (menuItem (1, &StyleSheet::userIcon, "My Account", "Account"));
    if (offersAudioSettings())
        menu.addItem (menuItem (2, &StyleSheet::speakerIcon, "Audio & Midi", "Audio & Midi"));
    menu.addItem (menuItem (3, &StyleSheet::colourIcon, "Change Colors", "Change Colors"));
    menu.addItem (menuItem (4, &StyleSheet::modulationIcon, "Mix Mods", "Mods"));
    menu.addItem (menuItem (5, &StyleSheet::downloadIcon, "Get Updates", "Get Updates"));

    if (sharedData->isUserAdmin())
    {
        juce::PopupMenu admin;
        auto colour = findColour (StyleSheet::textColourId);
        for (auto [id, text] : std::initializer_list<std::pair<int, const char*>> {
                 {6, "Show Debug"}, {7, "Refresh Current Preset"}, {8, "Refresh All Presets"},
                 {9, "Download All Pack Presets"}, {10, "Export Current"}, {11, "Export All Packs"}})
        {
            admin.addColouredItem (id, text, colour, true, false);
            colour = colour.withRotatedHue (0.02f);
        }
        const juce::Colour orange (0xffffa500);
        admin.addColouredItem (12, "No Graph Painting", orange, true, sharedData->noGraphPainting.load());
        admin.addColouredItem (13, "No Audio Processing", orange, true, sharedData->noAudioProcessing.load());
        auto* style = defaultStyle();
        menu.addSubMenu ("Admin", admin, true, style != nullptr ? style->gearIcon.createCopy() : nullptr, false);
    }
    return menu;
}

// Runs some time after buttonClicked() has returned, since the menu is shown asynchronously. A
// menu closed without a choice reports 0, which ends here too.
void AP_Layout::myMenuCallback (int result, AP_Layout* layout)
{
    // The menu's callback is tied to the frame: a frame closed with its menu open gets null.
    if (result < 1 || layout == nullptr)
        return;
    switch (result)
    {
        case 1: layout->launchAccountUI(); break;
        case 2: layout->launchAudioSettings(); break;
        case 3:
        {
            auto* shifter = new ColorShifter (juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::baseColourId));
            shifter->setVisible (true);
            layout->addAndMakeVisible (shifter);
            shifter->setBounds (layout->getWidth() / 2 - 75, 0, 150, 150);
            // A component can take the keyboard focus only while it is showing, so it is added to
            // the layout and given its bounds first.
            shifter->grabKeyboardFocus();
            break;
        }
        case 4: layout->showAutomation (nullptr, -1); break;
        case 5: layout->launchUpdateUI(); break;
        case 6:
            if (layout->internal != nullptr)
                layout->openPanel ("DEBUG", layout->internal->getDebugView());
            layout->resized();
            break;
        case 7: case 8: case 9: case 10: case 11:
            // The five preset entries 7 to 11 become the scanner's modes 0 to 4; "Export Current",
            // item 10, arrives there as 3. Their order in the menu must therefore match the order
            // the scanner expects.
            if (layout->internal != nullptr)
                layout->internal->launchPresetScanner (result - 7);
            break;
        case 12: layout->sharedData->noGraphPainting = ! layout->sharedData->noGraphPainting.load(); break;
        case 13: layout->sharedData->noAudioProcessing = ! layout->sharedData->noAudioProcessing.load(); break;
        default: break;
    }
}

// Serves the buttons that were given this object as listener. The refresh button has an onClick
// action as well, so its click does its work there and reaches only the final repaint here.
// Without an internal processor the arrow buttons do no more than that either.
void AP_Layout::buttonClicked (juce::Button* b)
{
    if (b == &menuButton)
    {
        getMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                     juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
    }
    else if (b == &saveButton)
    {
        openPanel ("Save Preset", internal != nullptr ? new PresetSavePanel (internal) : nullptr);
        resized();
    }
    else if (b == &browseButton)
    {
        openPanel ((processor != nullptr ? processor->getName() : juce::String()) + " Presets",
                   internal != nullptr ? new PresetBrowserLayout (internal) : nullptr);
    }
    else if (b == &nextButton && internal != nullptr)
    {
        internal->nextPreset();
    }
    else if (b == &prevButton && internal != nullptr)
    {
        internal->prevPreset();
    }
    repaint();
}

//==================================================================================================
AP_Editor::AP_Editor (juce::Component* nativeUI, juce::AudioPluginInstance* p)
    : juce::AudioProcessorEditor (p)
    , layout (nativeUI, p)
    , processor (p)
{
    addAndMakeVisible (layout);
    setRenderer (-1);

    auto* internal = dynamic_cast<InternalPlugin*> (p);
    // Paired with editorClosed() in the destructor, under the same test, so that the processor
    // sees both calls or neither.
    if (internal != nullptr)
        internal->editorOpened();
    if (p != nullptr && p->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        WrapperDevices::proposeStateFileName (p->getName());
    auto settings = sharedData->getSettingsFor (p->getName());
    if (internal != nullptr && internal->isMasterProcessor())
    {
        if (settings.isValid())
        {
            const auto text = settings.getProperty ("UISeedColor", findColour (StyleSheet::baseColourId).toString()).toString();
            if (text.isNotEmpty())
                if (auto* style = defaultStyle())
                    style->buildColors (juce::Colour::fromString (text));
            // Components that already exist hear of the rebuilt colours only through this notice,
            // which travels down from the top component to all its children.
            if (auto* top = getTopLevelComponent())
                top->sendLookAndFeelChange();
        }
        addChildComponent (rendererButton);
        rendererButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff008000));
        rendererButton.setColour (StyleSheet::controlColourId, juce::Colour (0xff008000));
        rendererButton.setClickingTogglesState (true);
        rendererButton.setToggleState (false, juce::dontSendNotification);
        rendererButton.onClick = [] {};
    }

    if (layout.getWidth() < 300)
        layout.setSize (300, layout.getHeight());
    if (layout.getHeight() < 200)
        layout.setSize (layout.getWidth(), 200);

    auto* native = layout.getNativeUI();
    const bool miniview = native != nullptr && (bool) native->getProperties().getWithDefault ("miniview", false);
    const auto w = (float) layout.getWidth();
    const auto h = (float) layout.getHeight();
    // Never larger than the screen, with room left for its window's title bar: a window dragged past the
    // screen's bottom edge hides its own resize corner, and the user can then no longer make it smaller.
    auto maxW = w * 2.5f, maxH = h * 2.5f;
    const auto screen = largestUserArea().toFloat();
    // Both sides shrink together so that the limit keeps the layout's proportions. A layout of 648
    // x 429 starts with a limit of 1620 x 1072.5; if 1000 is the tallest allowed, this becomes
    // about 1510 x 1000. The width test that follows can only reduce further, so the height still
    // fits after it.
    if (const auto tallest = screenShare * screen.y; tallest > 0.0f && maxH > tallest)
    {
        maxW *= tallest / maxH;
        maxH = tallest;
    }
    if (const auto widest = screen.x; widest > 0.0f && maxW > widest)
    {
        maxH *= widest / maxW;
        maxW = widest;
    }
    // As setResizeLimits would, with limits that also keep the window on the screen while its corner is dragged.
    auto* limits = new OnScreenConstrainer (*this);
    // An interface with a compact view may shrink to a quarter, since below its design width it is
    // shown compact instead of scaled down. For the others the maximum is raised to at least the
    // minimum, so that a very small screen cannot give limits that contradict each other.
    if (miniview)
        limits->setSizeLimits ((int) (w * 0.25f), (int) (h * 0.25f), (int) maxW, (int) maxH);
    else
        // Down to a fraction of its design size, all of it scaled: a laptop's 1366 x 768 screen holds it whole,
        // and there it grows no larger than the screen holds, even where that is below its design size.
        limits->setSizeLimits ((int) (w * smallestScale), (int) (h * smallestScale), juce::jmax ((int) (w * smallestScale), (int) maxW),
                         juce::jmax ((int) (h * smallestScale), (int) maxH));
    setConstrainer (limits);
    setBoundsConstrained (getBounds());
    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (w / h);

    // A first opening shows the whole interface at its own size: an interface with a compact view
    // would otherwise open compact, as the frame's border leaves it less than its design width.
    const auto fullWidth = (int) layout.designWidth + (miniview ? 12 : 0);
    // A stored width wins over the default. The extra 12 for a compact view matches the 12 that
    // resized() subtracts: with a design width of 640, a window of 652 gives a scale of exactly 1,
    // while 640 would give 0.98 and open compact.
    const auto width = (int) settings.getProperty ("width", fullWidth);
    if (width >= 1)
    {
        const auto aspect = w / h;
        setSize (width, (int) ((float) width / aspect));
        // Without a display there is no user area to keep the window inside.
        if (const auto tallest = largestUserArea().y; tallest > 0 && getHeight() > tallest)
            setSize ((int) (aspect * screenShare * (float) tallest), (int) (screenShare * (float) tallest));
        // setSize() above has already run resized() without this flag. The second run, with the
        // flag set, is the one that may scale the interface down to the screen.
        const juce::ScopedValueSetter<bool> fit (fittingToScreen, true);
        resized();
    }

    // Listening with nested children included brings presses on any control inside the window to
    // mouseDown() and mouseUp(), which the "Live" switch relies on.
    addMouseListener (this, true);
    watchTopLevel();
}

// All this runs before the members are destroyed, so the layout, its controls and the processor
// are still there for the pop-ups and listeners being detached. The top window may be gone
// already; watchedTop then gives null and is skipped.
AP_Editor::~AP_Editor()
{
    closeKey.giveBack();
    if (auto* top = watchedTop.getComponent())
        top->removeComponentListener (this);
    // The pop-ups opened from the window point into its processor and controls. Only this
    // instance's: another instance's editor may have its own pop-ups open.
    Screen::closeAllOf (processor);
    if (auto* param = liveGesture.get())
        param->endGesture();
    removeMouseListener (this);
    if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
        internal->editorClosed();

    // The tree is a handle to shared data, so these calls change the stored settings themselves.
    // The next editor for a processor of this name reads the width from here and works out its
    // height from the layout's proportions.
    auto settings = sharedData->getSettingsFor (processor->getName());
    settings.setProperty ("UISeedColor", juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::baseColourId).toString(), nullptr);
    // The style sheet keeps no contrast or saturation adjustment of its own: both stay at 0.
    settings.setProperty ("contrast", 0.0, nullptr);
    settings.setProperty ("sat", 0.0, nullptr);
    settings.setProperty ("width", getWidth(), nullptr);
    settings.setProperty ("height", getHeight(), nullptr);
}

void AP_Editor::setRenderer (int mode)
{
    if (mode != -1)
        return;
    if (auto* peer = getPeer())
    {
        // Only where the window offers a second engine; Linux offers one.
        if (peer->getAvailableRenderingEngines().size() > 1)
            peer->setCurrentRenderingEngine (1);
    }
}

// Strength of the tint by window width: nothing below 500, then a ramp, for example 0.25 at 650
// and just under 0.5 at 799, and a flat 0.2 from 800 on.
float AP_Editor::sheenStrength (int width)
{
    if (width < 500)
        return 0.0f;
    if (width <= 799)
        return (float) (width - 500) / 600.0f;
    return 0.2f;
}

void AP_Editor::resized()
{
    // Changing the layout or the editor's own size below leads back here, directly or through
    // childBoundsChanged(). Those nested calls are dropped, so the outer pass must itself arrive
    // at the final size.
    if (resizing)
        return;
    const juce::ScopedValueSetter<bool> guard (resizing, true);

    // The layout's proportions change when a band or the device strip opens, so the ratio for
    // dragging is renewed from its present size at each pass.
    if (auto* c = getConstrainer(); c != nullptr && layout.getHeight() > 0)
        c->setFixedAspectRatio ((float) layout.getWidth() / (float) layout.getHeight());

    const auto scale = (float) (getWidth() - 12) / layout.designWidth;
    auto* native = layout.getNativeUI();
    const bool miniview = native != nullptr && (bool) native->getProperties().getWithDefault ("miniview", false);

    if (miniview && scale < 1.0f)
    {
        // The flag must be set before the bounds, because setBounds() already runs the layout's
        // resized(), which chooses its branch by it. The explicit call afterwards covers the case
        // where the bounds did not change and nothing was run.
        layout.mini = true;
        layout.setTransform ({});
        layout.setBounds (getLocalBounds());
        layout.resized();
    }
    else
    {
        layout.mini = false;
        layout.resized();
        // Above its design width the whole interface is scaled up to the window's width. Below it the frame
        // shows it unscaled at its own size, or, made narrower than that (a small screen), scaled down to
        // the window's width, no further than the smallest scale.
        const auto contentHeight = (float) (layout.getY() + layout.getHeight());
        const bool scaledUp = scale >= 1.0f;
        // With a design width of 640 the layout is 648 wide. A window of 1292 gives (1292 - 12) /
        // 640 = 2, one of 645 gives 1 and is set to 648, and one of 324 gives 0.5 unless the
        // smallest scale is larger.
        auto k = scaledUp ? scale
                          : (getWidth() >= (int) layout.designWidth || layout.getWidth() <= 0
                                 ? 1.0f
                                 : juce::jmax (smallestScale, (float) getWidth() / (float) layout.getWidth()));
        // When it opens, or its interface grows taller (a notice above it), the window keeps inside the screen
        // with room for a title bar, scaled down rather than reaching past the screen's bottom edge. (A size the
        // user or the host gives is kept inside the screen by the resize limits.)
        const auto room = screenShare * (float) largestUserArea().y - 4.0f;
        const bool capped = fittingToScreen && room > 0.0f && contentHeight * k + 4.0f > room;
        // The cap applies only while fittingToScreen is set. It takes the scale at which the
        // content just fills the room, but never goes below the smallest scale, even if the
        // content then stays taller than the room.
        if (capped)
            k = juce::jmax (smallestScale, juce::jmin (k, room / contentHeight));

        layout.setTransform (k == 1.0f && ! scaledUp ? juce::AffineTransform() : juce::AffineTransform::scale (k));
        const bool keepsWidth = scaledUp && ! capped;
        // Without a cap a scaled-up window keeps the width it was given and only its height
        // follows. With a cap the width is worked back from the scale, so that the next pass finds
        // the same one: 640 at 1.5 gives 972, and (972 - 12) / 640 is 1.5 again.
        const auto newWidth = keepsWidth ? getWidth()
                              : k > 1.0f || (scaledUp && capped && k >= 1.0f)
                                  ? (int) (layout.designWidth * k) + 12
                                  : juce::roundToInt ((float) layout.getWidth() * k);
        const auto newHeight = keepsWidth || k >= 1.0f ? (int) (contentHeight * k + (scaledUp ? 4.0f : 0.0f))
                                                       : juce::roundToInt ((float) layout.getHeight() * k);
        if (newHeight != getHeight() || newWidth != getWidth())
        {
            setSize (newWidth, newHeight);
            // Its window, now smaller, moves back inside the screen where it reached past an edge.
            if (auto* top = getTopLevelComponent(); capped && top != this && top->isOnDesktop())
                if (const auto area = monitorAreaFor (top->getBounds()); ! area.isEmpty() && ! area.contains (top->getBounds()))
                    top->setTopLeftPosition (top->getBounds().constrainedWithin (area).getPosition());
        }
    }

    // The button is a child only in the editor of a master processor, where the constructor added
    // it; elsewhere the parent test fails.
    if (sharedData->debugUI && rendererButton.getParentComponent() == this)
    {
        rendererButton.setVisible (true);
        rendererButton.setBounds (15, 40, 60, 30);
        rendererButton.toFront (false);
    }
}

void AP_Editor::childBoundsChanged (juce::Component* child)
{
    if (child == &layout)
    {
        // Lets a layout that has grown by itself be fitted to the screen. If the change came from
        // the editor's own resized(), the call below returns at once.
        const juce::ScopedValueSetter<bool> fit (fittingToScreen, true);
        resized();
    }
}

void AP_Editor::parentHierarchyChanged()
{
    // On the screen: the host has set the window system up for this process.
    if (getPeer() != nullptr)
        ScreenAccess::noteWindowSystemReady();
    // The call in the constructor came before there was a window, when no peer could be found, so
    // it is repeated now that one may exist.
    setRenderer (-1);
    watchTopLevel();
}

void AP_Editor::lookAndFeelChanged()
{
    // A window's new look and feel makes its title bar's buttons anew, the close shortcut with them.
    closeKey.takeFrom (getTopLevelComponent());
}

void AP_Editor::watchTopLevel()
{
    auto* top = getTopLevelComponent();
    // Done before the early return, because the same window may have new buttons that carry the
    // shortcut again.
    closeKey.takeFrom (top);
    if (top == watchedTop.getComponent())
        return;
    if (auto* old = watchedTop.getComponent())
        old->removeComponentListener (this);
    // The keeper was made for the old window, so it goes before the new one is noted, and another
    // is made below only for a standalone window.
    topKeeper.reset();
    watchedTop = top;
    if (top != nullptr)
        top->addComponentListener (this);
    // Only the window that is ours alone: a host places its own windows.
    if (top != nullptr && top != this && processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        topKeeper = std::make_unique<ScreenKeeper> (*top);
}

// Must be the same key that DocumentWindow gives its close button on each platform. If it
// differed, takeFrom() would not find it registered and would leave the button as it is.
juce::KeyPress AP_Editor::CloseKey::key()
{
#if JUCE_MAC
    return juce::KeyPress ('w', juce::ModifierKeys::commandModifier, 0);
#else
    return juce::KeyPress (juce::KeyPress::F4Key, juce::ModifierKeys::altModifier, 0);
#endif
}

bool AP_Editor::CloseKey::keyPressed (const juce::KeyPress& pressed, juce::Component* origin)
{
    auto* w = dynamic_cast<juce::DocumentWindow*> (window.getComponent());
    if (pressed != key() || w == nullptr || origin != w)
        return false;
    // As the button's shortcut did: a click on the button, unless a modal window in front has the keys.
    auto* button = w->getCloseButton();
    if (button == nullptr || ! button->isEnabled() || button->isCurrentlyBlockedByAnotherModalComponent())
        return false;
    button->triggerClick();
    return true;
}

// Moves the close shortcut from the window's button to this listener, and may be called
// repeatedly. A different window, or none, first gets the old one its shortcut back. On the same
// window with a remade button only the shortcut is cleared, since the listener is already
// attached; if the shortcut has been taken before, nothing happens.
void AP_Editor::CloseKey::takeFrom (juce::Component* top)
{
    auto* newWindow = dynamic_cast<juce::DocumentWindow*> (top);
    if (newWindow != window.getComponent())
        giveBack();
    auto* button = newWindow != nullptr ? newWindow->getCloseButton() : nullptr;
    if (button == nullptr || ! button->isRegisteredForShortcut (key()))
        return;
    button->clearShortcuts();
    if (window == nullptr)
        newWindow->addKeyListener (this);
    window = newWindow;
}

void AP_Editor::CloseKey::giveBack()
{
    auto* w = window.getComponent();
    // Cleared first, so that a second call finds no window and does nothing; the destructor can
    // call this whatever happened before.
    window = nullptr;
    if (w == nullptr)
        return;
    w->removeKeyListener (this);
    // A window that is being destroyed (its content with it) is a DocumentWindow no more, its buttons gone.
    if (auto* documentWindow = dynamic_cast<juce::DocumentWindow*> (w))
        if (auto* button = documentWindow->getCloseButton(); button != nullptr && ! button->isRegisteredForShortcut (key()))
            button->addShortcut (key());
}

void AP_Editor::componentMovedOrResized (juce::Component&, bool wasMoved, bool)
{
    // The sheen leans towards the monitor's centre: a window moved on the screen draws it anew.
    if (wasMoved)
        repaint();
}

void AP_Editor::paintOverChildren (juce::Graphics& g)
{
    if (placement == nullptr)
        placement = std::make_unique<ScreenPlacement> (*this);
    const auto bounds = getBounds();
    const juce::Point<int> c (bounds.getX() + bounds.getWidth() / 2, bounds.getY() + bounds.getHeight() / 2);
    const auto monitor = placement->getMonitorArea();
    const juce::Point<int> m (monitor.getX() + monitor.getWidth() / 2, monitor.getY() + monitor.getHeight() / 2);
    const auto screen = placement->getScreenBounds();
    const juce::Point<int> s (screen.getX() + screen.getWidth() / 2, screen.getY() + screen.getHeight() / 2);
    // p1 is the sheen's centre: the editor's centre moved by half the distance from the screen
    // bounds' centre to the monitor's. With centres at (400, 300), (500, 400) and (960, 540) it
    // lies at (630, 370). p2 adds the editor's centre as an offset, here (400, 300), which makes
    // the radius of the round gradient 500.
    const auto p1 = c.toFloat() + (m - s).toFloat() * 0.5f;
    const auto p2 = p1 + c.toFloat();

    const auto base = findColour (StyleSheet::backgroundColourId);
    // The gradient is drawn into an image once and reused until the size, the centre or the base
    // colour changes, so ordinary repaints only copy it. A window without area leaves the image
    // invalid, and nothing is drawn.
    if (sheenImage.getWidth() != getWidth() || sheenImage.getHeight() != getHeight() || p1 != sheenFrom || base != sheenBase)
    {
        sheenFrom = p1;
        sheenBase = base;
        sheenImage = {};
        if (getWidth() > 0 && getHeight() > 0)
        {
            const auto a = sheenStrength (getWidth());
            juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.05f), p1,
                                        base.withAlpha (a).withMultipliedBrightness (0.75f).withRotatedHue (0.05f), p2, true);
            // White fades out by 35 percent of the radius and the tint starts from zero at 38
            // percent, which leaves a clear ring between the two.
            sheen.addColour (0.35, juce::Colours::white.withAlpha (0.0f));
            sheen.addColour (0.38, base.withAlpha (0.0f).withRotatedHue (0.05f));
            sheenImage = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
            juce::Graphics ig (sheenImage);
            ig.setGradientFill (sheen);
            ig.fillAll();
        }
    }
    if (sheenImage.isValid())
        DirectDraw::drawImageAt (g, sheenImage, 0, 0);
}


// With "Live" on, the processor is enabled only while the mouse is held: the press sets the
// enabled parameter to 1 and mouseUp() sets it back to 0. liveGesture remembers that a gesture is
// open, so a further press before the release does not start a second one.
void AP_Editor::mouseDown (const juce::MouseEvent&)
{
    auto* internal = layout.getProcessor();
    if (internal == nullptr || internal->liveParam.getParamValue() != 1.0f || liveGesture != nullptr)
        return;
    liveGesture = &internal->enabledParam;
    internal->enabledParam.startGesture();
    internal->enabledParam.setValue (1.0f);
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    // Every gesture a press started ends, also when "Live" went off in between.
    if (auto* param = liveGesture.get())
    {
        param->endGesture();
        param->setValue (0.0f);
    }
    liveGesture = nullptr;
}
