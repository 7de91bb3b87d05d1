// Writes the default presets the plug-in ships (resources/presets/) from the processors themselves:
// each built as the factory builds it, its parameters set to their shipped defaults
// (support/DefaultPresetChoices.h), its state saved as a preset file is. Run it by hand after a change
// to a processor's parameters or to the choices:
//     quintara_write_default_presets <checkout>/resources/presets

#include "support/DefaultPresetChoices.h"
#include "support/MessagePump.h"
#include "support/StandInService.h"
#include "support/TestEnvironment.h"

#include "content/PresetFiles.h"
#include "host/InternalEffectFactory.h"
#include "shared/MySharedData.h"
#include "web/API_Adaptor.h"

#include <iostream>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
std::unique_ptr<InternalPlugin> build (int type)
{
    if (type == 0)
        return std::unique_ptr<InternalPlugin> (dynamic_cast<InternalPlugin*> (createPluginFilter()));
    return std::unique_ptr<InternalPlugin> (createInternalEffect (type));
}

juce::String presetText (InternalPlugin& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", processor.defaultPresetName, nullptr);
    preset.setProperty ("pack", "Core", nullptr);
    preset.setProperty ("product_name", processor.getName(), nullptr);
    preset.setProperty ("product_version", juce::String (MySharedData::getCurrentProductVersion(), 2), nullptr);
    preset.setProperty ("state", PresetFiles::encodeState (state), nullptr);
    preset.setProperty ("preset_name", processor.defaultPresetName, nullptr);
    preset.appendChild (juce::ValueTree ("asset"), nullptr);
    return preset.createXml()->toString();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <folder of the shipped presets>\n";
        return 2;
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // Nothing of a real user is read or written, and no store is asked.
    quintara::test::installTemporaryHome();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
        for (const int type : quintara::test::processorsWithDefaultPresets())
        {
            auto processor = build (type);
            if (processor == nullptr)
            {
                std::cerr << "no processor of type " << type << "\n";
                result = 1;
                continue;
            }
            processor->loadsDefaultPreset = false;
            // Whatever it loads by itself (a default preset already shipped) is done before the values are set.
            quintara::test::pumpUntil ([&] { return ! processor->isLoading() && ! processor->getLoadSaveThread()->isThreadRunning(); }, 20000);
            // Prepared as a slot or a host prepares it: some ranges take their final shape only then.
            processor->prepareToPlay (48000.0, 512);
            quintara::test::setShippedDefaults (type, *processor);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

            const auto file = folder.getChildFile (processor->getName().removeCharacters (" ") + ".fx");
            if (! file.replaceWithText (presetText (*processor)))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                result = 1;
            }
            else
                std::cout << file.getFileName() << ": " << processor->defaultPresetName << "\n";
        }
    }
    quintara::test::removeTemporaryHome();
    return result;
}
