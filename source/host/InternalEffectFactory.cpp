// The factory of the system's own effects, keyed by their type number.
#include "host/InternalEffectFactory.h"

#include "effects/character/AudioVisual.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/Shaper.h"

#include "host/GainProcessor.h"
#include "host/pluginManager.h"
#include "synth/AutoFilter.h"
#include "synth/FFT.h"

#include <memory>

InternalPlugin* createInternalEffect (INTERNAL_PLUGIN_TYPE type)
{
    std::unique_ptr<InternalPlugin> effect;

    // Every number that names an effect is listed. An effect whose processor is not part of this
    // build yields none, like an unknown number, and its slot stays empty (audio passes through).
    switch (type)
    {
        case 2:
            effect = std::make_unique<AutoFilterProcessor>();
            break;
        case 12:
            effect = std::make_unique<FFTProcessor>();
            break;
        case 19:
            effect = std::make_unique<LumbracAP>();
            break;
        case 21:
            effect = std::make_unique<AudioVisualAP>();
            break;
        case 42:
            effect = std::make_unique<GraphicEQProcessor> (GraphicEQProcessor::factoryBands);
            break;
        case 43:
            effect = std::make_unique<GainProcessor>();
            break;

        case 1:  // envelope follower
        case 3:  // multiband compressor
        case 4:  // delay
        case 5:  // multi band EQ
        case 6:  // Varnis EQ
        case 8:  // flanger
        case 10: // reverb
        case 11: // Dozozo Zeziziz
        case 15: // chorus
        case 17: // bit crusher
        case 18: // Vovizezuz 5
        case 31: // vocoder
        case 32: // gater
        case 35: // ring modulator
        case 37: // tremolo
        case 38: // vibrato
        case 39: // Sablewick
        case 40: // compressor
        case 41: // Zidarer
        case 52: // stutter
        case 54: // stereoizer
        default:
            return nullptr;
    }

    effect->initParams();
    return effect.release();
}

InternalPlugin* InternalPlugin::CreatePluginInstance (INTERNAL_PLUGIN_TYPE type)
{
    return createInternalEffect (type);
}

std::unique_ptr<juce::AudioPluginInstance>
VM_PluginFormatManager::buildNativePlugin (const juce::PluginDescription& description)
{
    return std::unique_ptr<juce::AudioPluginInstance> (createInternalEffect (description.uniqueId));
}
