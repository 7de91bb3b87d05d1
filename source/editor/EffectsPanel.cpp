/*
 * Draws and runs the controls for one effect slot of a chain: a name strip with a menu, an on/off
 * button, an X-Y pad and up to four sliders. The slot is the shared state: menu choices, dropped
 * plug-ins and the delete key act on it, and its change message brings the panel back through
 * refreshUI, which re-points the controls at whatever the slot holds now. The list of shown
 * parameters must be rebuilt before pad, sliders or layouts look anything up in it. Panel height
 * and proportions choose the layout, and layouts make sliders on demand. A second, simpler panel
 * shows a processor's own parameters as square knobs.
 */
#include "editor/EffectsPanel.h"

#include "content/PresetBrowser.h"
#include "editor/Screen.h"
#include "host/InternalPlugin.h"
#include "ui/DirectDraw.h"
#include "ui/SettingsWindow.h"
#include "ui/Style.h"

namespace
{
// Null when the default look-and-feel is not a StyleSheet, so callers have to test the result.
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

// Picks the icon by pointer to member, so one function serves each icon of the style sheet. The
// caller owns the copy; without a StyleSheet it gets null.
std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::*icon)
{
    if (auto* style = styleSheet())
        return (style->*icon).createCopy();
    return {};
}

// Null for an empty slot pointer or an index outside the slot's parameters. The -1 that
// getShownParameter returns for a place without a parameter therefore ends up as null here, and
// callers need no check of their own.
MidiParam* slotParameter (PluginReferencer* slot, int index)
{
    return slot != nullptr && juce::isPositiveAndBelow (index, slot->getNumParams()) ? slot->getMidiParam (index) : nullptr;
}

// The switch is a member of the holder, so this pointer is good only as long as the slot keeps
// that holder. Ask again after a change of effect.
MidiParam* enabledParameterOf (PluginReferencer* slot)
{
    auto* holder = slot != nullptr ? slot->getPluginEffect() : nullptr;
    return holder != nullptr ? &holder->enabled : nullptr;
}
} // namespace

//==================================================================================================
void paintAsSmallContainer (juce::Graphics& g, juce::Component* c, CachedLayer* layer)
{
    if (c == nullptr)
        return;
    auto fill = c->findColour (StyleSheet::surfaceColourId);
    auto outline = c->findColour (StyleSheet::edgeColourId);
    // Passing true counts the pointer over a child as well, so the container stays lit while a
    // slider or button in it is used. The two factors multiply: a hovered desktop window gets 1.3
    // * 1.5 = 1.95 times the brightness.
    if (c->isMouseOverOrDragging (true))
    {
        fill = fill.withMultipliedBrightness (1.3f);
        outline = outline.withMultipliedBrightness (1.3f);
    }
    if (c->isOnDesktop())
    {
        fill = fill.withMultipliedBrightness (1.5f);
        outline = outline.withMultipliedBrightness (1.5f);
    }
    // Both paths below share this drawing, so the cached and the direct container look alike. It
    // works in the component's own coordinates, which lets the image be placed at 0, 0.
    const auto draw = [&] (juce::Graphics& target)
    {
        const auto r = c->getLocalBounds().toFloat();
        target.setColour (fill);
        target.fillRoundedRectangle (r, 4.0f);
        target.setColour (outline);
        target.drawRoundedRectangle (1.0f, 1.0f, r.getWidth() - 2.0f, r.getHeight() - 2.0f, 4.0f, 1.0f);
    };
    if (layer == nullptr)
    {
        draw (g);
        return;
    }
    // The panel is see-through and lies over the synthesizer's scope: every frame of the scope
    // repaints parts of it. Its shape is filled once into an image, and a frame copies pixels.
    auto& inputs = layer->inputsFrom ({(float) c->getWidth(), (float) c->getHeight()});
    CachedLayer::addColour (inputs, fill);
    CachedLayer::addColour (inputs, outline);
    if (layer->needsDrawing (c->getWidth(), c->getHeight(), inputs))
    {
        juce::Graphics ig (layer->image);
        draw (ig);
    }
    DirectDraw::drawImageAt (g, layer->image, 0, 0);
}

