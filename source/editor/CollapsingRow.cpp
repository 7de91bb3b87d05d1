/*
 * Lays the items of one effects chain side by side with an add button after them, and stacks
 * control switchers in a second, vertical view. In the strip, rebuildRowItems takes the items from
 * the chain, owns them and restores their state. From then on a change of an item's bounds goes
 * through childBoundsChanged, which saves the state and runs resized to close the gaps. Two flags
 * keep the strip's own work out of that path: rebuilding blocks saving, layingOut blocks the whole
 * callback. ControlsView instead keeps its containers and refills them when its reference follows
 * another chain.
 */
#include "editor/CollapsingRow.h"

#include "editor/ChainUI.h"
#include "editor/DynamicControl.h"
#include "editor/Screen.h"
#include "editor/effectRow.h"
#include "host/EffectHost.h"
#include "ui/SettingsWindow.h"

namespace
{
const juce::Colour grey{0xff808080};

juce::Array<juce::Component*> asArray (const juce::OwnedArray<juce::Component>& items)
{
    juce::Array<juce::Component*> result;
    for (auto* c : items)
        result.add (c);
    return result;
}
} // namespace

//==================================================================================================
CollapsingRowUI::CollapsingRowUI (EffectsReferencer* ref)
    : CollapsingRowUI (ref != nullptr ? ref->getEffectsHost() : nullptr)
{
    // Set once the delegated constructor has built the items; changeListenerCallback compares
    // senders against it.
    reference = ref;
}

CollapsingRowUI::CollapsingRowUI (EffectsHost* chainToShow)
{
    chain = chainToShow;
    setName ("collapsing row");

    addAndMakeVisible (addButton);
    // Under any other look and feel the cast gives null and the button stays without an icon.
    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        addButton.setImages (&style->plusIcon, nullptr, nullptr, nullptr, &style->plusIcon);
    addButton.addListener (this);
    addButton.setWantsKeyboardFocus (false);
    addButton.setTooltip ("Add\nAdd another effect to this chain");
    addButton.setColour (juce::TextButton::buttonColourId, grey);
    addButton.setColour (juce::TextButton::buttonOnColourId, grey);

    setWantsKeyboardFocus (false);
    setFocusContainerType (FocusContainerType::none);
    setMouseClickGrabsKeyboardFocus (false);
    // The bare strip lets clicks through while its children get theirs; the deep mouse listener
    // below is how mouseDrag and mouseUp hear of those.
    setInterceptsMouseClicks (false, true);
    addMouseListener (this, true);

    const juce::MessageManagerLock mml;
    rebuildRowItems();
}

CollapsingRowUI::~CollapsingRowUI()
{
    // Items going one by one (and rows refreshing as their effects go) are no user's resize.
    rebuilding = true;
    layingOut = true;
    removeMouseListener (this);
    items.clear (true);
}

//==================================================================================================
void CollapsingRowUI::setEffectsHost (EffectsHost* newChain)
{
    if (newChain == chain.get())
        return;
    chain = newChain;
    rebuildRowItems();
}

void CollapsingRowUI::copyColoursToItems()
{
    for (auto* item : items)
        copyAllExplicitColoursTo (*item);
}

void CollapsingRowUI::saveItemsState()
{
    // Writes to the chain the items came from, which after setEffectsHost is no longer the one
    // shown. With no items nothing is written, so a first build does not overwrite the state it is
    // about to restore.
    if (auto* target = stateChain.get(); target != nullptr && !items.isEmpty() && !rebuilding)
        target->saveUIState (asArray (items));
}

