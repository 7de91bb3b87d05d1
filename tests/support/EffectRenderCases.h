#pragma once

// The effects whose sound is kept as stored renders: each at its default settings and at one or two other
// settings with its modulation at work.

#include "support/RenderFixtures.h"

#include "effects/character/BitCrusher.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Zidarer.h"
#include "effects/dynamics_eq/Compressor.h"
#include "effects/modulation_time/Delay.h"
#include "effects/modulation_time/Flanger.h"
#include "effects/modulation_time/RingMod.h"
#include "effects/modulation_time/Stereoizer.h"
#include "modulation/WaveGenMod.h"

#include <cmath>

namespace quintara::fixtures
{
/** True once every LFO modulator of the effect has its wave tables. */
inline bool modulatorTablesReady (InternalPlugin& effect)
{
    const juce::ScopedLock sl (effect.modulators.getLock());
    for (auto* mod : effect.modulators)
        if (auto* lfo = dynamic_cast<WaveGenMod*> (mod))
            if (lfo->generator != nullptr && ! lfo->generator->renderer.isReady())
                return false;
    return true;
}

inline bool flangerReady (InternalPlugin& effect)
{
    return dynamic_cast<FlangerProcessor&> (effect).lfo.waveGenerator->renderer.isReady();
}

/** Each Stereoizer draws its own turning angles when made: a render that is to repeat sets them. These are
    the angles every Stereoizer turned while they came from one fixed seed, which the stored renders hold. */
inline void fixStereoizerPhases (StereoizerProcessor& stereoizer)
{
    juce::Random random (54);
    for (auto& phase : stereoizer.randomPhases)
        phase = random.nextFloat() * 6.2831855f - 3.1415927f;
}

/** The same for an effect that is a Stereoizer or holds one (the BitCrusher, the RingMod). */
inline void fixStereoizerPhases (InternalPlugin& effect)
{
    if (auto* stereoizer = dynamic_cast<StereoizerProcessor*> (&effect))
        fixStereoizerPhases (*stereoizer);
    else if (auto* crusher = dynamic_cast<BitCrusherProcessor*> (&effect))
        fixStereoizerPhases (crusher->stereoizer);
    else if (auto* ringMod = dynamic_cast<RingModProcessor*> (&effect))
        fixStereoizerPhases (ringMod->stereoizer);
}

inline std::vector<RenderCase> effectRenderCases()
{
    using D = DelayProcessor;
    RenderSettings delayLong; // past the first echo of the default one-half measure (one second at 120 bpm)
    delayLong.blocks = 120;
    delayLong.keepEvery = 32;

    return {
        {"delay_default", D::typeNumber, nullptr, delayLong, modulatorTablesReady},
        {"delay_swept", D::typeNumber,
         [] (InternalPlugin& fx)
         {
             setPlain (fx, D::lineParamIndex (0, D::timeParam), 0.0625f);
             setPlain (fx, D::lineParamIndex (0, D::feedbackParam), 60.0f);
             setPlain (fx, D::lineParamIndex (0, D::panParam), -50.0f);
             setPlain (fx, D::lineParamIndex (0, D::lfoAmountParam), 100.0f);
             setPlain (fx, D::lineParamIndex (1, D::timeParam), 0.125f);
             setPlain (fx, D::lineParamIndex (1, D::offsetParam), 0.03125f);
             setPlain (fx, D::lineParamIndex (1, D::feedbackParam), 40.0f);
         },
         {}, modulatorTablesReady},
        {"flanger_default", FlangerProcessor::typeNumber, nullptr, {}, flangerReady},
        {"flanger_deep", FlangerProcessor::typeNumber,
         [] (InternalPlugin& fx)
         {
             setPlain (fx, FlangerProcessor::depthIndex, 10.0f);
             setPlain (fx, FlangerProcessor::feedbackIndexParam, 40.0f);
             setPlain (fx, FlangerProcessor::spreadIndex, 200.0f);
             setPlain (fx, FlangerProcessor::freqIndex, 3.0f);
         },
         {}, flangerReady},
        {"vovizezuz_on", OverdriveProcessor::typeNumber,
         [] (InternalPlugin& fx) { setPlain (fx, OverdriveProcessor::enabledIndex, 1.0f); }, {}, nullptr},
        {"vovizezuz_driven", OverdriveProcessor::typeNumber,
         [] (InternalPlugin& fx)
         {
             setPlain (fx, OverdriveProcessor::enabledIndex, 1.0f);
             setPlain (fx, OverdriveProcessor::fattenIndex, 50.0f);
             for (int k = 0; k < OverdriveProcessor::numHarmonics; ++k)
                 setPlain (fx, OverdriveProcessor::distBIndex + k, 20.0f + 20.0f * (float) k);
             setPlain (fx, OverdriveProcessor::thresholdIndex, -30.0f);
             setPlain (fx, OverdriveProcessor::loIndex, 6.0f);
         },
         {}, nullptr},
        {"zidarer_on", ZidarerProcessor::typeNumber,
         [] (InternalPlugin& fx) { setPlain (fx, ZidarerProcessor::enabledIndex, 1.0f); }, {}, nullptr},
        {"zidarer_shaped", ZidarerProcessor::typeNumber,
         [] (InternalPlugin& fx)
         {
             setPlain (fx, ZidarerProcessor::enabledIndex, 1.0f);
             setPlain (fx, ZidarerProcessor::limitIndex, 1.0f);
             setPlain (fx, ZidarerProcessor::filterIndex, 1.0f);
             for (int k = 0; k < ZidarerProcessor::numBands; k += 3)
                 setPlain (fx, ZidarerProcessor::firstBandIndex + k, k % 2 == 0 ? 6.0f : -6.0f);
         },
         {}, nullptr},
        {"compressor_default", 40, nullptr, {}, nullptr},
        {"compressor_squeezing", 40,
         [] (InternalPlugin& fx)
         {
             setPlain (fx, CompressorProcessor::thresholdIndex, -24.0f);
             setPlain (fx, CompressorProcessor::ratioIndex, 0.8f);
         },
         {}, nullptr},
        {"stereoizer_default", StereoizerProcessor::typeNumber, [] (InternalPlugin& fx) { fixStereoizerPhases (fx); }, {}, nullptr},
        {"stereoizer_wide", StereoizerProcessor::typeNumber,
         [] (InternalPlugin& fx)
         {
             fixStereoizerPhases (fx);
             setPlain (fx, StereoizerProcessor::widthIndex, 1.0f);
         },
         {}, nullptr},
    };
}
} // namespace quintara::fixtures
