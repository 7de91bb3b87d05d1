/*
 * Builds the pop-up menu of a parameter and carries out the item chosen from it. Item ids are a
 * base plus a value, and the callback subtracts the base to get the value back, so both sides must
 * use the same bases. Opening the modulation mixer also needs a processor and a parameter index,
 * which are searched for outwards from the component the menu belongs to.
 */
#include "ui/ParameterMenu.h"

#include "editor/AP_Editor.h"
#include "editor/Screen.h"
#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "modulation_ui/ModMixer.h"
#include "ui/Style.h"
#include "ui/VM_Combobox.h"

namespace
{
struct NamedDivision
{
    const char* label;
    int division;
};

// The order here is the order in the menu. The value is added to the id base and comes back
// through midiParamMenuCallback.
constexpr NamedDivision menuDivisions[] = {{"none", BeatQuantizations::none},
                                           {"dotted", BeatQuantizations::dotted},
                                           {"straight", BeatQuantizations::straight},
                                           {"triplets", BeatQuantizations::triplets},
                                           {"common", BeatQuantizations::common},
                                           {"all ints", BeatQuantizations::allInts}};

// Null when the default look-and-feel is of another class; the menu is then built without icons.
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

// A submenu takes ownership of its icon, so it gets a copy and the style sheet keeps its own. The
// member pointer says which icon.
std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::*icon)
{
    if (auto* style = styleSheet())
        return (style->*icon).createCopy();
    return nullptr;
}

// Unlike iconCopy, this lends the style sheet's own drawable, and the caller must not delete it.
juce::DrawablePath* iconOf (juce::DrawablePath StyleSheet::*icon)
{
    auto* style = styleSheet();
    return style != nullptr ? &(style->*icon) : nullptr;
}
} // namespace

namespace Q_Functions
{
// Indexed by semitones above C; the same index is added to firstKey to form the item's id.
const char* const keyNames[12] = {"C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B "};

juce::PopupMenu getMenu (int current, bool pitch)
{
    juce::PopupMenu menu;
    if (pitch)
    {
        for (const auto& scale : MusicalScales::menuScales)
            menu.addItem (ParameterMenuIds::firstScale + scale.scale, scale.label, true, current == scale.scale);
        return menu;
    }

    for (const auto& division : menuDivisions)
    {
        // Zero and negative values both tick "none"; any other entry needs an exact match, so an
        // unlisted value leaves the menu without a tick.
        const bool ticked = division.division == BeatQuantizations::none ? current <= 0 : current == division.division;
        menu.addItem (ParameterMenuIds::firstDivision + division.division, division.label, true, ticked);
    }
    return menu;
}
} // namespace Q_Functions

juce::PopupMenu getMidiParamMenu (MidiParam* param, bool)
{
    juce::PopupMenu menu;
    if (param == nullptr)
        return menu;

    menu.addSubMenu ("Midi Learn", param->getMidiLearnMenu(), true, iconCopy (&StyleSheet::midiLearnIcon));

    // A handle without a value object gets no quantization entries but keeps learning, mixing and
    // inversion.
    if (auto* value = param->getParam())
    {
        const auto beat = value->getQProps (QuantizeType::Beat);
        const auto pitch = value->getQProps (QuantizeType::Pitch);

        // The longer title is used only when both kinds are offered and have to be told apart.
        if (beat.available)
            menu.addSubMenu (pitch.available ? "Beat Quantization" : "Quantization",
                             Q_Functions::getMenu (value->getBeatQuant(), false), true, iconCopy (&StyleSheet::quantizeIcon));

        if (pitch.available)
        {
            menu.addSubMenu (beat.available ? "Pitch Quantization" : "Quantization",
                             Q_Functions::getMenu (value->getPitchQuant(), true), true, iconCopy (&StyleSheet::quantizeIcon));
            if (pitch.keySelectable)
            {
                juce::PopupMenu keys;
                // The hue turns by 0.02 per semitone, from 0 at C to 0.22 at B. A key outside 0 to
                // 11 ticks nothing.
                for (int k = 0; k < 12; ++k)
                    keys.addColouredItem (ParameterMenuIds::firstKey + k, Q_Functions::keyNames[k],
                                          juce::Colours::lightblue.withRotatedHue (0.02f * (float) k), true, k == pitch.qKey);
                menu.addSubMenu ("Base Key", keys);
            }
        }
    }

    menu.addCustomItem (ParameterMenuIds::mixMods,
                        std::make_unique<CustomMenuItem> (iconOf (&StyleSheet::modulationIcon), "Mix Mods", 0), nullptr, "Mods");

    // Both forms share one id, so the callback need not know which was shown. The plain item shows
    // the state as a tick, the custom one receives it as 1 or 0.
    if (param->getName (100).equalsIgnoreCase ("Crossfade"))
        menu.addItem (ParameterMenuIds::invert, "Hamster Style (inverted)", true, param->isInverted());
    else
        menu.addCustomItem (ParameterMenuIds::invert,
                            std::make_unique<CustomMenuItem> (iconOf (&StyleSheet::invertIcon), "Invert", param->isInverted() ? 1 : 0),
                            nullptr, "Invert");
    return menu;
}