void CollapsingRowUI::rebuildRowItems()
{
    copyColoursToItems();
    // Without a chain the items on show stay, and stateChain still points at the chain they belong
    // to.
    auto* shown = chain.get();
    if (shown == nullptr)
        return;

    // Saving comes first: it needs the old items, the old stateChain and rebuilding still false.
    saveItemsState();
    stateChain = shown;

    // While the items are torn down and restored their bounds change one by one: none of that is
    // a user's resize to remember.
    const juce::ScopedValueSetter<bool> quiet (rebuilding, true);
    for (int i = items.size(); --i >= 0;)
        items.remove (i, true);

    // The strip owns these components from here on. Null entries are skipped, so an item's index
    // here can be lower than in the array.
    auto built = shown->getUIArray();
    for (auto* item : built)
        if (item != nullptr)
        {
            items.add (item);
            addAndMakeVisible (item);
        }

    shown->reloadUIState (asArray (items));
    // Runs after the restore, because the layout takes the items' widths as it finds them.
    resized();
}

void CollapsingRowUI::addToUIList (juce::Component* item)
{
    if (item == nullptr)
        return;
    items.add (item);
    addAndMakeVisible (item);
    resized();
}

//==================================================================================================
bool CollapsingRowUI::isWiderThanParent() const
{
    auto* parent = getParentComponent();
    return parent != nullptr && getWidth() > parent->getWidth();
}

void CollapsingRowUI::resized()
{
    // The strip needs a size from outside before it lays itself out; with no height, width or
    // items nothing moves, the add button included.
    const auto h = getHeight();
    if (h == 0 || getWidth() == 0 || items.isEmpty())
        return;

    // The setSize at the end calls resized again when the width changes. The setter puts back the
    // value it found, so the outer pass is still guarded after the inner one returns, and the
    // nesting ends once the width stays the same.
    const juce::ScopedValueSetter<bool> placing (layingOut, true);
    // A strip wider than its parent leaves 8 more pixels free at the bottom; paint shortens the
    // add button's frame by the same 8.
    const auto itemHeight = isWiderThanParent() ? h - 10 : h - 2;
    int right = 0;
    for (int i = 0; i < items.size(); ++i)
    {
        auto* item = items.getUnchecked (i);
        // Items 100, 120 and 20 wide land at x = 2, 106 and 228. The last ends at 248, so the add
        // button stands at 262 and the strip becomes 296 wide.
        const auto x = i == 0 ? 2 : right + (i == 1 ? 4 : 2);
        const auto y = i == 0 ? 2 : 0;
        item->setTopLeftPosition (x, y);
        if (item->getHeight() != itemHeight)
            item->setSize (item->getWidth(), itemHeight);
        // Read after setSize, since an item may change its own width while it is resized, as
        // ControlsContainer does.
        right = item->getRight();
    }

    addButton.setBounds (right + 14, h / 2 - 10, 20, 20);
    setSize (addButton.getRight() + 14, h);
    repaint();
}

void CollapsingRowUI::paint (juce::Graphics& g)
{
    // Repeated on every paint, so a colour set on the strip reaches its items without a rebuild.
    copyColoursToItems();
    if (!addButton.isVisible())
        return;
    const auto h = getHeight();
    g.setColour (findColour (StyleSheet::controlColourId));
    g.drawRoundedRectangle ((float) (addButton.getX() - 10), 1.0f, (float) (addButton.getWidth() + 20),
                            (float) (isWiderThanParent() ? h - 12 : h - 4), 4.0f, 1.0f);
}

//==================================================================================================
void CollapsingRowUI::buttonClicked (juce::Button* b)
{
    auto* shown = chain.get();
    if (b != &addButton || shown == nullptr)
        return;

    // The slot must exist before its row can be fetched. Only that row is appended; the other
    // items stay as they are.
    shown->addEffect();
    auto last = shown->getSlot (shown->getNumSlots() - 1);
    if (last != nullptr)
    {
        items.add (last->getEffectRowItem());
        addAndMakeVisible (items.getLast());
    }
    resized();
}

void CollapsingRowUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A strip built straight on a chain has no reference and ignores every message.
    if (reference != nullptr && source == reference.get())
        rebuildRowItems();
}

void CollapsingRowUI::childBoundsChanged (juce::Component*)
{
    // Only the items' own changes count: the layout moves them too.
    if (layingOut)
        return;
    // Each step of an item's collapse animation arrives here too, so its neighbours slide along
    // with it.
    saveItemsState();
    resized();
}