void myMenuCallback (int result, PluginReferencer* slot)
{
    // JUCE reports 0 for a menu closed without a choice. The fixed ids have to be sorted out
    // before the last line, which takes whatever number is left as an effect to load.
    if (result == 0 || result == EffectSelector::pluginListCommand || slot == nullptr)
        return;
    // The sort items are 1000 plus the JUCE sort method, so 1002 gives 2, sortByCategory, and 1005
    // gives 5, sortByFileSystemLocation. New items in the SortItems enum must keep this offset.
    if (result >= 1000 && result <= 1100)
    {
        PluginReferencer::setSortBy ((juce::KnownPluginList::SortMethod) (result - 1000));
        return;
    }
    if (result == EffectSelector::removeEffectItem)
    {
        slot->removePlugin();
        return;
    }
    slot->loadPlugin (result, true, false);
}

//==================================================================================================
EffectSelector::EffectSelector (PluginReferencer* s)
    : slot (s)
{
    setName ("Effect");
    if (slot != nullptr)
        slot->addChangeListener (this);
    setRepaintsOnMouseActivity (true);
}

EffectSelector::~EffectSelector()
{
    // The slot is reference counted and can live on after this strip, so the strip has to leave
    // its listener list.
    if (slot != nullptr)
        slot->removeChangeListener (this);
}

juce::String EffectSelector::getShownText() const
{
    if (slot == nullptr)
        return " - ";
    auto* holder = slot->getPluginEffect();
    if (holder == nullptr)
        return "<load>";
    return holder->getName();
}

void EffectSelector::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    g.setColour (findColour (StyleSheet::backgroundColourId));
    g.fillRect (getLocalBounds().reduced (1));
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font ((float) (h - 3)));

    // The text stops h pixels short of the right edge, which leaves a square there for the
    // triangle.
    const juce::Rectangle<int> textArea (3, 2, w - h, h - 4);
    const auto text = getShownText();
    if (slot == nullptr || slot->getPluginEffect() == nullptr)
        g.drawText (text, textArea, juce::Justification::centredLeft, false);
    else
    {
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        // A longer name is squeezed to as little as half its width to stay on one line; the
        // literal "Effect" is drawn unsqueezed.
        if (text == "Effect")
            g.drawText (text, textArea, juce::Justification::centredLeft, false);
        else
            g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1, 0.5f);
    }

    // The triangle points down and scales with the shorter side. For a strip of 46 by 15, m is 15
    // and x0 is 31, which puts the tip at (38.5, 9.75) and the upper corners at x 35.5 and 41.5, y
    // 6.75.
    const float m = (float) juce::jmin (w, h), x0 = (float) w - m;
    juce::Path triangle;
    triangle.addTriangle (x0 + 0.5f * m, 0.65f * m, x0 + 0.7f * m, 0.45f * m, x0 + 0.3f * m, 0.45f * m);
    const float alpha = 0.15f * (isEnabled() ? 1.0f : 0.3f);
    g.setColour (findColour (StyleSheet::textColourId).withAlpha (alpha));
    g.fillPath (triangle);
}

juce::PopupMenu EffectSelector::buildMenu()
{
    // Read once, so the order of the effect list and the tick in the "Sort By" submenu agree. A
    // newly chosen order shows the next time the menu is built.
    const auto order = PluginReferencer::getSortBy();
    juce::PopupMenu menu;
    juce::KnownPluginList::addToMenu (menu, sharedData->getEffectsList(), order);
    menu.addSeparator();
    if (slot != nullptr && slot->isLoaded())
        menu.addItem (removeEffectItem, "Remove Effect");
    // A command item is carried out by the command manager itself, which is why myMenuCallback
    // ignores its id.
    menu.addCommandItem (&sharedData->getCommandManager(), pluginListCommand);

    juce::PopupMenu sortMenu;
    sortMenu.addItem (sortAbc, "ABC", true, order == juce::KnownPluginList::sortAlphabetically);
    sortMenu.addItem (sortCategory, "Category", true, order == juce::KnownPluginList::sortByCategory);
    sortMenu.addItem (sortManufacturer, "Manufacturer", true, order == juce::KnownPluginList::sortByManufacturer);
    sortMenu.addItem (sortFolder, "Folder", true, order == juce::KnownPluginList::sortByFileSystemLocation);
    menu.addSubMenu ("Sort By", sortMenu);
    return menu;
}

