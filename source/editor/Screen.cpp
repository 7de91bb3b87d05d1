#include "editor/Screen.h"

Screen::Screen (juce::Component* c, Callback cb)
    : content (c),
      callback (std::move (cb))
{
    setName ("Screen");
    if (c != nullptr)
    {
        addAndMakeVisible (c);
        c->addComponentListener (this);
    }
}

Screen::~Screen()
{
    if (auto* c = content.getComponent())
    {
        c->removeComponentListener (this);
        if (callback)
            callback (c);
        delete c;
    }
}

void Screen::showIn (juce::Component* host)
{
    if (host == nullptr)
    {
        closeSoon();
        return;
    }
    host->addAndMakeVisible (this);
    setBounds (host->getLocalBounds());
    toFront (true);
}

void Screen::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha (0.4f)); }

void Screen::resized()
{
    if (auto* c = content.getComponent())
        c->setCentrePosition (getLocalBounds().getCentre());
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        closeSoon();
}

void Screen::componentBeingDeleted (juce::Component& c)
{
    c.removeComponentListener (this);
    if (callback)
        callback (&c);
    callback = nullptr;
    content = nullptr;
    closeSoon();
}

void Screen::componentParentHierarchyChanged (juce::Component& c)
{
    if (c.getParentComponent() == this)
        return;
    c.removeComponentListener (this);
    content = nullptr;
    closeSoon();
}

void Screen::closeSoon()
{
    // Never deleted from inside its panel's destructor or its own mouse handler.
    juce::Component::SafePointer<Screen> self (this);
    juce::MessageManager::callAsync ([self] { delete self.getComponent(); });
}
