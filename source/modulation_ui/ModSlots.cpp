/*
 * Carries out what the modulation panels share: finding, retyping and removing modulators, drawing
 * a slot's face, paging a row of selectors and linking knobs to a modulator. The list of
 * modulators belongs to the processor, so searches and copies of it here run under its lock, and a
 * modulator's index doubles as the slot of its depth on each parameter. Paging works on numbers
 * the row keeps: the buttons or FocusPager change the first visible selector, then
 * layOutPageButtons turns it into positions. A link starts with linkClicked, which names a target
 * in the window's link state, and ends in handleLinkPress, which sets the depth through linkTo.
 */
#include "modulation_ui/ModSlots.h"

#include "editor/AP_Editor.h"
#include "host/InternalPlugin.h"
#include "ui/Style.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"

namespace ModSlots
{
bool isTyped (const AutoMod& m) { return m.type.load() != AutoMod::BLANK; }

bool isActive (const AutoMod& m) { return m.enabled.load() && isTyped (m); }

AutoMod::Ptr fetch (InternalPlugin& processor, int index) { return processor.getMod (index); }

// Searches by object identity, not by type or content. The lock covers the whole scan but is
// released on return, so the index holds only until the list next changes.
int indexOf (InternalPlugin& processor, const AutoMod* m)
{
    if (m == nullptr)
        return -1;
    const juce::ScopedLock sl (processor.modulators.getLock());
    for (int i = 0; i < processor.modulators.size(); ++i)
        if (processor.modulators.getObjectPointerUnchecked (i) == m)
            return i;
    return -1;
}

// The copy holds a reference to each modulator, so one that leaves the processor's list meanwhile
// stays alive as long as the copy does.
juce::ReferenceCountedArray<AutoMod> snapshot (InternalPlugin& processor)
{
    juce::ReferenceCountedArray<AutoMod> copy;
    const juce::ScopedLock sl (processor.modulators.getLock());
    copy.ensureStorageAllocated (processor.modulators.size());
    for (auto* m : processor.modulators)
        copy.add (m);
    return copy;
}

// Walks a snapshot because setMod changes the live list during the loop. The snapshot also keeps
// each replaced object alive until this function returns.
bool replaceRetyped (InternalPlugin& processor)
{
    bool replaced = false;
    const auto mods = snapshot (processor);
    for (int i = 0; i < mods.size(); ++i)
        if (auto* m = mods.getObjectPointerUnchecked (i); m != nullptr && m->changed.load())
        {
            // setMod builds the new object before it takes the lock, and only swaps it in there.
            processor.setMod (i, m->type.load());
            replaced = true;
        }
    return replaced;
}

int addBlank (InternalPlugin& processor)
{
    auto added = processor.addMod (AutoMod::BLANK);
    // Looks the new object up instead of assuming it is last. A null result gives -1 here and so
    // takes the fallback.
    const int index = indexOf (processor, added.get());
    return index >= 0 ? index : processor.getNumMods() - 1;
}

// The two counting functions are called at each click, so the handlers follow later changes in
// size or number. "+" does not lay the row out itself; that is left to the added callback.
void wirePageButtons (juce::Component& row, juce::Button& next, juce::Button& prev, juce::Button& add,
                      int& firstVisible, std::function<int()> slotsShown, std::function<int()> slotsThere,
                      InternalPlugin* processor, std::function<void (int)> added)
{
    // The buttons are the row's children: the row and firstVisible outlive their callbacks.
    next.onClick = [&row, &firstVisible, slotsShown, slotsThere]
    {
        // With 4 of 6 selectors shown, firstVisible can go from 0 to 1 to 2; there 2 + 4 < 6 fails
        // and the page stays full.
        if (firstVisible + slotsShown() < slotsThere())
            ++firstVisible;
        row.resized();
    };
    prev.onClick = [&row, &firstVisible]
    {
        if (firstVisible > 0)
            --firstVisible;
        row.resized();
    };
    add.onClick = [processor, added]
    {
        if (processor != nullptr)
            added (addBlank (*processor));
    };
}

juce::PopupMenu buildTypeMenu()
{
    struct Item
    {
        int type;
        const char* text;
        const char* title;
        int icon;
    };
    // The first number is the menu result that myMenuCallback casts to MOD_TYPE, so it must agree
    // with that enum. The order of the rows sets only the order in the menu.
    static constexpr Item items[] = {
        {1, "LFO", "LFO Mod", 84},   {3, "ADSR", "ADSR Mod", 81}, {4, "Step Seq", "Step Mod", 89},
        {6, "Curve", "Curve Mod", 90}, {5, "Meta", "Meta Mod", 0}, {2, "Env Follower", "Envelope Mod", 90},
    };

    juce::PopupMenu menu;
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    juce::DrawablePath none;
    for (const auto& item : items)
    {
        auto* icon = sheet != nullptr ? sheet->getIcon (item.icon) : nullptr;
        menu.addCustomItem (item.type, std::make_unique<CustomMenuItem> (icon != nullptr ? icon : &none, item.text, 0),
                            nullptr, item.title);
    }
    return menu;
}

// A blank modulator counts as inactive, so this sets its enabled flag even if it was set already;
// it becomes active once it gets a type.
void toggleFromCorner (AutoMod& m) { m.enabled = ! isActive (m); }

// An active modulator is left alone, so it has to be switched off first. From there one call
// blanks it and a second removes it.
void clearOrRemove (InternalPlugin& processor, int index)
{
    auto m = fetch (processor, index);
    if (m == nullptr || isActive (*m))
        return;
    if (isTyped (*m))
        processor.setMod (index, AutoMod::BLANK);
    else
        processor.removeMod (index);
}

void openAutomation (juce::Component& from, int index)
{
    // indexOf gives -1 for a modulator that has left the list, and that must not reach the
    // processor.
    if (index < 0)
        return;
    if (auto* layout = from.findParentComponentOfClass<AP_Layout>())
        if (auto* processor = layout->getProcessor())
            processor->showAutomation (nullptr, index);
}

juce::Path makeLiveLine (const juce::Array<float>& values, int first)
{
    juce::Path p;
    // These two lone points draw nothing but stretch the bounds to -1 to 1. Without them paintFace
    // would scale a faint signal up to the full height of its area.
    p.startNewSubPath (0.0f, 1.0f);
    p.startNewSubPath (0.0f, -1.0f);
    if (first >= values.size())
        return p;
    // Values are negated because y grows downwards: 0.5 lands at -0.5, above the middle.
    p.startNewSubPath (0.0f, -values.getUnchecked (first));
    for (int i = first + 1; i < values.size(); ++i)
        p.lineTo ((float) (i - first), -values.getUnchecked (i));
    return p;
}

// For w = 100, clearLeft = 22 and clearRight = 44, a 30 px label centred would span 35 to 65 and
// pass the limit of 56, so it is centred in the 34 px between the buttons. A 40 px label does not
// fit there either and moves to the line below.
juce::Rectangle<int> faceLabelArea (int w, const juce::String& label, const juce::Font& font, int clearLeft,
                                    int clearRight)
{
    const int top = 4, height = 12, underButtons = 22;
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (label));
    const int centredLeft = (w - textWidth) / 2;
    if (centredLeft >= clearLeft && centredLeft + textWidth <= w - clearRight)
        return {0, top, w, height};
    if (textWidth <= w - clearLeft - clearRight)
        return {clearLeft, top, w - clearLeft - clearRight, height};
    return {0, underButtons, w, height};
}

