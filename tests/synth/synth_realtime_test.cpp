/*
 * Drives the synthesizer block by block and checks what its audio callback must keep to: no heap
 * allocations while a full set of voices sounds, and bounded, non-silent output at several sample
 * rates and block sizes. Both tests call prepareToPlay before rendering, and send notes through
 * Render's per-block MIDI callback.
 */
#include "SynthTestSupport.h"

#include "support/AllocationCounter.h"

using namespace synthtest;

TEST (SynthRealTime, TwelveHeldVoicesAllocateNothingPerBlock)
{
    auto synth = makeSynth();
    constexpr int blockSize = 512;
    synth->prepareToPlay (48000.0, blockSize);

    Render r{*synth, blockSize};
    r.blocks (8,
              [] (int k, juce::MidiBuffer& m)
              {
                  // All notes start in the first block, one sample apart and three semitones
                  // apart, so twelve voices span notes 48 to 81 with no pitch repeated.
                  if (k == 0)
                      for (int i = 0; i < QuintaraSynthAP::maxVoices; ++i)
                          m.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, (juce::uint8) 100), i);
              });
    int active = 0;
    for (int i = 0; i < synth->getNumVoices(); ++i)
        active += synth->getVoice (i)->isActive() ? 1 : 0;
    // Stops here if fewer voices sound, since a zero count would then prove little.
    ASSERT_EQ (active, 12);

    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    int allocations = 0;
    {
        // The buffers exist before counting starts, and the count is read before the expectation
        // runs, so the test's own allocations stay out.
        quintara::test::ScopedAllocationCounter counter;
        for (int k = 0; k < 50; ++k)
        {
            b.clear();
            synth->processBlock (b, m);
        }
        allocations = counter.allocations();
    }
    EXPECT_EQ (allocations, 0);
}

TEST (SynthRealTime, CleanOutputAtEveryRateAndBlockSize)
{
    auto synth = makeSynth();
    juce::Random random (1234);
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int blockSize : {64, 333, 1024})
        {
            synth->prepareToPlay (rate, blockSize);
            Render r{*synth, blockSize};
            r.blocks ((int) (rate / blockSize), // about a second
                      [&] (int, juce::MidiBuffer& m)
                      {
                          const int pos = random.nextInt (blockSize);
                          const int note = 30 + random.nextInt (70);
                          switch (random.nextInt (4))
                          {
                              // Velocity runs from 1 to 127, because a note-on with velocity 0
                              // means note-off.
                              case 0: m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), pos); break;
                              case 1: m.addEvent (juce::MidiMessage::noteOff (1, note), pos); break;
                              case 2: m.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), pos); break;
                              default: m.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), pos); break;
                          }
                      });
            EXPECT_TRUE (r.clean) << rate << " Hz, " << blockSize;
            EXPECT_LE (r.peak, 1.25f) << rate << " Hz, " << blockSize;
            EXPECT_GT (r.peak, 0.0f) << rate << " Hz, " << blockSize;
            // Random note-offs can miss sounding notes, so one extra block releases whatever is
            // still held before the next prepareToPlay.
            juce::MidiBuffer allOff;
            allOff.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            juce::AudioBuffer<float> b (2, blockSize);
            b.clear();
            synth->processBlock (b, allOff);
        }
}
