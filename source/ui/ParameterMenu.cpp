#include "ui/ParameterMenu.h"

#include "editor/AP_Editor.h"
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

constexpr NamedDivision menuDivisions[] = {{"none", BeatQuantizations::none},
                                           {"dotted", BeatQuantizations::dotted},
                                           {"straight", BeatQuantizations::straight},
                                           {"triplets", BeatQuantizations::triplets},
                                           {"common", BeatQuantizations::common},
                                           {"all ints", BeatQuantizations::allInts}};

StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::*icon)
{
    if (auto* style = styleSheet())
        return (style->*icon).createCopy();
    return nullptr;
}

juce::DrawablePath* iconOf (juce::DrawablePath StyleSheet::*icon)
{
    auto* style = styleSheet();
    return style != nullptr ? &(style->*icon) : nullptr;
}
} // namespace

namespace Q_Functions
{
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

    if (auto* value = param->getParam())
    {
        const auto beat = value->getQProps (QuantizeType::Beat);
        const auto pitch = value->getQProps (QuantizeType::Pitch);

        if (beat.available)
            menu.addSubMenu (pitch.available ? "Beat Quantization" : "Quantization",
                             Q_Functions::getMenu (value->beatQuant, false), true, iconCopy (&StyleSheet::quantizeIcon));

        if (pitch.available)
        {
            menu.addSubMenu (beat.available ? "Pitch Quantization" : "Quantization",
                             Q_Functions::getMenu (value->pitchQuant, true), true, iconCopy (&StyleSheet::quantizeIcon));
            if (pitch.keySelectable)
            {
                juce::PopupMenu keys;
                for (int k = 0; k < 12; ++k)
                    keys.addColouredItem (ParameterMenuIds::firstKey + k, Q_Functions::keyNames[k],
                                          juce::Colours::lightblue.withRotatedHue (0.02f * (float) k), true, k == pitch.qKey);
                menu.addSubMenu ("Base Key", keys);
            }
        }
    }

    menu.addCustomItem (ParameterMenuIds::mixMods,
                        std::make_unique<CustomMenuItem> (iconOf (&StyleSheet::modulationIcon), "Mix Mods", 0), nullptr, "Mods");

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
void openModMixer (MidiParam* param, juce::Component* origin)
{
    auto* layout = origin->findParentComponentOfClass<AP_Layout>();
    auto* processor = layout != nullptr ? layout->getProcessor() : nullptr;
    if (processor == nullptr)
        return;
    const auto index = processor->params.indexOf (param);
    if (index < 0)
        return;

    // The mixer owns itself on the desktop and deletes itself when it loses the focus.
    auto* mixer = new ModMixer (processor, index);
    mixer->setVisible (true);
    mixer->setBounds (mixer->getBounds().withPosition (juce::Desktop::getMousePosition() + juce::Point<int> (0, 2)));
    mixer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
}
} // namespace

void midiParamMenuCallback (int id, MidiParam* param, juce::Component* origin)
{
    using namespace ParameterMenuIds;
    if (id <= 0 || param == nullptr)
        return;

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
        param->sendChangeMessage();
    }
    else if (id == mixMods && origin != nullptr)
        openModMixer (param, origin);
}