void EffectSelector::mouseDown (const juce::MouseEvent&)
{
    // The menu outlives this call: it keeps its own counted reference to the slot, so a slot
    // removed from its chain while the menu is open is still there when the choice arrives.
    PluginReferencer::Ptr held (slot);
    buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                               [held] (int result) { myMenuCallback (result, held.get()); });
}

//==================================================================================================
XY_EffectPad::XY_EffectPad()
    : XY_Graph (nullptr, -1, -1)
{
}

// Redraws the pad's image from the two linked parameters. A missing parameter counts as 0.5, so an
// unlinked pad shows its dot in the centre.
void XY_EffectPad::refreshGraph()
{
    auto& image = firstImage;
    if (image.isNull())
        return;
    juce::Graphics g (image);
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    const float w = (float) image.getWidth(), h = (float) image.getHeight();
    auto* xp = xParam.get();
    auto* yp = yParam.get();
    const float x = xp != nullptr ? juce::jlimit (0.0f, 1.0f, xp->getValue()) : 0.5f;
    const float y = yp != nullptr ? juce::jlimit (0.0f, 1.0f, yp->getValue()) : 0.5f;
    // Image y grows downwards, so the value is flipped to put high values at the top. With x 0.25
    // and y 0.75 on a 100 by 100 image, the dot sits at (25, 25).
    const juce::Point<float> point (x * w, (1.0f - y) * h);
    // The hue moves with both values: x 0.25 and y 0.75 rotate it by 0.3 + 0.05 + 0.075 = 0.425.
    // The radial gradient then fades from the dot, with the top left corner setting its radius.
    const auto c = findColour (StyleSheet::highlightColourId).withRotatedHue (0.3f + 0.2f * x + 0.1f * y);
    g.setGradientFill (juce::ColourGradient (c, point, c.withAlpha (0.1f), {0.0f, 0.0f}, true));
    g.fillAll();
    const auto dot = juce::Rectangle<float> (4.0f, 4.0f).withCentre (point);
    g.setColour (c.withAlpha (0.5f));
    g.fillEllipse (dot);
    g.setColour (c);
    g.drawEllipse (dot, 1.0f);
}

//==================================================================================================
EffectPanel::EffectPanel (juce::ReferenceCountedObjectPtr<PluginReferencer> s)
    : picker (s.get())
    , enableButton (enabledParameterOf (s.get()))
{
    // The slot member is still null at this point, hence the use of s. Indices 0 and 1 are a
    // starting link; refreshUI links the pad again through the list of shown parameters.
    pad.linkXY (slotParameter (s.get(), 0), slotParameter (s.get(), 1));
    slot = s;
    setName ("Effects");

    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
    setMouseClickGrabsKeyboardFocus (true);
    setRepaintsOnMouseActivity (true);

    addAndMakeVisible (picker);
    addAndMakeVisible (enableButton);
    addAndMakeVisible (pad);

    addAndMakeVisible (viewButton);
    viewButton.setButtonText ("viewPlugin");
    viewButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    {
        auto icon = iconCopy (&StyleSheet::viewIcon);
        // DrawableButton keeps its own copies of the images, so the icon may go at the end of this
        // block.
        viewButton.setImages (icon.get(), nullptr, icon.get());
    }
    viewButton.setAlwaysOnTop (true);
    viewButton.setWantsKeyboardFocus (false);
    viewButton.setTooltip ("View plugin controls and UI");
    viewButton.setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
    viewButton.onClick = [this]
    {
        if (slot != nullptr)
            slot->showPlugUI (this);
    };

    addAndMakeVisible (browseButton);
    {
        auto icon = iconCopy (&StyleSheet::searchIcon);
        browseButton.setImages (icon.get(), nullptr, icon.get());
    }
    browseButton.setTooltip ("browse presets");
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
    browseButton.onClick = [this] { browsePresets(); };

    if (slot != nullptr)
        slot->addChangeListener (this);
    // Has to come before setSize: that call runs resized, and the layout reads this list to decide
    // how many sliders to make and which parameters they get.
    shownParameters = findShownParameters();
    watchEnableSwitch();
    setSize (50, 200);
}

EffectPanel::~EffectPanel()
{
    // The switch belongs to the effect's holder, which may have gone before the panel. The weak
    // reference then reads null and there is nothing left to unregister from.
    if (auto* watched = watchedSwitch.get())
        watched->removeChangeListener (this);
    if (slot != nullptr)
        slot->removeChangeListener (this);
    viewButton.onClick = nullptr;
    browseButton.onClick = nullptr;
}

