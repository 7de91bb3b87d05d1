#include "host/pluginManager.h"

#include "shared/ScreenAccess.h"
#include "shared/WindowOwnership.h"

#include <algorithm>
#include <utility>

//==================================================================================================
std::function<void (const juce::String&, const juce::String&)> VM_PluginFormatManager::errorBoxHook;

VM_PluginFormatManager::VM_PluginFormatManager() = default;

VM_PluginFormatManager::~VM_PluginFormatManager()
{
    // The base deletes its formats; nothing else is owned here.
}

void VM_PluginFormatManager::addHostedFormats()
{
    addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_AU && (JUCE_MAC || JUCE_IOS)
    addFormat (new juce::AudioUnitPluginFormat());
#endif
}

std::unique_ptr<juce::AudioPluginInstance>
VM_PluginFormatManager::createPluginInstance (const juce::PluginDescription& description, juce::String& errorMessage)
{
    auto rate = sharedData->getSampleRate();
    auto blockSize = sharedData->getBlockSize();
    if (!(rate > 0.0))
        rate = 44100.0;
    if (blockSize <= 0)
        blockSize = 512;

    return juce::AudioPluginFormatManager::createPluginInstance (description, rate, blockSize, errorMessage);
}

void VM_PluginFormatManager::showLoadError (const juce::String& reason)
{
    // The box is the one native window the system shows; a load on another thread (a restore)
    // must not block on the message thread for it, so it shows nothing there.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || !mm->isThisTheMessageThread())
        return;

    const auto text = getLoadErrorText (reason);
    if (errorBoxHook)
    {
        errorBoxHook ("Error", text);
        return;
    }
    // A host's restore may load plug-ins with no editor of ours open, or no display at all.
    if (! ScreenAccess::canShow ("Error box", text))
        return;
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", text);
}

//==================================================================================================
namespace
{
/** The height of the title bar a window manager draws, taken for a new window before it has one. */
constexpr int commonTitleBar = 24;

juce::Array<PluginWindow*>& openPluginWindows()
{
    static juce::Array<PluginWindow*> windows;
    return windows;
}
} // namespace

PluginWindow::PluginWindow (juce::Component* editor, juce::AudioPluginInstance* instanceToShow, bool isGenericKind,
                            const juce::Component* opener)
    : juce::DocumentWindow (
          editor->getName(),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
    , instance (instanceToShow)
    , generic (isGenericKind)
{
    // An ordinary window among the user's others: the desktop's own title bar (moved, minimised
    // and closed like any other), not kept above every other application.
    setUsingNativeTitleBar (true);
    // The window keeps the size that fits its editor: ten pixels more would stretch the editor,
    // which then draws its whole interface scaled by a fraction of a percent (slightly blurred,
    // and every image resampled on each frame).
    setContentOwned (editor, true);
    setBroughtToFrontOnMouseClick (true);

    auto& desktop = juce::Desktop::getInstance();
    juce::Rectangle<int> screen, editorArea;
    if (auto* display = desktop.getDisplays().getPrimaryDisplay())
        screen = display->userArea;
    const juce::Component* openerWindow = nullptr;
    if (opener != nullptr && opener->isShowing())
    {
        // Beside what was clicked (a slot's column), not over it, inside its screen's free area; where the
        // screen has room, over neither the rack the column stands in nor the effect windows already open.
        openerWindow = opener->getTopLevelComponent();
        const auto openerArea = opener->getScreenBounds();
        if (auto* display = desktop.getDisplays().getDisplayForRect (openerArea))
            screen = display->userArea;
        juce::Array<juce::Rectangle<int>> keepClear;
        if (auto* rack = opener->getParentComponent(); rack != nullptr && rack != openerWindow)
            keepClear.add (rack->getScreenBounds());
        // Each window with the frame its window manager draws around it (its title bar). This one has none yet: it is
        // taken as large as the open ones', or as a common title bar where none is open.
        std::optional<juce::BorderSize<int>> frame;
        for (auto* w : openPluginWindows())
            if (w != this && w->isVisible() && ! w->isMinimised())
            {
                juce::BorderSize<int> around;
                if (const auto* peer = w->getPeer())
                    if (const auto known = peer->getFrameSizeIfPresent())
                        around = *known;
                keepClear.add (around.addedTo (w->getScreenBounds()));
                if (! frame.has_value() && ! around.isEmpty())
                    frame = around;
            }
        if (! frame.has_value())
            frame = WindowOwnership::windowManagerRuns() ? juce::BorderSize<int> (commonTitleBar, 1, 1, 1) : juce::BorderSize<int>();
        auto placed = frame->subtractedFrom (WindowOwnership::besideOpener (openerArea, frame->addedTo (getBounds()),
                                                                             screen, keepClear));
        // A second window opened from the same place goes a step further down, not onto the first.
        for (int step = 0; step < cascadeSteps; ++step)
        {
            const auto taken = std::any_of (openPluginWindows().begin(), openPluginWindows().end(),
                                            [&] (PluginWindow* w) { return w != this && w->getPosition() == placed.getPosition(); });
            if (! taken)
                break;
            placed = placed.translated (0, cascadeStep);
            if (! screen.isEmpty())
                placed = placed.constrainedWithin (screen);
        }
        setTopLeftPosition (placed.getPosition());
    }
    else
    {
        // The editor the window is opened from is the frontmost window that is not an effect's.
        for (int i = desktop.getNumComponents(); --i >= 0;)
        {
            auto* c = desktop.getComponent (i);
            if (c != nullptr && c != this && c->isVisible() && dynamic_cast<PluginWindow*> (c) == nullptr
                && dynamic_cast<juce::ResizableWindow*> (c) != nullptr)
            {
                openerWindow = c;
                editorArea = c->getScreenBounds();
                if (auto* display = desktop.getDisplays().getDisplayForRect (editorArea))
                    screen = display->userArea;
                break;
            }
        }
        setTopLeftPosition (cascadePosition (editorArea, getNumOpenWindows(), getBounds(), screen));
    }
    // The window manager keeps it above the window it was opened from, before it first shows.
    WindowOwnership::makeTransientFor (*this, openerWindow);
    placedBounds = getBounds();
    setVisible (true);
    toFront (true);
    // A window manager places a window itself as it maps it, whatever place and size were set before (openbox
    // puts it in its top left corner at the size it was created with): until the window is mapped or focused,
    // every move or resize that is not its own asks for its place and size again. No clock: on a slow machine
    // the answer comes late, and a check that ran for a while could undo the user's first move. Without a
    // window manager nobody moves it: there is no answer to wait for.
    awaitingPlacement = WindowOwnership::windowManagerRuns();
}

void PluginWindow::moved()
{
    juce::DocumentWindow::moved();
    keepPlace();
}

void PluginWindow::resized()
{
    juce::DocumentWindow::resized();
    keepPlace();
}

void PluginWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    // The window is mapped: the manager has placed it by now (a reparenting manager maps a window after it
    // framed and placed it), and this is its last say.
    if (awaitingPlacement)
        settlePlace();
}

void PluginWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();
    // The manager gives a new window the focus once it has placed and mapped it, and a person's press on
    // its title bar gives it the focus before any drag: from here on every move is the user's.
    if (awaitingPlacement && isActiveWindow())
        settlePlace();
}

void PluginWindow::childBoundsChanged (juce::Component* child)
{
    // The editor resizing itself resizes the window: its own size, not the manager's placing.
    {
        const juce::ScopedValueSetter<bool> own (correctingPlace, true);
        juce::DocumentWindow::childBoundsChanged (child);
    }
    placedBounds = placedBounds.withSize (getWidth(), getHeight());
}

void PluginWindow::settlePlace()
{
    keepPlace();
    if (! awaitingPlacement)
        return;
    // What the window was last told can be older than where the manager has it: on a busy machine the
    // manager's placing may reach the window after the map. The window system itself is asked.
    const auto standing = WindowOwnership::placeOnScreen (*this);
    if (! standing.has_value() || *standing == placedBounds.getPosition()
        || (refusedAt.has_value() && *standing != *refusedAt))
    {
        awaitingPlacement = false;
        return;
    }
    // Where the manager put it: it learns where it stands and asks for its place again. It is the user's once
    // the manager has put it there, or once it is moved anywhere else (the user's first drag).
    refusedAt = *standing;
    const juce::ScopedValueSetter<bool> guard (correctingPlace, true);
    setBounds (placedBounds.withPosition (*standing));
    setBounds (placedBounds);
}

void PluginWindow::keepPlace()
{
    if (! awaitingPlacement || correctingPlace || isMinimised())
        return;
    if (refusedAt.has_value() && (getPosition() == placedBounds.getPosition() || getPosition() != *refusedAt))
    {
        awaitingPlacement = false;
        return;
    }
    if (getBounds() == placedBounds)
        return;
    // Where it stands is where it was put: a size of the manager's own there is its frame being added (the
    // title bar it draws), which the window takes.
    if (getPosition() == placedBounds.getPosition())
    {
        placedBounds = getBounds();
        return;
    }
    const juce::ScopedValueSetter<bool> guard (correctingPlace, true);
    setBounds (placedBounds);
}

