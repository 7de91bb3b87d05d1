/*
 * Runs the effects as a host would, with a moving play head and busy settings, and checks what the
 * audio thread depends on. One test counts allocations inside processBlock while tempo and metre
 * change. Another slows the tempo beyond what was prepared and expects longer recording memory to
 * appear only after the message thread has run. The last sweeps sample rates, block sizes and
 * random automation, and requires clean output from each block.
 */
#include "effects_character/CharacterTestSupport.h"

#include "effects/character/BitCrusher.h"
#include "effects/character/DozozoZeziziz.h"
#include "effects/character/Gater.h"
#include "effects/character/Overdrive.h"
#include "effects/character/Stutter.h"
#include "effects/character/Vocoder.h"
#include "effects/character/Zidarer.h"
#include "support/AllocationCounter.h"

using namespace quintara::test;

namespace
{
/** Busy settings: every step may fire, glitches reverse and pitch, grains move, the pitch shifts. */
void makeBusy (InternalPlugin& fx)
{
    // Takes values in the parameter's own units and converts them to the 0 to 1 that a host sends.
    // The index enums must therefore follow the order of getControlParameter.
    auto set = [&fx] (int i, float plain)
    {
        auto* p = fx.getControlParameter (i);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    if (auto* gater = dynamic_cast<GaterProcessor*> (&fx))
        for (int s = 0; s < 16; ++s)
            gater->sequencer.setChance (s, 0.6f);
    if (auto* glitch = dynamic_cast<GlitchProcessor*> (&fx))
    {
        for (int s = 0; s < 16; ++s)
            glitch->sequencer.setChance (s, 0.7f);
        set (GlitchProcessor::lengthIndex, 1.0f / 8.0f);
        set (GlitchProcessor::reverseChanceIndex, 50.0f);
        set (GlitchProcessor::pitchChanceIndex, 50.0f);
        set (GlitchProcessor::pitchShiftIndex, 7.0f);
    }
    if (dynamic_cast<StutterProcessor*> (&fx) != nullptr)
    {
        set (StutterProcessor::grainMoveIndex, 0.5f);
        set (StutterProcessor::fadeLengthIndex, 30.0f);
        // This is a plain member and not a parameter, so it cannot go through the set function
        // above.
        dynamic_cast<StutterProcessor&> (fx).dynamics = true;
    }
    if (dynamic_cast<Vocoder*> (&fx) != nullptr)
        set (Vocoder::pitchShiftIndex, -5.0f);
    if (dynamic_cast<OverdriveProcessor*> (&fx) != nullptr)
    {
        // The distortion starts switched off; without this line its stages would be bypassed and
        // the tests would exercise almost nothing.
        set (OverdriveProcessor::enabledIndex, 1.0f);
        set (OverdriveProcessor::fattenIndex, 60.0f);
        for (int k = 0; k < OverdriveProcessor::numHarmonics; ++k)
            set (OverdriveProcessor::distBIndex + k, 40.0f);
    }
    if (dynamic_cast<BitCrusherProcessor*> (&fx) != nullptr)
    {
        set (BitCrusherProcessor::noiseIndex, -12.0f);
        set (BitCrusherProcessor::bitsIndex, 6.0f);
        set (BitCrusherProcessor::rateReductionIndex, 3.0f);
        set (BitCrusherProcessor::spreadIndex, 170.0f);
    }
    if (dynamic_cast<ZidarerProcessor*> (&fx) != nullptr)
    {
        set (ZidarerProcessor::enabledIndex, 1.0f);
        set (ZidarerProcessor::limitIndex, 1.0f);
        set (ZidarerProcessor::firstBandIndex + 10, 12.0f);
    }
}

void fillNoise (juce::AudioBuffer<float>& b, juce::Random& random)
{
    // Samples lie between -0.4 and 0.4, which leaves headroom for the boosts set in makeBusy.
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, 0.8f * (random.nextFloat() - 0.5f));
}
} // namespace

