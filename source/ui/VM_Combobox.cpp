/*
 * Implements drop-down selectors that choose by icon, by the framework's own list with the
 * selection kept in a scene tree, or among a plug-in's presets and programs. The icon box builds
 * its menu at each click; its waveform variant samples the icons from a private generator and
 * redraws them on that generator's change messages. The preset box builds its menu ahead in
 * refreshUI, so a click only shows it. Both menus answer asynchronously through a static callback,
 * with the zero-based position plus one, because 0 means dismissed.
 */
#include "ui/VM_Combobox.h"

#include "host/InternalPlugin.h"
#include "host/PluginEffects.h"

namespace
{
const juce::Colour iconGrey{0xffd3d3d3};

/** The pop-up of a selector box: under the box, at least as wide, one column, items as high as the
    box within 12 to 24 pixels. */
juce::PopupMenu::Options boxMenuOptions (juce::Component* box)
{
    return juce::PopupMenu::Options()
        .withTargetComponent (box)
        .withMinimumWidth (box->getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (juce::jlimit (12, 24, box->getHeight()));
}

juce::Rectangle<float> insetArea (int w, int h, int inset)
{
    return {(float) inset, (float) inset, (float) juce::jmax (w - 2 * inset, 0), (float) juce::jmax (h - 2 * inset, 0)};
}
} // namespace

//==================================================================================================
CustomMenuItem::CustomMenuItem (juce::DrawablePath* source, juce::String itemText, int isTicked)
    : juce::PopupMenu::CustomComponent (true)
    , text (std::move (itemText))
    , ticked (isTicked != 0)
{
    // Path and fills are copied, so the item does not depend on the source while the menu is open.
    // A null source leaves the icon empty.
    if (source != nullptr)
    {
        icon.setPath (source->getPath());
        icon.setStrokeFill (source->getStrokeFill());
        icon.setFill (source->getFill());
    }
    icon.setStrokeThickness (1.0f);
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealHeight = 25;
    // At least 100 wide, and wide enough for the icon square and the whole text in the font the
    // item draws it in ("Audio & Midi" and "Change Colors" were cut at 100).
    const auto textWidth = text.isEmpty() ? 0 : juce::Font (16.0f).getStringWidth (text);
    // A text 90 pixels wide gives 25 + 90 + 10 = 125; up to 65 pixels the minimum of 100 holds.
    idealWidth = juce::jmax (100, idealHeight + textWidth + 10);
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto edge = findColour (StyleSheet::edgeColourId);
    const auto inner = insetArea (w, h, 2);

    if (isItemHighlighted() || isMouseOverOrDragging())
    {
        g.setColour (edge.withAlpha (0.5f));
        g.fillRect (inner);
    }
    if (ticked)
    {
        g.setColour (edge.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (inner);
    }

    if (text.isNotEmpty())
    {
        // At the ideal height of 25 the icon square is 13 wide, from 6 to 19, and the text starts
        // at 25.
        const auto s = (float) juce::jmax (h - 12, 0);
        icon.drawWithin (g, {6.0f, 6.0f, s, s}, juce::RectanglePlacement::centred, 1.0f);
        g.setColour (findColour (StyleSheet::textColourId));
        g.drawText (text, juce::Rectangle<int> (h, 0, w - h, h), juce::Justification::centredLeft, true);
    }
    else
    {
        icon.drawWithin (g, {10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0)},
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

//==================================================================================================
VM_IconComboBox::VM_IconComboBox (juce::String name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

VM_IconComboBox::~VM_IconComboBox()
{
    onChange = nullptr;
    itemIds.clear();
    icons.clear();
}

// Stores a copy, so the caller keeps its own icon. An id of -1 stands for the position counted
// from 1: the size is read after the add, so the first icon gets 1.
void VM_IconComboBox::addIconItem (juce::DrawablePath& icon, int id)
{
    icons.add (new juce::DrawablePath (icon));
    itemIds.add (id == -1 ? icons.size() : id);
}

void VM_IconComboBox::changeIcon (int index, juce::DrawablePath& icon)
{
    if (auto* existing = icons[index])
        existing->setPath (icon.getPath());
}

void VM_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    juce::PopupMenu menu;
    for (int i = 0; i < icons.size(); ++i)
        menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (icons[i], juce::String(), 0), nullptr, "title");

    // The call returns at once and the answer comes later; forComponent passes a null box if this
    // one has been deleted by then.
    menu.showMenuAsync (boxMenuOptions (this), juce::ModalCallbackFunction::forComponent (myMenuCallback, this));
}

void VM_IconComboBox::myMenuCallback (int result, VM_IconComboBox* box)
{
    // Picking the current item notifies nobody: with selectedIndex 2, a result of 3 ends here.
    if (box == nullptr || result == 0 || result == box->selectedIndex + 1)
        return;
    box->selectedIndex = result - 1;
    // The new index is already stored, so onChange can read it.
    if (box->onChange)
        box->onChange();
    box->sendChangeMessage();
    box->repaint();
}

void VM_IconComboBox::paint (juce::Graphics& g)
{
    refreshColors();
    if (getWidth() < 10 || getHeight() < 10)
        return;
    g.fillAll (findColour (StyleSheet::darkBackgroundColourId));
    if (auto* icon = juce::isPositiveAndBelow (selectedIndex, icons.size()) ? icons[selectedIndex] : nullptr)
        icon->drawWithin (g, insetArea (getWidth(), getHeight(), 4), juce::RectanglePlacement::stretchToFit, 1.0f);
}

void VM_IconComboBox::limitHeight()
{
    // setSize calls resized, which comes back here; the second pass ends it because the height
    // then equals half the width: 101 by 80 becomes 101 by 50, and 50 > 50 is false.
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), getWidth() / 2);
}

void VM_IconComboBox::resized()
{
    limitHeight();
}

//==================================================================================================
WaveformComboBox::WaveformComboBox (juce::String name)
    : VM_IconComboBox (name)
    , generator (new WaveGenerator())
{
    generator->addChangeListener (this);
    generator->triggerRefresh();
}

WaveformComboBox::~WaveformComboBox()
{
    generator->removeChangeListener (this);
}

// Brings the private generator to the source's settings, so that the icons show its shapes. The
// overtone depth goes last because its render must see the other values, among them the two flags
// whose setters ask for no refresh. A null source changes nothing.
void WaveformComboBox::matchWaveGen (WaveGenerator::Ptr source)
{
    if (source == nullptr)
        return;

    setSkew (source->skew.load());
    setPhase (source->getPhaseTarget()); // a voice's oscillator: its smoother is the audio thread's
    setStereo (source->stereo);
    setHardSync (source->hardSync);
    setToneOffset (source->getToneOffset());
    // Always renders, also when nothing above changed.
    generator->setBlepOvertoneDepth (source->blepOvertoneDepth.load());
}

void WaveformComboBox::setSkew (float newSkew)
{
    if (generator->skew.load() != newSkew)
    {
        generator->skew = newSkew;
        generator->triggerRefresh();
    }
}

void WaveformComboBox::setPhase (float phase)
{
    if (!juce::approximatelyEqual (generator->getPhaseTarget(), phase))
        generator->setPhaseTarget (phase);
}

void WaveformComboBox::setStereo (bool stereo)
{
    generator->stereo = stereo;
}

void WaveformComboBox::setHardSync (bool hardSync)
{
    generator->hardSync = hardSync;
}

void WaveformComboBox::setToneOffset (float semitones)
{
    if (generator->getToneOffset() == semitones)
        return;
    // The master offset is a ratio and is turned into semitones so that the tone offset can be
    // added: a ratio of 2 is 12, an offset of 7 makes 19, and 2^(19/12) stores about 3.0. The
    // logarithm needs a positive ratio.
    const auto master = 12.0f * std::log2 (generator->masterPitchOffset.load());
    generator->syncPitchOffset = std::pow (2.0f, (master + semitones) / 12.0f);
    generator->triggerRefresh();
}

void WaveformComboBox::redrawIcons()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // Without a size there are no columns to sample; the icons stay as they are, and resized tries
    // again while the set is empty.
    if (w <= 0 || h <= 0)
        return;