void paintFace (juce::Graphics& g, int w, int h, AutoMod& m, bool highlighted, bool liveLine,
                juce::Drawable* blankIcon, int clearLeft, int clearRight)
{
    if (h < 15 || w < 40)
        return;

    const bool active = isActive (m);
    auto body = highlighted ? m.colour.withBrightness (0.4f).withSaturation (0.6f)
                            : m.colour.withBrightness (0.2f).withSaturation (0.3f);
    if (! active)
        body = body.withMultipliedSaturation (0.6f).withMultipliedBrightness (0.6f);

    g.setColour (body);
    g.fillRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 4.0f);

    // Read once, so that the blank icon and the label describe the same type.
    const int type = (int) m.type.load();
    if (blankIcon != nullptr && type == AutoMod::BLANK)
        blankIcon->drawWithin (g, juce::Rectangle<float> ((float) (w / 2 - 10), (float) (h / 2 - 10), 20.0f, 20.0f),
                               juce::RectanglePlacement::centred, 0.8f);

    auto text = body.withLightness (0.6f);
    if (! active)
        text = text.withAlpha (0.5f);

    g.setColour (text);
    const juce::Font font (14.0f);
    const auto label = AutoMod::getTypeLabel (type);
    g.setFont (font);
    g.drawText (label, faceLabelArea (w, label, font, clearLeft, clearRight), juce::Justification::centred, true);

    if (! liveLine)
        return;

    auto line = makeLiveLine (m.getLatestData(), 0);
    const auto bounds = line.getBounds();
    // No values or a single one give a path of zero width, which cannot be scaled to fit.
    if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
    {
        // Width and height scale independently. A 100 by 100 face gets its line from x 4 to 96 and
        // y 44 to 86.
        line.applyTransform (line.getTransformToScaleToFit (
            juce::Rectangle<float> (4.0f, (float) (h / 2 - 6), (float) (w - 8), (float) (h / 2 - 8)), false));
        g.setColour (m.colour);
        g.strokePath (line, juce::PathStrokeType (1.33f));
    }
}

