// The plug-in entry: the wrappers (VST3, Standalone, AU) ask it for the processor they own.
#include "host/WindowsCloseFirst.h"
#include "synth/QuintaraSynthAP.h"

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // An exception in construction releases the allocation and propagates.
    // Whatever the host deletes while panels of the plug-in are still open, they close first.
    auto synth = std::make_unique<WindowsCloseFirst<QuintaraSynthAP>>();
    synth->setAsMasterProcessor (true);
    synth->initParams();

    // The Standalone app opens an audio input for every input channel its processor has. The
    // synthesizer plays from MIDI: a capture stream would feed it nothing (the app mutes it against
    // feedback, with a bar saying so), and the app's audio thread would wait for each captured block
    // before it renders and writes the next one, so that a late capture starved the playback.
    if (synth->wrapperType == juce::AudioProcessor::wrapperType_Standalone)
        if (auto* input = synth->getBus (true, 0))
            input->enable (false);
    return synth.release();
}

InternalPlugin* InternalPlugin::CreatePluginInstance (const juce::String&)
{
    return new WindowsCloseFirst<QuintaraSynthAP>();
}
