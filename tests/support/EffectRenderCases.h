#pragma once

// The effects whose sound is kept as stored renders: each at its default settings and at one or two other
// settings with its modulation at work.

#include "support/RenderFixtures.h"

#include "effects/character/BitCrusher.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Sablewick.h"
#include "effects/character/Stutter.h"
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

/** The room the reverb's renders play: one second of decaying noise at 48 kHz (taken up at the render's rate), written
    once into the temporary folder. */
inline juce::File renderRoomImpulse()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quintara_render_room.wav");
    if (file.existsAsFile())
        return file;
    juce::AudioBuffer<float> impulse (1, 48000);
    juce::Random random (39);
    for (int i = 0; i < impulse.getNumSamples(); ++i)
        impulse.setSample (0, i, (2.0f * random.nextFloat() - 1.0f) * std::exp (-4.0f * (float) i / (float) impulse.getNumSamples()));
    juce::MemoryBlock data;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::MemoryOutputStream (data, false), 48000.0, 1, 32, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples()))
            return {};
    }
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

/** The reverb takes its room up on a thread of its own: the render waits long enough for it to arrive. */
inline RenderCase reverbRenderCase (const char* name, RenderSettings settings)
{
    return {name, SablewickProcessor::typeNumber,
            [] (InternalPlugin& fx) { dynamic_cast<SablewickProcessor&> (fx).loadImpulseFromFile (renderRoomImpulse()); },
            settings,
            [waited = std::make_shared<int> (0)] (InternalPlugin&)
            {
                // Counted afresh for each render of the case.
                if (++*waited <= 100)
                    return false;
                *waited = 0;
                return true;
            }};
}

inline std::vector<RenderCase> effectRenderCases()
{
    // Past the room's second, after the fade into it; one at a block far from the engine's own length.
    RenderSettings reverbRoom;
    reverbRoom.blocks = 8 + 100;
    reverbRoom.warmUpBlocks = 8;
    RenderSettings reverbSmallBlocks;
    reverbSmallBlocks.rate = 48000.0;
    reverbSmallBlocks.blockLength = 100;
    reverbSmallBlocks.warmUpBlocks = 40;
    reverbSmallBlocks.blocks = 40 + 500;

    RenderSettings stutterPlaying;
    stutterPlaying.playing = true;
    stutterPlaying.blocks = 140; // the default grain, read four times faster, is cut once 96001 samples are recorded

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
        reverbRenderCase ("sablewick_room", reverbRoom),
        reverbRenderCase ("sablewick_small_blocks", reverbSmallBlocks),
        {"stutter_default", StutterProcessor::typeNumber, nullptr, {}, nullptr},
        {"stutter_own_speed", StutterProcessor::typeNumber,
         [] (InternalPlugin& fx) { setPlain (fx, StutterProcessor::grainFreqIndex, 0.0f); }, {}, nullptr},
        {"stutter_octave_down", StutterProcessor::typeNumber,
         [] (InternalPlugin& fx) { setPlain (fx, StutterProcessor::grainFreqIndex, -12.0f); }, {}, nullptr},
        // With the transport running the grain is recorded and heard: two octaves up (its default, every output
        // on a whole source position) and a fifth up (between them).
        {"stutter_playing", StutterProcessor::typeNumber, nullptr, stutterPlaying, nullptr},
        {"stutter_playing_fifth", StutterProcessor::typeNumber,
         [] (InternalPlugin& fx) { setPlain (fx, StutterProcessor::grainFreqIndex, 7.0f); }, stutterPlaying, nullptr},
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
