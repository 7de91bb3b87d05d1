#include "editor/Screen.h"

#include "editor/AP_Editor.h"
#include "editor/effectRow.h"
#include "ui/SettingsWindow.h"

namespace
{
juce::Array<Screen*>& openScreens()
{
    static juce::Array<Screen*> screens;
    return screens;
}

/** The main display's free area; empty without a display. */
juce::Rectangle<int> mainUserArea()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return {};
}
} // namespace

namespace
{
/** The scale a pop-up of that size takes to fit whole in its veil over a window. */
float fittingScale (const juce::Component& c, juce::Rectangle<int> area, bool overAWindow)
{
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    return overAWindow && w > 0.0f && h > 0.0f
               ? juce::jmin (1.0f, (float) (area.getWidth() - 16) / w, (float) (area.getHeight() - 16) / h)
               : 1.0f;
}

/** Whether a panel scaled to fit over its window would still be readable: its text no smaller than
    four fifths of what it was designed at. */
bool readableThere (const juce::Component& c, juce::Rectangle<int> area)
{
    auto scale = fittingScale (c, area, true);
    if (auto* window = dynamic_cast<const SettingsWindow*> (&c))
        scale *= window->getScale() / (float) juce::Desktop::getInstance().getGlobalScaleFactor();
    return scale >= 0.8f;
}

/** Centres a pop-up in its veil, scaled down to fit when the window it opens over (an effect's
    window) is a little smaller than the pop-up: better whole and a little small than a window of
    its own. (One that would be unreadably small there becomes a window of its own.) */
void centreIn (juce::Component& c, juce::Rectangle<int> area, bool overAWindow)
{
    c.setTransform ({});
    const auto w = (float) c.getWidth(), h = (float) c.getHeight();
    const float k = fittingScale (c, area, overAWindow);
    if (k >= 1.0f || k <= 0.1f)
    {
        c.setCentrePosition (area.getCentre());
        return;
    }
    // The transform scales about the parent's origin: place the unscaled bounds so the scaled ones are centred.
    const auto centre = area.getCentre().toFloat();
    c.setTopLeftPosition (juce::roundToInt (centre.x / k - w / 2.0f), juce::roundToInt (centre.y / k - h / 2.0f));
    c.setTransform (juce::AffineTransform::scale (k));
}
} // namespace

Screen::Screen (juce::Component* c, Callback onClose, const juce::AudioProcessor* ownerToUse)
    : content (c)
    , callback (std::move (onClose))
    , owner (ownerToUse)
{
    setName ("Screen");
    if (c == nullptr)
        return;

    // A window that later leaves for the desktop still belongs to the same processor.
    if (auto* window = dynamic_cast<SettingsWindow*> (c); window != nullptr && window->getOwner() == nullptr)
        window->setOwner (owner);

    // A panel opens once: asked again (its button is in reach once it left for the desktop), the
    // one open comes to the front.
    if (auto* window = dynamic_cast<SettingsWindow*> (c); window != nullptr && window->getContent() != nullptr)
        if (auto* open = SettingsWindow::findOpen (window->getTitle(), window->getOwner(), *window->getContent()))
        {
            delete c;
            content = nullptr;
            open->bringForward();
            closeSoon();
            return;
        }

    openScreens().add (this);
    addAndMakeVisible (c);
    c->addComponentListener (this);
    if (c->getWidth() == 0)
        c->setSize (defaultWidth, defaultHeight);

    c->setRepaintsOnMouseActivity (true);
    c->setVisible (true);
    setVisible (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);

    placeOver (findHost (owner, c->getLocalBounds()));
    if (leaveIfUnreadable())
        return;

    if (auto* panel = content.getComponent())
    {
        panel->setAlwaysOnTop (true);
        panel->toFront (true);
        // The keys go to the pop-up in front, so that Escape closes it.
        if (panel->isShowing() && panel->getWantsKeyboardFocus())
            panel->grabKeyboardFocus();
    }
    resized();
}

Screen::~Screen()
{
    openScreens().removeFirstMatchingValue (this);
    if (auto* h = host.getComponent())
    {
        h->removeComponentListener (this);
        h->removeKeyListener (this);
        h->removeChildComponent (this);
    }
    if (auto* c = content.getComponent())
    {
        c->removeComponentListener (this);
        callCloseCallback();
        content = nullptr;
        delete c;
    }
}

juce::Array<Screen*> Screen::getOpenScreens() { return openScreens(); }

juce::Component* Screen::findHost (const juce::AudioProcessor* owner, juce::Rectangle<int> panelSize)
{
    const auto fits = [panelSize] (juce::Component* c)
    { return c != nullptr && c->isShowing() && c->getWidth() >= panelSize.getWidth() && c->getHeight() >= panelSize.getHeight(); };

    // The editor of the processor the pop-up belongs to hosts it even when smaller than the panel
    // (an effect's window): the panel is scaled to fit rather than left as a window of its own.
    if (owner != nullptr)
        if (auto* editor = const_cast<juce::AudioProcessor*> (owner)->getActiveEditor();
            editor != nullptr && editor->isShowing() && editor->getWidth() >= 100 && editor->getHeight() >= 100)
            return editor;

    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* c = desktop.getComponent (i);
        if (c == nullptr || ! c->isShowing() || dynamic_cast<Screen*> (c) != nullptr
            || dynamic_cast<SettingsWindow*> (c) != nullptr)
            continue;
        if (auto* window = dynamic_cast<juce::ResizableWindow*> (c))
            c = window->getContentComponent();
        else if (dynamic_cast<juce::AudioProcessorEditor*> (c) == nullptr)
            continue;
        return fits (c) ? c : nullptr;
    }
    return nullptr;
}