juce::Point<int> PluginWindow::cascadePosition (juce::Rectangle<int> editorArea, int openWindows,
                                                juce::Rectangle<int> windowBounds, juce::Rectangle<int> screenArea)
{
    const int step = cascadeStep * (1 + juce::jmax (0, openWindows) % cascadeSteps);
    auto placed = editorArea.isEmpty() ? windowBounds.withCentre (screenArea.getCentre()) + juce::Point<int> (step, step)
                                       : windowBounds.withPosition (editorArea.getPosition() + juce::Point<int> (step, step));
    if (! screenArea.isEmpty())
        placed = placed.constrainedWithin (screenArea);
    return placed.getPosition();
}

PluginWindow::~PluginWindow()
{
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        if (instance != nullptr)
            instance->editorBeingDeleted (editor);

    openPluginWindows().removeAllInstancesOf (this);
    clearContentComponent();
}

void PluginWindow::closeButtonPressed()
{
    delete this;
}

void PluginWindow::minimisationStateChanged (bool isNowMinimised)
{
    juce::DocumentWindow::minimisationStateChanged (isNowMinimised);
    if (auto* content = getContentComponent())
        content->setVisible (!isNowMinimised);
}

PluginWindow* PluginWindow::getWindowFor (juce::AudioPluginInstance* instance, bool generic, const juce::Component* opener)
{
    if (instance == nullptr)
        return nullptr;

    auto& windows = openPluginWindows();
    for (int i = windows.size(); --i >= 0;)
    {
        auto* w = windows.getUnchecked (i);
        if (w->instance == instance && w->generic == generic)
        {
            w->toFront (true);
            return w;
        }
    }

    juce::AudioProcessorEditor* editor = nullptr;
    if (!generic && instance->hasEditor())
        editor = instance->createEditorIfNeeded();
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (*instance);

    editor->setName (instance->getName());

    auto* window = new PluginWindow (editor, instance, generic, opener);
    windows.add (window);
    return window;
}

void PluginWindow::closeCurrentlyOpenWindowsFor (juce::AudioPluginInstance* instance)
{
    auto& windows = openPluginWindows();
    for (int i = windows.size(); --i >= 0;)
        if (auto* w = windows[i]; w != nullptr && w->instance == instance)
            delete w;
}

void PluginWindow::closeAllCurrentlyOpenWindows()
{
    auto& windows = openPluginWindows();
    for (int i = windows.size(); --i >= 0;)
        delete windows[i];
}

int PluginWindow::getNumOpenWindows()
{
    return openPluginWindows().size();
}

//==================================================================================================
PluginListWindow::PluginListWindow()
    : juce::DocumentWindow (
          "Available Plugins",
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    userSettingsFolder.createDirectory();

    setContentOwned (new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPluginList,
                                                    getDeadMansPedalFile(), nullptr, true),
                     true);
    setVisible (true);
    setAlwaysOnTop (true);
    // Wide enough for every column of the list (name, format, category, manufacturer, path).
    centreWithSize (juce::jmax (getWidth() + 20, listWidth), juce::jmax (getHeight() + 20, listHeight));
    setTitleBarHeight (20);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, true);

    const auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    if (lf.isColourSpecified (10000))
        setBackgroundColour (lf.findColour (10000));
    if (lf.isColourSpecified (10005))
        setColour (juce::DocumentWindow::textColourId, lf.findColour (10005));
}

PluginListWindow::~PluginListWindow()
{
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}

juce::File PluginListWindow::getDeadMansPedalFile()
{
    return userSettingsFolder.getChildFile ("RecentlyCrashedPluginsList");
}

//==================================================================================================
PluginContainer::PluginContainer (juce::Component* contentToHold)
    : content (contentToHold)
{
    if (content != nullptr)
        addAndMakeVisible (content);
    addAndMakeVisible (resizer);
    setWantsKeyboardFocus (false);
    constrainer.setSizeLimits (300, 200, 1200, 1000);
    if (content != nullptr)
        setSize (content->getWidth() + 20, content->getHeight() + 20);
}

PluginContainer::~PluginContainer() = default;

void PluginContainer::resized()
{
    if (content != nullptr)
        content->setBounds (10, 10, getWidth() - 20, getHeight() - 20);
    resizer.setBounds (getWidth() - 20, getHeight() - 20, 20, 20);
}

void PluginContainer::paint (juce::Graphics& g)
{
    const auto hueShift = (float) getWidth() / 15000.0f;
    const auto bounds = getLocalBounds().toFloat();
    const auto fill = findColour (10001);
    const auto edge = findColour (10002);

    g.setGradientFill (juce::ColourGradient (fill, 0.0f, 0.0f,
                                             fill.withMultipliedBrightness (0.75f).withRotatedHue (hueShift),
                                             bounds.getWidth(), 0.0f, false));
    g.fillRoundedRectangle (bounds, 4.0f);

    g.setGradientFill (
        juce::ColourGradient (edge, 0.0f, 0.0f, edge.withRotatedHue (hueShift), bounds.getWidth(), 0.0f, false));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);
}