// Moves the panel to another slot. Null is ignored and leaves the present slot in place; passing
// the same slot again still refreshes the controls.
void EffectPanel::setPluginReferencer (PluginReferencer* s)
{
    if (s == nullptr)
        return;
    if (s != slot.get())
    {
        // Unregister before the assignment, which may drop the last reference to the old slot.
        if (slot != nullptr)
            slot->removeChangeListener (this);
        slot = s;
        slot->addChangeListener (this);
    }
    refreshUI();
}

bool EffectPanel::hasEffect() const
{
    return slot != nullptr && slot->getPluginEffect() != nullptr;
}

bool EffectPanel::keyPressed (const juce::KeyPress& key)
{
    const bool isDelete = key == juce::KeyPress (juce::KeyPress::deleteKey)
                          || key == juce::KeyPress (juce::KeyPress::backspaceKey);
    // JUCE offers a key that a focused child leaves unused to its parents. Passing false accepts
    // the key only while the panel itself has the focus, so backspace in a child does not empty
    // the slot. Returning false lets the key travel on.
    if (!isDelete || !hasKeyboardFocus (false) || slot == nullptr)
        return false;
    slot->removePlugin();
    return true;
}

// A message from the slot can mean a different effect, so everything is linked again. One from the
// on/off switch changes only how the panel looks, so dimming and a repaint are enough.
void EffectPanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (slot != nullptr && source == slot.get())
        refreshUI();
    else if (source != nullptr && source == watchedSwitch.get())
    {
        showSwitchState();
        repaint();
    }
}

// Returns slot indices, not positions: if handles 0 to 3 are a level, the on/off switch, another
// switch and a mix, the result is {0, 3}, and the second slider drives slot parameter 3. The
// result can be empty for a loaded effect, which the layouts allow for.
juce::Array<int> EffectPanel::findShownParameters() const
{
    juce::Array<int> shown;
    auto* holder = slot != nullptr ? slot->getPluginEffect() : nullptr;
    auto* processor = holder != nullptr && slot->isLoaded() ? holder->getPlugin() : nullptr;
    if (processor == nullptr)
    {
        for (int i = 0; i < 4; ++i)
            shown.add (i);
        return shown;
    }

    // The slot links its handles in order to the effect's parameters; the ones past the effect's
    // count stand for nothing.
    auto* native = holder->getInternalEffect();
    // With 16 handles in the slot and an effect of 6 parameters, only the first 6 are looked at.
    // An internal effect gives its own count; for a hosted plug-in JUCE's parameter list does.
    const int used = juce::jmin (slot->getNumParams(),
                                 native != nullptr ? native->getNumParams() : processor->getParameters().size());
    // The slot's handle and the holder's switch are separate MidiParam objects, so the on/off
    // control is recognised by the parameter both link to, not by comparing handles.
    const auto* onOff = holder->enabled.getParam();
    for (int i = 0; i < used; ++i)
    {
        auto* p = slot->getMidiParam (i);
        if (p == nullptr || p->getParam() == nullptr || (onOff != nullptr && p->getParam() == onOff)
            || p->getName (100).trim().isEmpty())
            continue;
        // A switch drawn in a knob's place shows only its caption, with nothing to say it is a
        // switch or which way it stands: the effect's window shows it as the switch it is.
        if (p->isBoolean())
            continue;
        shown.add (i);
    }
    return shown;
}

bool EffectPanel::isSwitchedOff() const
{
    auto* holder = slot != nullptr ? slot->getPluginEffect() : nullptr;
    // The value is read as off below 0.5. A slot with nothing loaded is not "switched off";
    // showSwitchState dims that case separately.
    return holder != nullptr && slot->isLoaded() && holder->enabled.getParamValue() < 0.5f;
}

void EffectPanel::watchEnableSwitch()
{
    auto* wanted = enabledParameterOf (slot.get());
    // Covers both an unchanged switch and no switch before or after. Otherwise the old one is left
    // first, if it still exists, so that a replaced effect cannot go on changing this panel's
    // look.
    if (wanted == watchedSwitch.get())
        return;
    if (auto* old = watchedSwitch.get())
        old->removeChangeListener (this);
    watchedSwitch = wanted;
    if (wanted != nullptr)
        wanted->addChangeListener (this);
}