// Appends to out without clearing it, so the caller must empty it before a fresh reading.
void readFace (AutoMod& m, bool highlighted, bool liveLine, std::vector<float>& out)
{
    // The colour goes out as two 16-bit halves because a float cannot hold every 32-bit integer
    // exactly, and a slight colour change could be rounded away. For example, 0xff336699 becomes
    // 65331 and 26265.
    const auto argb = m.colour.getARGB();
    out.insert (out.end(), {highlighted ? 1.0f : 0.0f, isActive (m) ? 1.0f : 0.0f, (float) (int) m.type.load(),
                            (float) (argb >> 16), (float) (argb & 0xffffu)});
    if (! liveLine)
        return;
    m.appendLatestData (out);
}

// Without the style sheet or the icon the result is an empty drawable, not null, so callers can
// dereference it. The colour is ignored when thickness is 0 or less.
std::unique_ptr<juce::DrawablePath> iconImage (int n, juce::Colour colour, float thickness)
{
    auto image = std::make_unique<juce::DrawablePath>();
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    auto* icon = sheet != nullptr ? sheet->getIcon (n) : nullptr;
    if (icon == nullptr)
        return image;
    image->setPath (icon->getPath());
    if (thickness <= 0.0f)
    {
        image->setFill (icon->getFill());
        image->setStrokeFill (icon->getStrokeFill());
        image->setStrokeType (icon->getStrokeType());
        return image;
    }
    image->setFill (juce::Colours::transparentBlack);
    image->setStrokeFill (colour);
    image->setStrokeType (juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    return image;
}

void setButtonImages (juce::DrawableButton& b, const juce::Drawable& normal, const juce::Drawable& on)
{
    b.setImages (&normal, nullptr, nullptr, nullptr, &on);
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
}

void fadeOut (juce::Component& c) { juce::Desktop::getInstance().getAnimator().fadeOut (&c, 500); }

// The fade is cancelled first, since a running one would go on changing the component. Alpha is
// then restored because a fade leads to 0.
void showNow (juce::Component& c, bool shown)
{
    juce::Desktop::getInstance().getAnimator().cancelAnimation (&c, false);
    c.setVisible (shown);
    c.setAlpha (1.0f);
}

// Exactly one of ">" and "+" is visible afterwards. "+" is only shown or hidden here; its bounds
// are the caller's to set.
Page layOutPageButtons (int count, int perPage, int firstVisible, Page page, juce::Button& prev,
                        juce::Rectangle<int> prevBounds, float prevAdvance, juce::Button& next,
                        juce::Rectangle<int> nextBounds, juce::Button& add)
{
    // Spreads a button's width over the page: with 5 per page, the 22 px for "+" take 4.4 px from
    // each selector's pitch.
    const float share = 1.0f / (float) juce::jmax (1, perPage);
    if (count <= perPage)
    {
        prev.setVisible (false);
        next.setVisible (false);
        add.setVisible (true);
        page.pitch -= 22.0f * share;
        return page;
    }

    prev.setVisible (firstVisible != 0);
    if (prev.isVisible())
    {
        prev.setBounds (prevBounds);
        page.x0 += prevAdvance;
        page.pitch -= prevAdvance * share;
    }
    next.setVisible (firstVisible + perPage < count);
    add.setVisible (! next.isVisible());
    if (next.isVisible())
    {
        // The page ends where ">" begins: its last selector is never drawn under the button.
        next.setBounds (nextBounds);
        // Replaces the pitch worked out so far. With x0 = 22, ">" at 380 and 4 per page it is
        // 89.5.
        page.pitch = ((float) nextBounds.getX() - page.x0) / (float) juce::jmax (1, perPage);
    }
    else
    {
        page.pitch -= 22.0f * share;
    }
    return page;
}

void FocusPager::follow (int focused, int count, int perPage, int& firstVisible)
{
    perPage = juce::jmax (1, perPage);
    // perPage is at least 1 and the remembered value starts at -1, so the first call always gets
    // past this test.
    if (focused == lastFocused && count == lastCount && perPage == lastPerPage)
        return;
    lastFocused = focused;
    lastCount = count;
    lastPerPage = perPage;

    // A focus outside the list, such as -1 for none, does not move the page; only the limit below
    // applies.
    if (juce::isPositiveAndBelow (focused, count))
    {
        if (focused < firstVisible)
            firstVisible = focused;
        else if (focused >= firstVisible + perPage)
            firstVisible = focused - perPage + 1;
    }
    // Matters when selectors vanish: with 5 left, 4 per page and firstVisible at 3, the page moves
    // back to 1.
    firstVisible = juce::jlimit (0, juce::jmax (0, count - perPage), firstVisible);
}

bool modifierHeld()
{
    // Asks for the present key state, not that of the last event. The mask drops the mouse button
    // flags, which would otherwise count during a press.
    return (juce::ModifierKeys::getCurrentModifiersRealtime().getRawFlags() & 0x0F) != 0;
}
} // namespace ModSlots