namespace
{
/** The index of the processor's parameter that a knob's handle stands for: the handle itself, or
    one that shares its value (a rack knob mirrors its slot effect's parameter); -1 for none. */
int indexOfParameter (InternalPlugin& processor, const MidiParam& param)
{
    // The first match wins. The null test on the value matters: without it, two handles that both
    // lack a value would compare equal.
    for (int i = 0; i < processor.params.size(); ++i)
        if (auto* p = processor.params[i];
            p == &param || (p != nullptr && p->getParam() != nullptr && p->getParam() == param.getParam()))
            return i;
    return -1;
}

/** The processors a knob may belong to, nearest first: the one whose pop-up or slot row it sits in,
    the one of the editor frame around it, and the effects in that processor's chain (the rack's
    knobs stand for them). */
juce::Array<InternalPlugin*> candidateProcessors (juce::Component* origin)
{
    juce::Array<InternalPlugin*> found;
    // The cast gives null for no owner or one of another class, and the search then relies on the
    // frames alone.
    if (auto* nearest = dynamic_cast<InternalPlugin*> (const_cast<juce::AudioProcessor*> (Screen::ownerFor (origin))))
        found.add (nearest);
    for (auto* c = origin; c != nullptr; c = c->getParentComponent())
        if (auto* frame = dynamic_cast<AP_Layout*> (c))
            if (auto* processor = frame->getProcessor())
            {
                // The frame's processor is often the nearest one already found, so duplicates are
                // dropped without changing the order.
                found.addIfNotAlreadyThere (processor);
                // Any link may be missing: no chain, an empty slot, or an effect that is not
                // internal. Such slots are passed over.
                if (auto* chain = processor->effectsHost.get())
                    for (int i = 0; i < chain->getNumSlots(); ++i)
                        if (auto slot = chain->getSlot (i))
                            if (auto* holder = slot->getPluginEffect())
                                if (auto* fx = holder->getInternalEffect())
                                    found.addIfNotAlreadyThere (fx);
            }
    return found;
}

void openModMixer (MidiParam* param, juce::Component* origin)
{
    InternalPlugin* processor = nullptr;
    int index = -1;
    // The index is assigned inside the test, so after the break it belongs to the processor just
    // stored. Stopping at the first hit makes the nearest candidate win; with no hit nothing
    // opens.
    for (auto* candidate : candidateProcessors (origin))
        if ((index = indexOfParameter (*candidate, *param)) >= 0)
        {
            processor = candidate;
            break;
        }
    if (processor == nullptr)
        return;

    // The mixer owns itself on the desktop and deletes itself when it loses the focus. It opens
    // centred on the window the knob is in, where the user is looking.
    auto* mixer = new ModMixer (processor, index);
    mixer->setVisible (true);
    const auto* top = origin->getTopLevelComponent();
    auto area = top->getScreenBounds();
    // Without usable window bounds the main display's free area serves instead. With no display
    // either, a mixer of 300 by 200 is centred on (150, 100), which puts its corner at the origin.
    if (area.isEmpty())
        area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                   ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea
                   : juce::Rectangle<int> (0, 0, mixer->getWidth(), mixer->getHeight());
    // Positioned before it gets a desktop window, so that the window opens in place.
    mixer->setCentrePosition (area.getCentre());
    mixer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
}
} // namespace

void midiParamMenuCallback (int id, MidiParam* param, juce::Component* origin)
{
    using namespace ParameterMenuIds;
    // A menu dismissed without a choice reports 0.
    if (id <= 0 || param == nullptr)
        return;

    // Tests run in order, so an id that fitted two would go to the earlier one. Each base claims
    // the 10000 ids from it upwards: firstDivision + 3 sets beat quantization 3. The key is also
    // reduced modulo 12 to stay within one octave.
    if (id == MidiLearner::clearShortcutsItem)
        param->clearMap();
    else if (id == MidiLearner::addMidiTriggerItem)
        param->mapNextMidi();
    else if (id >= firstDivision && id < firstDivision + 10000)
        param->setBeatQuant (id - firstDivision);
    else if (id >= firstScale && id < firstScale + 10000)
        param->setPitchQuant (id - firstScale);
    else if (id >= firstKey && id < firstKey + 10000)
        param->setQKey ((id - firstKey) % 12);
    else if (id == invert)
    {
        param->setInverted (!param->isInverted());
        // Tells the parameter's listeners about the flip; a MidiLearnerUI showing it, for example,
        // repaints.
        param->sendChangeMessage();
    }
    else if (id == mixMods && origin != nullptr)
        openModMixer (param, origin);
}
