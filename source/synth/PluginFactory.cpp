// The plug-in entry: the wrappers (VST3, Standalone, AU) ask it for the processor they own.
#include "synth/QuintaraSynthAP.h"

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // An exception in construction releases the allocation and propagates.
    auto synth = std::make_unique<QuintaraSynthAP>();
    synth->setAsMasterProcessor (true);
    synth->initParams();
    return synth.release();
}

InternalPlugin* InternalPlugin::CreatePluginInstance (const juce::String&)
{
    return new QuintaraSynthAP();
}