void EffectPanel::showSwitchState()
{
    const bool loaded = slot != nullptr && slot->isLoaded();
    // Three states: 0.3 with nothing loaded, 0.4 for a loaded effect that is switched off, 1.0
    // when it runs. The picker keeps full strength on an empty slot and drops to 0.6 only for a
    // switched-off effect.
    const float alpha = ! loaded ? 0.3f : (isSwitchedOff() ? 0.4f : 1.0f);
    for (auto* s : sliders)
    {
        s->setMaximumAlpha (alpha);
        s->setInterceptsMouseClicks (loaded, loaded);
    }
    pad.setAlpha (alpha);
    picker.setAlpha (loaded && isSwitchedOff() ? 0.6f : 1.0f);
}

// Brings the controls in line with the slot after a change of slot or effect. It can be called
// repeatedly: buttons and sliders get a new parameter only when theirs differs.
void EffectPanel::refreshUI()
{
    const bool loaded = slot != nullptr && slot->isLoaded();
    auto* holder = slot != nullptr ? slot->getPluginEffect() : nullptr;

    // A holder made after the panel (or replaced) is the one the button switches.
    if (auto* enabled = enabledParameterOf (slot.get()); enabled != enableButton.getMidiParam())
        enableButton.setMidiParam (enabled);

    watchEnableSwitch();
    // Must precede the pad and slider links below, because getShownParameter reads this list.
    shownParameters = findShownParameters();
    pad.linkXY (slotParameter (slot.get(), getShownParameter (0)), slotParameter (slot.get(), getShownParameter (1)));

    for (int i = 0; i < sliders.size(); ++i)
    {
        auto* s = sliders[i];
        // A slider follows the parameter of its place, named after it.
        if (auto* wanted = slotParameter (slot.get(), getShownParameter (i)); wanted != s->getMidiParam())
            s->setMidiParam (wanted, true);
        // Only a loaded effect has parameters worth linking to; an empty slot's read "-".
        s->linkedArray = loaded ? holder : nullptr;
        if (! loaded && s->getName() != "-")
        {
            s->setName ("-");
            s->refreshLabel();
        }
        s->refreshUI();
    }
    for (juce::Component* b : {(juce::Component*) &enableButton, (juce::Component*) &viewButton, (juce::Component*) &browseButton})
        b->setEnabled (loaded);

    // Called directly because a new effect can show a different number of controls while the
    // panel's size stays the same.
    resized();
    // Needed although resized ends with the same call: the mini layout and a panel without a slot
    // return from it earlier.
    showSwitchState();
    repaint();
}

// Makes the missing sliders up to and including this index, so asking for 1 on a new panel makes 0
// and 1. Sliders are kept once made; layouts hide those they don't use.
VM_Slider* EffectPanel::sliderAt (int index)
{
    while (sliders.size() <= index)
    {
        // The size is read before the slider is added, so it is the place the new slider will
        // take. The array owns it.
        auto* s = sliders.add (new VM_Slider (slotParameter (slot.get(), getShownParameter (sliders.size()))));
        addAndMakeVisible (s);
        // A slider made for an empty slot reads "-" as the others do.
        if (slot == nullptr || ! slot->isLoaded())
        {
            s->setName ("-");
            s->refreshLabel();
        }
    }
    return sliders[index];
}

void EffectPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    if (h <= 99)
    {
        if (slot != nullptr)
            layoutMini();
        return;
    }
    if (slot == nullptr || h <= 0)
        return;
    // Width over height decides: 50 by 200 gives 0.25 and a column of sliders, 200 by 200 gives 1
    // and the pad. Heights up to 99 have returned above, so h is not zero here.
    const double r = (double) w / (double) h;
    if (r < 0.5 || r > 1.5)
        layoutSliders();
    else if (r > 0.5 && r < 1.5)
        layoutPad();
    // Sliders a layout has just made look as the others do.
    showSwitchState();
}

void EffectPanel::layoutMini()
{
    layout = Layout::mini;
    const int w = getWidth();
    picker.setBounds (2, 0, w - 4, 15);
    picker.setVisible (true);
    for (juce::Component* c : {(juce::Component*) &enableButton, (juce::Component*) &browseButton,
                               (juce::Component*) &viewButton, (juce::Component*) &pad})
        c->setVisible (false);
    // An effect with no controls to show leaves first null. The loop below then hides the sliders
    // there are, and the picker stands alone.
    auto* first = shownParameters.isEmpty() ? nullptr : sliderAt (0);
    for (auto* s : sliders)
        s->setVisible (s == first);
    if (first != nullptr)
        first->setBounds (0, picker.getBottom(), w, w);
}