    icons.clear();
    itemIds.clear();

    for (int type = waveSine; type <= waveSquare; ++type)
    {
        const auto table = generator->getShapeTable (type);
        const auto length = table.size();
        juce::Path path;
        for (int x = 0; x < w; ++x)
        {
            float value = 0.0f;
            // Plots one and a half cycles, starting three quarters into the table and wrapping at
            // its end. With 1024 values and a width of 100, x = 0 reads index 768 and x = 50 reads
            // 1536 % 1024 = 512. An empty table leaves a flat line.
            if (length > 0)
                value = table.getUnchecked ((int) (0.75 * length + 1.5 * length * x / (double) w) % length);
            const juce::Point<float> point ((float) x, -(float) h * value);
            if (x == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        juce::DrawablePath icon;
        icon.setPath (path);
        icon.setStrokeFill (iconGrey);
        icon.setStrokeThickness (3.0f);
        icon.setFill (juce::Colours::transparentBlack);
        addIconItem (icon, type + 1);
    }

    juce::DrawablePath noise;
    // Under another look-and-feel the path stays empty, but the item is still added, so the noise
    // choice keeps its place after the waveforms.
    if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        noise.setPath (style->noiseIcon.getPath());
    noise.setStrokeFill (iconGrey);
    noise.setStrokeThickness (1.5f);
    noise.setFill (juce::Colours::transparentBlack);
    addIconItem (noise, waveNoise + 1);

    repaint();
}

void WaveformComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    redrawIcons();
}

void WaveformComboBox::resized()
{
    // The limit comes first, so that new icons are sampled at the final height. Existing icons are
    // kept at a size change and stretched by paint.
    limitHeight();
    if (icons.isEmpty())
        redrawIcons();
    repaint();
}

//==================================================================================================
VM_ComboBox::VM_ComboBox (juce::String name)
    : juce::ComboBox (name)
    , nameLabel ("SliderName-nameLabel", name)
{
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (juce::Font (12.0f, juce::Font::italic));
    nameLabel.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
    nameLabel.setSize (getWidth(), 10);
    nameLabel.setVisible (false);
    nameLabel.setWantsKeyboardFocus (false);
    nameLabel.setName ("namelabel");
    // Replaces the name given to the base class, which lives on as the label's text;
    // getSceneChildName reads this one.
    setName ("VM combobox");
}

VM_ComboBox::~VM_ComboBox() = default;

// Joins the box's name with its parent's. Boxes saved in one scene need different results, or they
// share one child and the last one saved wins.
juce::String VM_ComboBox::getSceneChildName() const
{
    auto childName = identifierCharactersOf (getName());
    if (auto* parent = getParentComponent())
        childName += identifierCharactersOf (parent->getName());
    return childName;
}

void VM_ComboBox::saveToScene (juce::ValueTree& scene)
{
    const auto childName = getSceneChildName();
    if (!scene.isValid() || childName.isEmpty())
        return;
    // Stores the position, not the item id, so reordering the items changes what a saved scene
    // selects. The null undo manager keeps the change out of undo.
    scene.getOrCreateChildWithName (childName, nullptr).setProperty ("selectedIndex", getSelectedItemIndex(), nullptr);
}

void VM_ComboBox::loadFromScene (juce::ValueTree& scene)
{
    const auto childName = getSceneChildName();
    int index = 0;
    // A missing child or property reads as 0, so the first item is then selected.
    if (scene.isValid() && childName.isNotEmpty())
        index = (int) scene.getChildWithName (childName).getProperty ("selectedIndex", 0);
    setSelectedItemIndex (index, juce::sendNotificationAsync);
}

void VM_ComboBox::colourChanged()
{
    for (auto* child : getChildren())
        copyAllExplicitColoursTo (*child);
}

//==================================================================================================
namespace
{
const juce::Colour presetItemColour{0xffadd8e6};

// The hue turns by a 500th of the colour circle per index, so index 25 is shifted by 0.05.
void addChoice (juce::PopupMenu& m, int id, const juce::String& name, int colourIndex, bool ticked)
{
    m.addColouredItem (id, name, presetItemColour.withRotatedHue ((float) colourIndex / 500.0f), true, ticked, nullptr);
}
} // namespace

PresetsComboBox::PresetsComboBox (juce::AudioPluginInstance* p)
    : processor (p)
{
    listenToProcessor (true);
    refreshUI();
}

PresetsComboBox::PresetsComboBox (PluginReferencer* s)
    : slot (s)
{
    if (slot != nullptr)
        slot->addChangeListener (this);
    refreshUI();
}

PresetsComboBox::~PresetsComboBox()
{
    // processor is a plain pointer that is still used here, so the plug-in must outlive the box or
    // be taken away first with setPlugin (nullptr).
    stopTimer();
    listenToProcessor (false);
    if (slot != nullptr)
        slot->removeChangeListener (this);
    slot = nullptr;
}

void PresetsComboBox::setPlugRef (PluginReferencer* s)
{
    if (s == nullptr)
        return;
    if (slot != nullptr)
        slot->removeChangeListener (this);
    if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
        internal->removeChangeListener (this);
    slot = s;
    slot->addChangeListener (this);
    refreshUI();
}

void PresetsComboBox::setPlugin (juce::AudioPluginInstance* p)
{
    // Must come before the assignment, since it unregisters from whatever processor points to. The
    // text and menu stay until the next refreshUI.
    listenToProcessor (false);
    processor = p;
    listenToProcessor (true);
}

void PresetsComboBox::listenToProcessor (bool listen)
{
    if (processor == nullptr)
        return;
    // Ours tells every preset change by a change message. A processor's own listeners are walked by the audio thread
    // without their lock whenever a host moves a value (JUCE's notification): a box added there as an editor opens
    // would be written meanwhile, so only another maker's plug-in, which has no change messages, is listened to so.
    if (auto* internal = dynamic_cast<InternalPlugin*> (processor))
    {
        if (listen)
            internal->addChangeListener (this);
        else
            internal->removeChangeListener (this);
    }
    else if (listen)
    {
        processor->addListener (this);
    }
    else
    {
        processor->removeListener (this);
    }
}

// A directly given processor wins over the slot. The slot's effect is asked for at each call, so
// an exchanged one is found.
juce::AudioPluginInstance* PresetsComboBox::getPluginInstance()
{
    if (processor != nullptr)
        return processor;
    if (slot != nullptr)
        if (auto* slotEffect = slot->getPluginEffect())
            return slotEffect->getPlugin();
    return nullptr;
}

void PresetsComboBox::refreshUI()
{
    auto* target = getPluginInstance();
    if (target == nullptr)
    {
        setEnabled (false);
        return;
    }
    setEnabled (true);

    if (auto* internal = dynamic_cast<InternalPlugin*> (target))
    {
        if (! buildPresetMenu (*internal))
        {
            // A load or save holds the lists: keep what is shown and look again shortly.
            startTimer (50);
            return;
        }
    }
    else
    {
        buildProgramMenu (*target);
    }
    stopTimer();
    repaint();
}

void PresetsComboBox::timerCallback()
{
    // Makes the timer one-shot. It must stop before refreshUI, which starts it again if the lists
    // are still held; stopping afterwards would cancel that retry.
    stopTimer();
    refreshUI();
}

bool PresetsComboBox::buildPresetMenu (InternalPlugin& p)
{
    // Only tries the lock, so the message thread does not wait for a load or save. On failure
    // nothing has been touched yet, and refreshUI arranges the retry.
    const juce::ScopedTryLock lock (p.getPresetsLock());
    if (! lock.isLocked())
        return false;

    auto name = p.getCurrentPresetName();
    // Only a named preset can be marked as changed; an unnamed state shows " presets ".
    if (name.isNotEmpty() && p.hasStateChangedSincePreset())
        name = "*" + name + "*";
    if (sharedData->debugUI)
        name += " - " + p.getCurrentMetadata().getProperty ("product_version").toString();

    const auto list = p.getPresetsList();
    // Looked up after the marks are added: a changed "Bass" is searched as "*Bass*", which matches
    // no preset of the plain name, so current is -1 and no item is ticked.
    const auto current = list.indexOf (name, false);
    auto packs = p.getPresetPacks();
    // The empty entry gathers the presets outside the packs, titled "No Pack". With no packs it is
    // the only entry, hence the test for more than one.
    packs.add ({});

    juce::PopupMenu newMenu;
    if (packs.size() > 1)
    {
        auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        for (int i = 0; i < packs.size(); ++i)
        {
            const auto presets = p.getPresetsInPack (packs[i]);
            if (presets.isEmpty())
                continue;
            juce::PopupMenu sub;
            for (const auto& preset : presets)
            {
                // Ids follow the position in the full list, not in the pack, because the callback
                // looks the name up there: a preset at index 4 gets id 5, and result 5 reads
                // menuChoices[4]. Names missing from the list are left out.
                const auto o = list.indexOf (preset, true);
                if (o >= 0)
                    addChoice (sub, o + 1, preset, i, o == current);
            }
            std::unique_ptr<juce::Drawable> icon;
            if (style != nullptr)
                icon = style->packIcon.createCopy();
            newMenu.addSubMenu (packs[i].isEmpty() ? juce::String ("No Pack") : packs[i], sub, true, std::move (icon));
        }
    }
    else
    {
        // Without pack folders every preset of the list is offered directly.
        for (int o = 0; o < list.size(); ++o)
            addChoice (newMenu, o + 1, list[o], 0, o == current);
    }

    text = name;
    menu = newMenu;
    menuChoices = list;
    return true;
}

void PresetsComboBox::buildProgramMenu (juce::AudioPluginInstance& p)
{
    juce::PopupMenu newMenu;
    juce::StringArray choices;
    const auto current = p.getCurrentProgram();
    // Program i gets id i + 1, which the callback turns back into the program number. Unnamed
    // programs still need a visible item, so they are listed as "program".
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto programName = p.getProgramName (i);
        addChoice (newMenu, i + 1, programName.isEmpty() ? juce::String ("program") : programName, i, i == current);
        choices.add (juce::String (i));
    }
    text = p.getProgramName (current);
    menu = newMenu;
    menuChoices = choices;
}

