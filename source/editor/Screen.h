#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The overlay that shows one pop-up panel above an editor: it covers the top-level component of
    the place it is opened from with a dimmed backdrop and the panel centred on it, and takes charge
    of the panel. A press on the backdrop closes both; when the panel deletes itself (a window's
    close button) or moves onto the desktop, the overlay goes too. The callback, when given, hears of the panel as it closes. */
class Screen : public juce::Component, private juce::ComponentListener
{
public:
    using Callback = std::function<void (juce::Component*)>;

    /** Takes ownership of content; callers create it on the heap and keep no pointer. */
    Screen (juce::Component* content, Callback callback);
    ~Screen() override;

    /** Covers host (a top-level component) and shows the panel; without a host the overlay goes
        at once with its panel. */
    void showIn (juce::Component* host);

    juce::Component* getContent() const noexcept { return content.getComponent(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void componentBeingDeleted (juce::Component& c) override;
    /** A window that moved onto the desktop takes care of itself: the overlay lets it go. */
    void componentParentHierarchyChanged (juce::Component& c) override;
    void closeSoon();

    juce::Component::SafePointer<juce::Component> content;
    Callback callback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
