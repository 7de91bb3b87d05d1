// The factory of the system's own effects, keyed by their type number.
#include "host/InternalEffectFactory.h"

#include "effects/character/AudioVisual.h"
#include "effects/character/BitCrusher.h"
#include "effects/character/DozozoZeziziz.h"
#include "effects/character/Gater.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Sablewick.h"
#include "effects/character/Stutter.h"
#include "effects/character/Vocoder.h"
#include "effects/character/Zidarer.h"
#include "effects/dynamics_eq/Compressor.h"
#include "effects/dynamics_eq/EnvelopeFollower.h"
#include "effects/dynamics_eq/GraphicEQ.h"
#include "effects/dynamics_eq/LimiterEffect.h"
#include "effects/dynamics_eq/MultiBandEQ.h"
#include "effects/dynamics_eq/MultibandCompressor.h"
#include "effects/dynamics_eq/ParaEQ.h"
#include "effects/dynamics_eq/Shaper.h"
#include "effects/modulation_time/Chorus.h"
#include "effects/modulation_time/Delay.h"
#include "effects/modulation_time/Flanger.h"
#include "effects/modulation_time/Reverb.h"
#include "effects/modulation_time/RingMod.h"
#include "effects/modulation_time/Stereoizer.h"
#include "effects/modulation_time/Tremolo.h"
#include "effects/modulation_time/Vibrato.h"
#include "host/GainProcessor.h"
#include "host/WindowsCloseFirst.h"
#include "host/pluginManager.h"
#include "synth/AutoFilter.h"
#include "synth/FFT.h"

#include <memory>

// Works in three steps: the number picks the class, the finished object registers its parameters,
// and ownership passes to the caller as a plain pointer. The effect is not published here: made
// off the message thread, it holds its change messages back until it, or the processor it was made
// inside, is published.
InternalPlugin* createInternalEffect (INTERNAL_PLUGIN_TYPE type)
{
    // Holds the effect until the last line, so that it is deleted if registering its parameters
    // throws.
    std::unique_ptr<InternalPlugin> effect;

    // Every number that names an effect is listed. An effect whose processor is not part of this
    // build yields none, like an unknown number, and its slot stays empty (audio passes through).
    switch (type)
    {
        case 1:
            // The wrapper is the outermost class, so its destructor runs before the effect's own
            // members are destroyed. The base destructor closes windows as well, but by then those
            // members are gone, and an open editor could still point at them. A new case needs the
            // wrapper for the same reason.
            effect = std::make_unique<WindowsCloseFirst<EnvFollowerProcessor>>();
            break;
        case 2:
            effect = std::make_unique<WindowsCloseFirst<AutoFilterProcessor>>();
            break;
        case 3:
            effect = std::make_unique<WindowsCloseFirst<MBandCompressorProcessor>>();
            break;
        case 5:
            effect = std::make_unique<WindowsCloseFirst<MultiBandEQProcessor>>();
            break;
        case 6:
            effect = std::make_unique<WindowsCloseFirst<VarnisEQAP>>();
            break;
        case 12:
            effect = std::make_unique<WindowsCloseFirst<FFTProcessor>>();
            break;
        case 19:
            effect = std::make_unique<WindowsCloseFirst<LumbracAP>>();
            break;
        case 21:
            effect = std::make_unique<WindowsCloseFirst<AudioVisualAP>>();
            break;
        case 40:
            effect = std::make_unique<WindowsCloseFirst<CompressorProcessor>>();
            break;
        case 42:
            // The band count is passed on to the processor's constructor; the other cases
            // construct theirs without arguments.
            effect = std::make_unique<WindowsCloseFirst<GraphicEQProcessor>> (GraphicEQProcessor::factoryBands);
            break;
        // Must equal GainProcessor::typeNumber, which the constructor stores as pluginType and the
        // plug-in description carries as uniqueId. If the two differed, a description made from a
        // gain effect would no longer lead back to this case.
        case 43:
            effect = std::make_unique<WindowsCloseFirst<GainProcessor>>();
            break;
        // From here on most labels are the classes' own constants. They share one switch with the
        // plain numbers, so a new type number that is already taken does not compile.
        case LimiterProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<LimiterProcessor>>();
            break;
        case GlitchProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<GlitchProcessor>>();
            break;
        case Vocoder::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<Vocoder>>();
            break;
        case GaterProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<GaterProcessor>>();
            break;
        case StutterProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<StutterProcessor>>();
            break;
        case FlangerProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<FlangerProcessor>>();
            break;
        case ChorusProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<ChorusProcessor>>();
            break;
        case TremoloProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<TremoloProcessor>>();
            break;
        case VibratoProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<VibratoProcessor>>();
            break;
        case StereoizerProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<StereoizerProcessor>>();
            break;
        case DelayProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<DelayProcessor>>();
            break;
        case ReverbProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<ReverbProcessor>>();
            break;
        case RingModProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<RingModProcessor>>();
            break;
        case BitCrusherProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<BitCrusherProcessor>>();
            break;
        case OverdriveProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<OverdriveProcessor>>();
            break;
        case ZidarerProcessor::typeNumber:
            effect = std::make_unique<WindowsCloseFirst<ZidarerProcessor>>();
            break;

        case 39:
            effect = std::make_unique<WindowsCloseFirst<SablewickProcessor>>();
            break;
        default:
            // Leaves before the shared steps below, which need an effect to work on. The -1 that a
            // processor starts with as its pluginType ends here too.
            return nullptr;
    }

    // Runs on the complete object. Handles that already have a host index are skipped, so an
    // effect that registered its parameters in its constructor, as the gain effect does, does not
    // get them twice.
    effect->initParams();
    // From here on nothing in this function deletes the effect; the caller must take it over.
    return effect.release();
}

InternalPlugin* InternalPlugin::CreatePluginInstance (INTERNAL_PLUGIN_TYPE type)
{
    // Passes a null result on, so callers have to test for it.
    return createInternalEffect (type);
}

std::unique_ptr<juce::AudioPluginInstance>
VM_PluginFormatManager::buildNativePlugin (const juce::PluginDescription& description)
{
    // The uniqueId is the type number that fillInPluginDescription wrote, so a description with 43
    // builds a gain effect. The new pointer owns the effect at once, and it is empty for a number
    // without a processor.
    return std::unique_ptr<juce::AudioPluginInstance> (createInternalEffect (description.uniqueId));
}