void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    menu.showMenuAsync (boxMenuOptions (this), juce::ModalCallbackFunction::forComponent (myPopupCallback, this));
}

void PresetsComboBox::myPopupCallback (int result, PresetsComboBox* box)
{
    if (result < 1 || box == nullptr)
        return;
    // Asked for anew, because the slot may hold another effect than when the menu opened.
    if (auto* target = box->getPluginInstance())
    {
        if (auto* internal = dynamic_cast<InternalPlugin*> (target))
        {
            // By name: the processor's list may have changed since the menu was built.
            const auto name = box->menuChoices[result - 1];
            // An index past the end of the choices gives an empty name, which loads nothing.
            if (name.isNotEmpty())
                internal->loadPreset (name, false);
        }
        else
        {
            target->setCurrentProgram (result - 1);
        }
    }
    box->repaint();
}

void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // This notification can arrive on another thread, so the rebuild is posted to the message
    // thread. The safe pointer turns null if the box is deleted before the posted call runs.
    juce::Component::SafePointer<PresetsComboBox> self (this);
    juce::MessageManager::callAsync ([self] {
        if (auto* box = self.getComponent())
            box->refreshUI();
    });
}

void PresetsComboBox::resized()
{
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), (int) (getWidth() * 0.5));
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    refreshColors();
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (findColour (StyleSheet::darkBackgroundColourId).withAlpha (0.25f));
    g.fillAll();

    const auto control = findColour (StyleSheet::controlColourId);
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.0f), 0.0f, 0.0f, control.withAlpha (0.9f), 0.0f, (float) h, false));
    g.drawRect (0, 0, w, h, 1);

    const juce::Rectangle<int> textArea (4, 3, w - 8, h - 6);
    auto textColour = findColour (StyleSheet::textColourId);
    if (getPluginInstance() == nullptr)
    {
        g.setColour (textColour);
        g.drawText (" presets ", textArea, juce::Justification::centred, true);
    }
    else
    {
        if (text.isEmpty())
        {
            g.setFont (juce::Font (12.0f, juce::Font::italic));
            text = " presets ";
        }
        // The leading asterisk that buildPresetMenu puts on a changed preset is what selects the
        // shifted hue here.
        g.setColour (text.startsWith ("*") ? textColour.withRotatedHue (0.1f) : textColour);
        g.drawFittedText (text, textArea, juce::Justification::centred, 1, minimumTextScale);
    }

    // The arrow lives in a square at the right edge, as wide as the shorter side. At 100 by 20 the
    // square starts at x = 80, and the triangle runs from (86, 9) and (94, 9) down to (90, 13).
    const auto s = (float) juce::jmin (w, h);
    const auto left = (float) w - s;
    juce::Path arrow;
    arrow.addTriangle (left + 0.5f * s, 0.65f * s, left + 0.7f * s, 0.45f * s, left + 0.3f * s, 0.45f * s);
    g.setColour (textColour.withAlpha (isEnabled() ? 0.15f : 0.15f * 0.3f));
    g.fillPath (arrow);
}
