/*
 * Switches a scrolling row of chain items to the chain of the focused processor. A timer calls
 * timerCallback, which notes that chain in followedChain and passes it to setEffectsHost; that
 * call refuses while the lock button is on, and otherwise hands the chain to the collapsing row
 * and changes the component's ID. Both constructors set followedChain before setUp starts the
 * timer, so that the chain given at construction is not taken for a new one.
 */
#include "editor/PadDetailsRow.h"

#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "shared/globals.h"

namespace
{
const juce::Colour grey{0xff808080};
} // namespace

PadDetailsRow::PadDetailsRow (EffectsReferencer* ref)
    : DynamicControl ("details row")
    , reference (ref)
    , collapsingRow (ref)
{
    followedChain = ref != nullptr ? ref->getEffectsHost() : nullptr;
    setUp();
    // Comes after setUp, which would otherwise overwrite this with its fixed ID.
    if (reference != nullptr)
        setIdFrom (reference->name.toString());
}

PadDetailsRow::PadDetailsRow (EffectsHost* chain)
    : DynamicControl ("details row")
    , collapsingRow (chain)
{
    followedChain = chain;
    setUp();
}

void PadDetailsRow::setUp()
{
    setName ("details row ");
    setComponentID ("Control" + juce::String (8));

    // The row is dragged by a press on itself, yet its lock button, its scroll bar and the items of
    // its chain stay clickable.
    setInterceptsMouseClicks (true, true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    addAndMakeVisible (lockButton);
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        unlockedImage = style->lockIcon.createCopy();
        // Recolours a copy, since the original icon belongs to the look-and-feel and still serves
        // as the button's locked image.
        if (auto* path = dynamic_cast<juce::DrawablePath*> (unlockedImage.get()))
        {
            path->setStrokeFill (grey);
            path->setFill (juce::Colours::transparentBlack);
        }
        lockButton.setImages (unlockedImage.get(), nullptr, nullptr, nullptr, &style->lockIcon);
    }
    lockButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::black);
    lockButton.setWantsKeyboardFocus (false);
    lockButton.setClickingTogglesState (true);
    lockButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    lockButton.addListener (this);
    lockButton.setTooltip ("Lock\nDon't change focus, continue viewing this item");
    lockButton.setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);

    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    addKeyListener (this);

    viewport.setWantsKeyboardFocus (false);
    {
        const juce::MessageManagerLock mml;
        addAndMakeVisible (viewport);
        // False leaves ownership with this class: the collapsing row is a member and must not be
        // deleted by the viewport.
        viewport.setViewedComponent (&collapsingRow, false);
        viewport.setScrollBarsShown (false, true);
    }

    setSize (400, 120);
    focusCheck.start (focusCheckMs);
}

PadDetailsRow::~PadDetailsRow()
{
    // Stopped first so that no check runs on a half-destroyed row. The collapsing row, declared
    // after the viewport, is destroyed before it and so is taken out of it here.
    focusCheck.stop();
    viewport.setViewedComponent (nullptr, false);
}

void PadDetailsRow::setIdFrom (const juce::String& name)
{
    setComponentID ("PadDetailsRow" + identifierCharactersOf (name));
}

EffectsHost* PadDetailsRow::getEffectsHost()
{
    return reference != nullptr ? reference->getEffectsHost() : nullptr;
}

// Acts once per change of chain: one equal to the last noted is ignored, and having no focused
// processor leaves the last chain on view.
void PadDetailsRow::timerCallback()
{
    auto* focused = sharedData->focusedInstance.get();
    if (focused == nullptr)
        return;
    auto* chain = focused->getEffectsHost();
    if (chain == nullptr || chain == followedChain.get())
        return;
    followedChain = chain;
    setEffectsHost (chain);
}

void PadDetailsRow::setEffectsHost (EffectsHost* chain)
{
    if (chain == nullptr || lockButton.getToggleState())
        return;
    if (reference == nullptr)
        reference = new EffectsReferencer();
    if (collapsingRow.getEffectsHost() != chain)
        collapsingRow.setEffectsHost (chain);
    viewport.setViewedComponent (&collapsingRow, false);
    viewport.setScrollBarsShown (false, true);
    setIdFrom (chain->getName());
    resized();
}

void PadDetailsRow::buttonClicked (juce::Button* b)
{
    if (b == &lockButton && reference != nullptr)
        reference->locked = lockButton.getToggleState();
}

void PadDetailsRow::itemDropped (const SourceDetails& details)
{
    // isInterestedInDragSource accepts everything, so this lookup does the filtering: a
    // description that names no known plug-in loads nothing.
    auto found = sharedData->knownPluginList.getTypeForIdentifierString (details.description.toString());
    if (found == nullptr)
        return;
    if (auto* chain = followedChain.get())
        chain->loadEffect (std::move (found));
}

void PadDetailsRow::mouseDown (const juce::MouseEvent&)
{
    toFront (false);
}

void PadDetailsRow::mouseDrag (const juce::MouseEvent& e)
{
    // Drags that start on the lock button, the scroll bar or a chain item are not the row's own.
    if (e.eventComponent != this && e.eventComponent != &collapsingRow)
        return;
    // A drag of 20 pixels does nothing and 21 starts it; the second test keeps later mouse moves
    // from starting another.
    if (e.getDistanceFromDragStart() <= dragThreshold || isDragAndDropActive())
        return;
    startDragging ("component", this, juce::ScaledImage (createComponentSnapshot (getLocalBounds())), true);
}

void PadDetailsRow::resized()
{
    DynamicControl::resized();
    resizeCorner.setVisible (false);
    const auto w = getWidth(), h = getHeight();
    // At 400 x 120 the lock button ends at 20, the viewport spans 22 to 399 and the collapsing row
    // is 377 - 12 = 365 wide.
    viewport.setBounds (22, 2, w - 23, h - 3);
    lockButton.setBounds (2, 4, 18, 18);
    collapsingRow.setBounds (11, 0, viewport.getWidth() - 12, viewport.getHeight());
}

void PadDetailsRow::paint (juce::Graphics& g)
{
    refreshColors();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto hue = w / 15000.0f;
    const auto fill = findColour (StyleSheet::surfaceColourId);
    const auto edge = findColour (StyleSheet::edgeColourId);
    g.setGradientFill (juce::ColourGradient (fill, 0.0f, 0.0f, fill.withMultipliedBrightness (0.75f).withRotatedHue (hue), w,
                                             0.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setGradientFill (juce::ColourGradient (edge, 0.0f, 0.0f, edge.withRotatedHue (hue), w, 0.0f, false));
    g.drawRoundedRectangle (0.0f, 0.0f, w, h, 4.0f, 1.0f);
}