void EffectPanel::layoutSliders()
{
    layout = Layout::sliders;
    const int w = getWidth(), h = getHeight();
    picker.setBounds (2, 4, w - 4, 15);
    picker.setVisible (true);

    const int y = picker.getBottom() + 2;
    const int bw = (w - 8) / 3;
    const int bh = picker.getWidth() / 4;
    enableButton.setBounds (4, y, bw, bh);
    browseButton.setBounds ((w - 8) / 3 + 4, y, bw, bh);
    viewButton.setBounds (2 * (w - 8) / 3 + 4, y, bw, bh);
    for (juce::Component* c : {(juce::Component*) &enableButton, (juce::Component*) &browseButton, (juce::Component*) &viewButton})
        c->setVisible (true);
    pad.setVisible (false);

    const int top = enableButton.getBottom() + 4;
    const int avail = h - top;
    // The pitch is the least room per slider, three quarters of the width kept within 20 to 45,
    // plus a gap of 4. At 50 by 200 the buttons end at 32, top is 36 and avail 164; the pitch is
    // 41.5, and 160 / 41.5 gives fit 3.
    const float pitch = juce::jlimit (20.0f, 45.0f, 0.75f * (float) w) + 4.0f;
    const int fit = juce::jlimit (0, 4, (int) ((float) (avail - 4) / pitch));
    // An effect with fewer controls than fit shows them at the size they would have among four.
    const int n = juce::jmin (fit, shownParameters.size());
    if (n >= 1)
    {
        // n is at least 1 only when fit is, so the divisor is not zero here. Continuing with 50 by
        // 200: (164 - 12) / 3 is about 50.7, so the sliders are 50 high and start at 36, 90 and
        // 145.
        const float s = (float) (avail - 4 * fit) / (float) fit;
        for (int i = 0; i < n; ++i)
        {
            auto* slider = sliderAt (i);
            slider->setVisible (true);
            slider->setBounds (8, (int) ((float) top + (float) i * (s + 4.0f)), w - 16, (int) s);
        }
    }
    // Also hides them all when nothing fits or nothing is to be shown, as n is 0 then.
    for (int i = n; i < sliders.size(); ++i)
        sliders[i]->setVisible (false);
}

void EffectPanel::layoutPad()
{
    layout = Layout::pad;
    const int w = getWidth(), h = getHeight();
    enableButton.setBounds (0, 0, 17, 17);
    enableButton.setVisible (true);
    picker.setBounds (21, 0, w / 2, 17);
    picker.setVisible (true);
    viewButton.setBounds (w - 17, 0, 17, 17);
    viewButton.setVisible (true);
    browseButton.setBounds (w - 34, 0, 17, 17);
    browseButton.setVisible (true);

    for (auto* s : sliders)
        s->setVisible (false);
    // Leaves the left edge and the bottom free for the two sliders. At 200 by 200 the pad covers x
    // 19 to 196 and y 22 to 181; the X slider runs under it at y 185 with the same width, the Y
    // slider beside it with the same height.
    pad.setBounds (19, 22, w - 23, h - 41);
    pad.setVisible (true);

    // The pad's axes are shown parameters 0 and 1, the same ones these two sliders drive. An
    // effect with a single control gets only the X slider.
    if (shownParameters.size() > 0)
    {
        auto* xSlider = sliderAt (0);
        xSlider->setBounds (19, h - 15, w - 23, 15);
        xSlider->setVisible (true);
    }
    if (shownParameters.size() > 1)
    {
        auto* ySlider = sliderAt (1);
        ySlider->setBounds (0, pad.getY(), 15, h - pad.getY() - 19);
        ySlider->setVisible (true);
    }
}

void EffectPanel::paint (juce::Graphics& g)
{
    refreshColors();
    const int w = getWidth(), h = getHeight();
    const double r = h > 0 ? (double) w / (double) h : 0.0;
    if ((r < 0.5 || r > 1.5) && h > 100)
        paintAsSmallContainer (g, this, &background);
    // The flag lives in the component's properties, set and cleared by the drag callbacks below,
    // and is false until the first drag.
    if ((bool) getProperties()["dragActive"])
    {
        g.setColour (findColour (StyleSheet::highlightColourId));
        g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 6.0f, 2.0f);
    }
}