// The reference held by mod keeps the modulator alive until the menu answers. Results are limited
// to 0 to 7 before the cast, so 9 would become 7.
void myMenuCallback (int result, juce::ReferenceCountedObjectPtr<AutoMod> mod)
{
    if (result == -1 || mod == nullptr)
        return;
    mod->setType ((AutoMod::MOD_TYPE) juce::jlimit (0, 7, result));
}

//==================================================================================================
namespace
{
/** The press a link click last acted on: when two panels show the link target, both views hear the
    same press, and the depth must change once. */
struct LinkedPress
{
    juce::Time time;
    const MidiParam* param = nullptr;
    const AutoMod* mod = nullptr;
};
// One record for all views in the process. Its pointers are only compared, never followed.
LinkedPress lastLinkedPress;
} // namespace

LinkableModView::LinkableModView() = default;

LinkState& LinkableModView::link() const
{
    return shared->linkStateFor (&const_cast<LinkableModView*> (this)->getLinkButton());
}

bool LinkableModView::isLinkTarget() const
{
    return mod != nullptr && link().linkTarget.get() == mod.get();
}

void LinkableModView::linkClicked()
{
    const bool on = getLinkButton().getToggleState();
    auto& state = link();
    state.linkMode = on;
    if (mod != nullptr)
        state.linkColour = mod->colour;
    // Switching off clears the target only if it is still this view's modulator, so a target set
    // by another view survives.
    if (on)
        state.linkTarget = mod.get();
    else if (isLinkTarget())
        state.linkTarget = nullptr;
    updateButtonVisibility();
}

// A press that is not on a knob of this window leaves link mode on, so the user can still pick
// one.
void LinkableModView::handleLinkPress (const juce::MouseEvent& e)
{
    if (! link().linkMode || ! isLinkTarget())
        return;

    auto* slider = dynamic_cast<VM_Slider*> (e.originalComponent);
    // A knob of another instance's window is that instance's to drag.
    if (slider == nullptr || MySharedData::instanceOf (slider) != MySharedData::instanceOf (&getLinkButton()))
        return;

    const bool held = (e.mods.getRawFlags() & 0x0F) != 0 || ModSlots::modifierHeld();
    auto* param = slider->getMidiParam();

    // With a modifier held, link mode stays on and a second view of the same target gets here too.
    // Toggling again would take the depth from 0 to 1 and straight back.
    const bool samePress = lastLinkedPress.time == e.eventTime && lastLinkedPress.param == param
                           && lastLinkedPress.mod == mod.get();
    if (! samePress)
    {
        lastLinkedPress = {e.eventTime, param, mod.get()};
        linkTo (param, held);
    }

    if (held)
        return;

    // The link state is cleared before the button changes, because the synchronous notification
    // runs its click handlers at once and they must find link mode already over.
    link().linkMode = false;
    link().linkTarget = nullptr;
    getLinkButton().setToggleState (false, juce::sendNotificationSync);
    getLinkButton().repaint();
    updateButtonVisibility();
}

void LinkableModView::linkFocusedModTo (MidiParam* param) { linkTo (param, ModSlots::modifierHeld()); }

void LinkableModView::linkTo (MidiParam* param, bool toggle)
{
    if (param == nullptr || param->getParam() == nullptr)
        return;
    auto* processor = getPanelProcessor();
    if (processor == nullptr)
        return;
    // The position in the processor's list selects the depth to set; a modulator no longer listed
    // has none, so nothing is changed.
    const int index = ModSlots::indexOf (*processor, mod.get());
    if (index < 0)
        return;

    auto* value = param->getParam();
    // Toggling turns any depth other than 0 off, so 0.3 becomes 0 and the next toggle gives 1.
    // Without it, 0.3 is overwritten with 1.
    if (toggle)
        value->setModScalar (index, value->getModScalar (index) == 0.0f ? 1.0f : 0.0f);
    else
        value->setModScalar (index, 1.0f);
}