//==================================================================================================
int CollapsingRowUI::indexOfItemHolding (juce::Component* c) const
{
    // The event may come from a component deep inside an item, so the search climbs the parents.
    // Reaching the strip means no item holds it, as with the add button.
    for (auto* p = c; p != nullptr && p != this; p = p->getParentComponent())
        if (const auto index = items.indexOf (p); index >= 0)
            return index;
    return -1;
}

void CollapsingRowUI::mouseDrag (const juce::MouseEvent& e)
{
    if (e.getDistanceFromDragStart() >= dragThreshold)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void CollapsingRowUI::mouseUp (const juce::MouseEvent& e)
{
    // Compared in screen coordinates, because the event's own position is relative to the child
    // that received it.
    auto* window = getTopLevelComponent();
    if (window == nullptr || window->getScreenBounds().contains (e.getScreenPosition()))
        return;

    const auto index = indexOfItemHolding (e.eventComponent);
    if (index < 0)
        return;

    // A slot row needs no minimum distance; the other items must have been dragged at least 15
    // pixels.
    if (auto* row = dynamic_cast<EffectRowUI*> (items[index]))
    {
        row->slot->showPlugUI (row);
        return;
    }

    auto* shown = chain.get();
    if (e.getDistanceFromDragStart() < dragThreshold || shown == nullptr)
        return;
    // The index is the item's place in the strip. When the chain returns null, no window opens.
    if (auto* copy = shown->getControlComp (index))
    {
        auto* floating = new SettingsWindow ("Control", copy, 1.25f);
        // The control points into the chain of the processor whose frame it was dragged from.
        floating->setOwner (Screen::ownerFor (this));
        floating->placeOnDesktop();
        floating->toFront (true);
    }
}

//==================================================================================================
ControlsView::ControlsView (EffectsReferencer* ref)
    : reference (ref)
{
    if (ref != nullptr)
        ref->addChangeListener (this);
    refreshUI();
    lastShown = ref != nullptr ? ref->getEffectsHost() : nullptr;
    addMouseListener (this, true);
    setName ("controls view");
}

ControlsView::~ControlsView()
{
    // The reference is held weakly and may be gone before the view.
    if (auto* ref = reference.get())
        ref->removeChangeListener (this);
    removeMouseListener (this);
}

void ControlsView::refreshUI()
{
    for (auto* c : containers)
        copyAllExplicitColoursTo (*c);

    auto* ref = reference.get();
    auto* followed = ref != nullptr ? ref->getEffectsHost() : nullptr;
    // The list stays as it is when there is no chain or the same one. lastShown is a bare pointer
    // that is compared but not dereferenced.
    if (followed == nullptr || followed == lastShown)
        return;
    lastShown = followed;

    const auto names = followed->getListOfControls();
    for (int i = 0; i < names.size(); ++i)
    {
        // Containers are reused: after a change from three controls to one, the first is refilled
        // and the other two are hidden until a longer list needs them.
        if (i >= containers.size())
            addAndMakeVisible (containers.add (new ControlsContainer (followed)));
        auto* container = containers.getUnchecked (i);
        container->setControlToView (i);
        // A new container starts with a reference of its own to the chain; from here it shares the
        // view's and hears its changes.
        container->followReference (ref);
        container->setVisible (true);
        // Every container after the first starts 20 pixels high.
        if (i > 0)
            container->setSize (container->getWidth(), 20);
    }
    for (int i = names.size(); i < containers.size(); ++i)
        containers.getUnchecked (i)->setVisible (false);
    resized();
}

void ControlsView::resized()
{
    int y = 0;
    for (auto* c : containers)
    {
        // With heights 150, 20 and 20 the containers stand at y = 0, 155 and 180. A move comes
        // back through childBoundsChanged into this method, but one already in place reports
        // nothing, since JUCE sends no change for equal bounds. Hidden containers are placed too;
        // they come last and push no visible one down.
        c->setBounds (5, y, getWidth() - 10, c->getHeight());
        y = c->getBottom() + 5;
    }
}