TEST (CharacterRealTime, NoAllocationInABlockAcrossTempoAndMetreChanges)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (96000.0, 1024);
    for (int type : {11, 31, 32, 52, 17, 18, 41})
    {
        std::unique_ptr<InternalPlugin> fx (createInternalEffect (type));
        fx->runsOwnModulators = true;
        HostPlayHeadStub head;
        head.position = HostPlayHeadStub::at (0.0, 120.0, 4);
        fx->setPlayHead (&head);
        fx->prepareToPlay (96000.0, 1024);
        makeBusy (*fx);

        juce::AudioBuffer<float> b (2, 1024);
        juce::MidiBuffer midi;
        juce::Random random (9);
        const double tempi[] = {120.0, 93.0, 171.0, 60.0, 140.0};
        const int metres[] = {4, 3, 7, 4, 5};
        // Every 120 blocks the next tempo and metre pair takes over, so 600 blocks pass through
        // all five and cross four changes.
        for (int block = 0; block < 600; ++block)
        {
            auto& pos = *head.position;
            pos.setBpm (tempi[(block / 120) % 5]);
            pos.setTimeSignature (juce::AudioPlayHead::TimeSignature{metres[(block / 120) % 5], 4});
            // Moves on by one block in quarter notes: 1024 samples at 96 kHz and 120 beats per
            // minute are about 0.0213. The tempo is set first so that the step uses the new one.
            pos.setPpqPosition (*pos.getPpqPosition() + 1024.0 / 96000.0 * *pos.getBpm() / 60.0);
            fillNoise (b, random);
            int allocations = 0;
            {
                // The scope holds the processing call alone. The count is copied out before the
                // assertions, since building their messages or filling the buffer may allocate and
                // must not be charged to the effect.
                ScopedAllocationCounter counter;
                fx->processBlock (b, midi);
                allocations = counter.allocations();
            }
            ASSERT_EQ (allocations, 0) << fx->getName() << " block " << block;
            ASSERT_TRUE (isCleanAudio (b)) << fx->getName();
        }
    }
}

TEST (CharacterRealTime, ASlowerTempoThanPreparedGrowsTheRecordingOnTheMessageThread)
{
    // At 120 beats per minute a measure of four beats lasts 2 s, 88200 samples. At 20 it lasts 12
    // s, 529200 samples; the glitch effect keeps two measures and the stutter one.
    EffectRig<GlitchProcessor> glitch (44100.0, 512, 120.0);
    EffectRig<StutterProcessor> stutter (44100.0, 512, 120.0);
    glitch.render (silence (1024));
    stutter.render (silence (1024));
    for (auto* head : {&glitch.playHead, &stutter.playHead})
        head->position->setBpm (20.0); // 12 s a measure: more than was prepared
    glitch.render (silence (2048));
    stutter.render (silence (2048));
    EXPECT_EQ (glitch->getRecordLength(), 2 * 88200); // still the old length: nothing allocated here

    // Runs the message loop until both buffers have grown. The result is not tested here, because
    // a timeout shows up in the length checks below.
    pumpUntil ([&] { return glitch->recordStorage.getCapacity() >= 2 * 529200 && stutter->storage.getCapacity() >= 529200; }, 5000);
    // Another block is needed after the growth: only processing takes up the new length.
    glitch.render (silence (1024));
    stutter.render (silence (1024));
    EXPECT_EQ (glitch->getRecordLength(), 2 * 529200);
    EXPECT_EQ (stutter->ringLength.load(), 529200);
}

TEST (CharacterRealTime, CleanOutputAtEveryRateAndBlockSize)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (int block : {64, 100, 256, 1024})
            for (int type : {11, 31, 32, 52, 17, 18, 41})
            {
                juce::SharedResourcePointer<MySharedData> shared;
                shared->setAudioSetup (rate, block);
                std::unique_ptr<InternalPlugin> fx (createInternalEffect (type));
                fx->runsOwnModulators = true;
                HostPlayHeadStub head;
                head.position = HostPlayHeadStub::at (0.0, 133.0, 4);
                fx->setPlayHead (&head);
                fx->prepareToPlay (rate, block);
                makeBusy (*fx);

                // The seed depends on type and block size, so each combination has its own
                // repeatable sequence of noise and automation.
                juce::Random random (type * 31 + block);
                juce::AudioBuffer<float> b (2, block);
                juce::MidiBuffer midi;
                // About three seconds at each setting: 2067 blocks of 64 samples at 44.1 kHz, but
                // only 129 blocks of 1024.
                const int blocks = (int) (rate * 3.0) / block;
                for (int k = 0; k < blocks; ++k)
                {
                    // Random automation inside the block stream, as a validator does.
                    if (k % 7 == 0)
                    {
                        // May pick any control, including one that makeBusy has just set, so an
                        // effect can also be switched off and on again along the way.
                        auto* p = fx->getControlParameter (random.nextInt (fx->getNumParams()));
                        p->setValueNotifyingHost (random.nextFloat());
                    }
                    fillNoise (b, random);
                    if (k % 50 == 49)
                        b.clear(); // silence too
                    fx->processBlock (b, midi);
                    // The position moves after the block here, so the first block starts exactly
                    // at zero.
                    head.position->setPpqPosition (*head.position->getPpqPosition() + block / rate * 133.0 / 60.0);
                    ASSERT_TRUE (isCleanAudio (b)) << fx->getName() << " " << rate << " " << block;
                }
            }
}
