#include "ui/SettingsWindow.h"

#include "ui/ScreenPlacement.h"
#include "shared/WindowOwnership.h"

#include <typeinfo>

namespace
{
/** Every window alive, wherever it shows: what findOpen looks through. */
juce::Array<SettingsWindow*>& allWindows()
{
    static juce::Array<SettingsWindow*> windows;
    return windows;
}

std::function<bool()>& foregroundProbe()
{
    static std::function<bool()> probe;
    return probe;
}

StyleSheet* defaultSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}
} // namespace

bool HostForeground::isForeground()
{
    if (auto& probe = foregroundProbe())
        return probe();
    return juce::Process::isForegroundProcess();
}

void HostForeground::setProbe (std::function<bool()> probe)
{
    foregroundProbe() = std::move (probe);
}

//==================================================================================================
juce::Array<SettingsWindow*> SettingsWindow::openSettingsWindows;

SettingsWindow::SettingsWindow (juce::String t, juce::Component* c, float s)
    : title (t)
    , content (c)
    , fullScale ((float) juce::Desktop::getInstance().getGlobalScaleFactor() * s)
    , scale (fullScale)
{
    jassert (content != nullptr);
    setName ("Settings Window");

    addAndMakeVisible (*content);
    content->addComponentListener (this);

    addAndMakeVisible (closeButton);
    closeButton.setButtonText ("X");
    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { delete this; };

    addAndMakeVisible (desktopButton);
    if (auto* sheet = defaultSheet())
        desktopButton.setImages (&sheet->viewIcon);
    desktopButton.onClick = [this] { placeOnDesktop(); };

    // Any amount larger than the window keeps all of it inside the screen.
    onScreen.setMinimumOnscreenAmounts (0x10000, 0x10000, 0x10000, 0x10000);
    setOpaque (false);
    setVisible (true);
    // The panel takes the keys while it is in front, so that Escape closes it; the computer keys
    // still reach the editor's keyboard through its window.
    setWantsKeyboardFocus (true);
    allWindows().add (this);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    resized();
}

SettingsWindow::~SettingsWindow()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    openSettingsWindows.removeAllInstancesOf (this);
    allWindows().removeAllInstancesOf (this);
    content->removeComponentListener (this);
    content.reset();
}

juce::Rectangle<int> SettingsWindow::wantedBounds() const
{
    return {getX(), getY(), (int) ((float) content->getWidth() * scale + 8.0f),
            (int) ((float) content->getHeight() * scale + (float) titleHeight + 8.0f)};
}

void SettingsWindow::resized()
{
    {
        // Our own placing of the content is no reason to re-centre.
        const juce::ScopedValueSetter<bool> guard (layingOut, true);
        content->setTransform (juce::AffineTransform::scale (scale));
        content->setTopLeftPosition ((int) (4.0f / scale), (int) (28.0f / scale));
    }

    const auto wanted = wantedBounds();
    if (wanted.getWidth() != getWidth() || wanted.getHeight() != getHeight())
    {
        setSize (wanted.getWidth(), wanted.getHeight()); // lays out once more
        return;
    }

    closeButton.setBounds (getWidth() - 22, 2, 20, 20);
    desktopButton.setBounds (closeButton.getX() - 22, 2, 20, 20);
    desktopButton.setVisible (!isOnDesktop());
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    if (child != content.get() || layingOut)
        return;

    if (isOnDesktop())
    {
        fitOnScreen (getBounds().withSizeKeepingCentre ((int) ((float) content->getWidth() * fullScale + 8.0f),
                                                        (int) ((float) content->getHeight() * fullScale + (float) titleHeight + 8.0f)));
        return;
    }
    const auto w = (int) ((float) content->getWidth() * scale + 8.0f);
    const auto h = (int) ((float) content->getHeight() * scale + (float) titleHeight + 4.0f);
    centreWithSize (w, h); // the layout that follows adds the last 4 pixels of height
}

void SettingsWindow::fitOnScreen (juce::Rectangle<int> wanted)
{
    const auto work = monitorAreaFor (wanted);
    scale = fullScale;
    const auto contentWidth = (float) content->getWidth(), contentHeight = (float) content->getHeight();
    if (! work.isEmpty() && contentWidth > 0.0f && contentHeight > 0.0f)
        scale = juce::jmin (scale, ((float) work.getWidth() - 8.0f) / contentWidth,
                            ((float) work.getHeight() - (float) titleHeight - 8.0f) / contentHeight);
    {
        const juce::ScopedValueSetter<bool> guard (layingOut, true);
        resized(); // at the new scale: sizes the window to it
    }
    setBounds (WindowOwnership::keptOnScreen (getBounds().withPosition (wanted.getPosition()), work));
}