void Screen::placeOver (juce::Component* newHost)
{
    if (auto* old = host.getComponent())
    {
        old->removeComponentListener (this);
        old->removeKeyListener (this);
        old->removeChildComponent (this);
    }
    host = newHost;
    auto* c = content.getComponent();

    if (newHost != nullptr)
    {
        if (isOnDesktop())
            removeFromDesktop();
        newHost->addAndMakeVisible (this);
        newHost->addComponentListener (this);
        newHost->addKeyListener (this);
        setBounds (newHost->getLocalBounds());
    }
    else
    {
        auto area = mainUserArea();
        if (area.isEmpty())
            area = {0, 0, defaultWidth, defaultHeight};
        // A window that is not opaque shows black where it does not paint unless a compositor
        // blends it: without one the veil is left out and the window is just the panel.
        if (c != nullptr && ! juce::Desktop::canUseSemiTransparentWindows())
            area = c->getLocalBounds().withCentre (area.getCentre());
        setBounds (area);
        if (! isOnDesktop())
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }
    toFront (false);
    if (c != nullptr)
        centreIn (*c, getLocalBounds(), host != nullptr);
}

void Screen::showIn (juce::Component* origin)
{
    if (origin == nullptr || content == nullptr)
        return;
    auto* top = origin->getTopLevelComponent();
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (top); window != nullptr && window->getContentComponent() != nullptr)
        top = window->getContentComponent();
    if (top != nullptr && top != this && top->isShowing() && top->getWidth() >= content->getWidth()
        && top->getHeight() >= content->getHeight())
        placeOver (top);
}

bool Screen::leaveIfUnreadable()
{
    auto* window = dynamic_cast<SettingsWindow*> (content.getComponent());
    auto* h = host.getComponent();
    if (window == nullptr || h == nullptr || readableThere (*window, h->getLocalBounds()))
        return false;
    // Too small to read over a small window (an effect's): a window of its own beside it, at its own
    // size. The panel leaving closes this overlay.
    window->placeOnDesktopBeside (*h);
    window->bringForward();
    return true;
}

void Screen::closeAll()
{
    // Each destructor takes its Screen out of the list.
    while (! openScreens().isEmpty())
        delete openScreens().getLast();
}

void Screen::closeAllOf (const juce::AudioProcessor* processor)
{
    if (processor == nullptr)
        return;
    // A destructor may close further pop-ups: look for the next match afresh each time.
    for (;;)
    {
        Screen* found = nullptr;
        for (auto* s : openScreens())
            if (s->owner == processor)
                found = s;
        if (found == nullptr)
            break;
        delete found;
    }
    SettingsWindow::closeAllOf (processor);
}

const juce::AudioProcessor* Screen::ownerFor (const juce::Component* origin)
{
    for (auto* c = origin; c != nullptr; c = c->getParentComponent())
    {
        if (auto* window = dynamic_cast<const SettingsWindow*> (c); window != nullptr && window->getOwner() != nullptr)
            return window->getOwner();
        if (auto* screen = dynamic_cast<const Screen*> (c); screen != nullptr && screen->owner != nullptr)
            return screen->owner;
        // A slot's row shows its effect's own interface inside the frame of the processor that
        // holds the chain: what that interface opens belongs to the effect.
        if (auto* row = dynamic_cast<const EffectRowUI*> (c); row != nullptr && row->getEditorProcessor() != nullptr)
            return row->getEditorProcessor();
        if (auto* frame = dynamic_cast<const AP_Layout*> (c))
            return frame->processor;
        if (auto* editor = dynamic_cast<const juce::AudioProcessorEditor*> (c))
            return editor->getAudioProcessor();
    }
    return nullptr;
}

void Screen::callCloseCallback()
{
    if (auto cb = std::exchange (callback, nullptr))
        cb (content.getComponent());
}

void Screen::forgetContent()
{
    if (auto* c = content.getComponent())
        c->removeComponentListener (this);
    content = nullptr;
}

void Screen::closeSoon()
{
    if (closing)
        return;
    closing = true;
    juce::Component::SafePointer<Screen> self (this);
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        closeSoon();
}

bool Screen::keyPressed (const juce::KeyPress& key)
{
    if (! key.isKeyCode (juce::KeyPress::escapeKey))
        return false;
    closeSoon();
    return true;
}

bool Screen::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (! key.isKeyCode (juce::KeyPress::escapeKey) || closing)
        return false;
    // Only the front-most pop-up over this editor: the newest one still open.
    for (int i = openScreens().size(); --i >= 0;)
        if (auto* s = openScreens().getUnchecked (i); s->host == host && ! s->closing)
        {
            if (s != this)
                return false;
            break;
        }
    closeSoon();
    return true;
}

void Screen::childrenChanged()
{
    auto* c = content.getComponent();
    if (c != nullptr && c->getParentComponent() != this)
    {
        // Whoever took the panel owns it now.
        callCloseCallback();
        forgetContent();
        closeSoon();
    }
}

void Screen::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content.getComponent() && ! c.isVisible())
        closeSoon();
}

void Screen::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    if (&c == host.getComponent() && wasResized)
        setBounds (c.getLocalBounds());
}

void Screen::componentBeingDeleted (juce::Component& c)
{
    if (&c == host.getComponent())
    {
        // The editor goes: its pop-ups go with it.
        c.removeComponentListener (this);
        c.removeKeyListener (this);
        host = nullptr;
        closeSoon();
        return;
    }
    if (&c != content.getComponent())
        return;
    callCloseCallback();
    forgetContent();
    closeSoon();
}

void Screen::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha (0.7f)); }

void Screen::resized()
{
    if (auto* c = content.getComponent())
        centreIn (*c, getLocalBounds(), host != nullptr);
    repaint();
}