void EffectPanel::browsePresets()
{
    auto* holder = slot != nullptr ? slot->getPluginEffect() : nullptr;
    // Only an internal effect gets past here; a hosted plug-in or an empty slot opens nothing.
    if (holder == nullptr || ! holder->isNativeEffect())
        return;
    auto* native = holder->getInternalEffect();
    if (native == nullptr)
        return;
    auto* browser = new PresetBrowserLayout (native);
    new Screen (new SettingsWindow (native->getName() + " Presets", browser, 1.0f), nullptr, native);
}

// The dragged item's description has to be the identifier string of a plug-in in the known list.
// found is written only when the result is true.
bool EffectPanel::findDroppedPlugin (const SourceDetails& details, juce::PluginDescription& found)
{
    const auto id = details.description.toString();
    if (id.isEmpty())
        return false;
    if (auto type = sharedData->knownPluginList.getTypeForIdentifierString (id))
    {
        found = *type;
        return true;
    }
    return false;
}

bool EffectPanel::isInterestedInDragSource (const SourceDetails& details)
{
    juce::PluginDescription found;
    return findDroppedPlugin (details, found);
}

void EffectPanel::itemDragEnter (const SourceDetails&)
{
    getProperties().set ("dragActive", true);
    repaint();
}

void EffectPanel::itemDragExit (const SourceDetails&)
{
    getProperties().set ("dragActive", false);
    repaint();
}

void EffectPanel::itemDropped (const SourceDetails& details)
{
    // Looked up again because the drag passes only the identifier, and the result of the earlier
    // interest check was not kept.
    juce::PluginDescription found;
    if (slot != nullptr && findDroppedPlugin (details, found))
        slot->loadPlugin (found, false);
    // JUCE sends no itemDragExit after a drop, so the highlight is taken off here, whether or not
    // something was loaded.
    getProperties().set ("dragActive", false);
    repaint();
}

//==================================================================================================
InternalPluginPanel::InternalPluginPanel (InternalPlugin* p)
    : processor (p)
    , enableButton (p != nullptr ? &p->enabledParam : nullptr)
{
    addAndMakeVisible (enableButton);
}

InternalPluginPanel::~InternalPluginPanel() = default;

void InternalPluginPanel::resized()
{
    int w = getWidth(), h = getHeight();
    if (w > h)
    {
        // setSize calls resized again with equal sides, and that inner call does the layout. Going
        // on here would lay out once more with the old height.
        setSize (w, w);
        return;
    }
    enableButton.setBounds (2, 2, 15, 15);
    const int s = 2 * w / 3;
    const int step = s + 2;
    // Knobs are two thirds of the width, below a 20 pixel strip for button and name. At 60 by 150,
    // s is 40 and step 42, so 130 / 42 gives 3 knobs at y 20, 62 and 104.
    const int count = processor != nullptr && step > 0 ? juce::jmin (processor->getNumParams(), (h - 20) / step) : 0;
    while (sliders.size() < count)
    {
        auto* slider = sliders.add (new VM_Slider (processor->getControlParameter (sliders.size())));
        for (int id : {(int) StyleSheet::backgroundColourId, (int) StyleSheet::surfaceColourId, (int) StyleSheet::textColourId,
                       (int) StyleSheet::highlightColourId, (int) StyleSheet::controlColourId})
            if (isColourSpecified (id))
                slider->setColour (id, findColour (id));
        addAndMakeVisible (slider);
    }
    for (int i = 0; i < sliders.size(); ++i)
    {
        // Knobs that no longer fit are hidden, not deleted, and come back when the panel grows.
        sliders[i]->setVisible (i < count);
        if (i < count)
            sliders[i]->setBounds (w / 6, 20 + i * step, s, s);
    }
}

void InternalPluginPanel::paint (juce::Graphics& g)
{
    refreshColors();
    paintAsSmallContainer (g, this);
    if (processor == nullptr)
        return;
    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (12.0f);
    // The name takes y 3 to 18, just above the first knob at 20.
    g.drawText (processor->getName(), juce::Rectangle<int> (0, 3, getWidth(), 15), juce::Justification::centred, true);
}