void SettingsWindow::paint (juce::Graphics& g)
{
    refreshColors();

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto background = findColour (StyleSheet::backgroundColourId);

    g.setColour (background);
    g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);

    juce::ColourGradient outline (background.withMultipliedBrightness (1.35f), (float) (0.2 * w), (float) (0.2 * h),
                                  background.withMultipliedBrightness (0.75f).withRotatedHue (w / 15000.0f),
                                  (float) (0.9 * w), (float) (0.9 * h), true);
    g.setGradientFill (outline);
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);

    auto swapped = outline;
    swapped.setColour (0, outline.getColour (1));
    swapped.setColour (1, outline.getColour (0));
    g.setGradientFill (swapped);
    g.drawRoundedRectangle (0.75f, 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f), 4.0f, 1.5f);

    const auto band = findColour (StyleSheet::controlColourId);
    g.setGradientFill (juce::ColourGradient (band.withAlpha (0.6f), 0.0f, 0.0f, band.withAlpha (0.33f), 0.0f,
                                             (float) titleHeight, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, (float) titleHeight, 4.0f);

    g.setColour (findColour (StyleSheet::highlightColourId));
    g.setFont (juce::Font (15.0f));
    g.drawText (title, 0, 0, getWidth(), titleHeight, juce::Justification::centred, true);
}

void SettingsWindow::placeOnDesktop()
{
    if (isOnDesktop())
        return;
    // It stays where it stood, and belongs to the window it stood in.
    const juce::Component* opener = getTopLevelComponent();
    moveToDesktop (getScreenBounds().getPosition(), opener != this ? opener : nullptr);
}

void SettingsWindow::placeOnDesktopBeside (const juce::Component& opener)
{
    if (isOnDesktop())
        return;
    const auto* window = opener.getTopLevelComponent();
    const auto area = window->getScreenBounds();
    const auto size = juce::Rectangle<int> (getWidth(), getHeight());
    moveToDesktop (WindowOwnership::besideOpener (area, size, monitorAreaFor (area)).getPosition(), window);
}

void SettingsWindow::moveToDesktop (juce::Point<int> position, const juce::Component* opener)
{
    if (opener == this)
        opener = nullptr;
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    // At its full size: an overlay over a small effect's window may have scaled it down.
    setTransform ({});

    // A window the window manager manages, undecorated (the title band moves it and its button
    // closes it): an override-redirect window would sit where it was put, beyond the reach of the
    // manager's moving, closing and stacking. It is marked transient before it is mapped, so that
    // the manager keeps it above its opener from the start.
    setVisible (false);
    addToDesktop (0);
    // All of it on the screen: on a screen too small for its full size it is shown a little smaller.
    fitOnScreen (getBounds().withPosition (position));
    WindowOwnership::makeTransientFor (*this, opener);
    openSettingsWindows.addIfNotAlreadyThere (this);
    setVisible (true);
    toFront (true);
    resized(); // the desktop button goes
}

SettingsWindow* SettingsWindow::findOpen (const juce::String& title, const juce::AudioProcessor* owner,
                                          const juce::Component& content)
{
    for (auto* w : allWindows())
        if (w->title == title && w->owner == owner && w->content != nullptr && w->content.get() != &content
            && typeid (*w->content) == typeid (content) && w->content->getName() == content.getName())
            return w;
    return nullptr;
}

void SettingsWindow::bringForward()
{
    toFront (true);
    if (isShowing())
        grabKeyboardFocus();
}

bool SettingsWindow::keyPressed (const juce::KeyPress& key)
{
    if (! key.isKeyCode (juce::KeyPress::escapeKey))
        return false;
    // Closed from the message loop: the key is still being delivered to what is being deleted.
    juce::Component::SafePointer<SettingsWindow> self (this);
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
    return true;
}

void SettingsWindow::focusOfChildComponentChanged (FocusChangeType)
{
    globalFocusChanged (juce::Component::getCurrentlyFocusedComponent());
}

void SettingsWindow::globalFocusChanged (juce::Component* focused)
{
    // A text field of the panel keeps Return and Escape to itself unless told otherwise: Escape
    // then closes the panel from the field too (what the field does with Return it still does).
    // Told as the focus moves into the panel, and again as it moves within it.
    if (auto* field = dynamic_cast<juce::TextEditor*> (focused); field != nullptr && isParentOf (field))
        field->setEscapeAndReturnKeysConsumed (false);
}

void SettingsWindow::userTriedToCloseWindow()
{
    // The window manager's close (its menu, or a key of its own).
    delete this;
}

void SettingsWindow::closeAllSettingsWindows()
{
    // Each destructor takes its window out of the list.
    while (!openSettingsWindows.isEmpty())
        delete openSettingsWindows.getLast();
}

void SettingsWindow::closeAllOf (const juce::AudioProcessor* processor)
{
    if (processor == nullptr)
        return;
    for (int i = openSettingsWindows.size(); --i >= 0;)
        if (auto* w = openSettingsWindows[i]; w != nullptr && w->owner == processor)
            delete w;
}

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    if (e.originalComponent != this || e.y >= 30)
        return;

    placeOnDesktop();
    dragger.startDraggingComponent (this, e);
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, &onScreen);
}

void SettingsWindow::componentVisibilityChanged (juce::Component& c)
{
    if (&c != content.get() || content->isVisible())
        return;

    // The content is still inside its own setVisible: go once that has returned.
    juce::Component::SafePointer<SettingsWindow> self (this);
    juce::MessageManager::callAsync (
        [self]
        {
            if (auto* window = self.getComponent())
                if (!window->content->isVisible())
                    delete window;
        });
}

void SettingsWindow::timerCallback()
{
    if (juce::Component::getCurrentlyFocusedComponent() != nullptr && HostForeground::isForeground())
        return;
    if (isOnDesktop())
        return;

    placeOnDesktop();
    stopTimer();
}
