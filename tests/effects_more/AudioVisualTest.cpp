/*
 * Checks that the audio-visual effect passes sound through untouched, starts its history thread in
 * prepareToPlay and not earlier, and keeps nothing from a scene. The first test runs a
 * factory-made effect through PreparedEffect; the others build AudioVisualAP themselves, so the
 * thread test has to set the shared rate and block size before preparing.
 */
#include "EffectTestSupport.h"

#include "effects/character/AudioVisual.h"

#include <random>

using namespace quintara::test;

namespace
{
// Counts deliveries, not sends: JUCE merges change messages that are still pending, so the message
// loop has to run before count means anything.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST (AudioVisualTest, OutputEqualsInputBitForBit)
{
    PreparedEffect p (21, 48000.0, 256);
    juce::AudioBuffer<float> b (2, 256), original (2, 256);
    juce::MidiBuffer m;
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int block = 0; block < 80; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                b.setSample (ch, i, noise (rng));
        // processBlock overwrites b, so the reference is taken first.
        original.makeCopyOf (b);
        p.effect->processBlock (b, m);
        // Once the fade-ins of every processor's gain stages have run (about 0.1 s), every block comes back
        // untouched.
        if (block < 40)
            continue;
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (b.getReadPointer (ch), original.getReadPointer (ch), 256 * sizeof (float)), 0)
                << "block " << block << " channel " << ch;
    }
}

TEST (AudioVisualTest, FrameThreadStartsWhenPreparedNeverBefore)
{
    juce::SharedResourcePointer<MySharedData> shared;
    shared->setAudioSetup (48000.0, 512);
    AudioVisualAP av;
    juce::AudioBuffer<float> b (2, 512);
    juce::MidiBuffer m;
    b.clear();
    av.processBlock (b, m);
    EXPECT_FALSE (av.history.isThreadRunning());
    EXPECT_EQ (av.history.getThreadName(), "Frame Allocator");
    EXPECT_EQ (av.analyser.fftSize.load(), 4096);
    EXPECT_TRUE (av.analyser.stftEnabled.load());

    av.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (av.history.isThreadRunning());
    for (int i = 0; i < 10; ++i)
    {
        fillSine (b);
        av.processBlock (b, m);
    }
    EXPECT_TRUE (av.history.isThreadRunning());
}

TEST (AudioVisualTest, LoadingAPresetOnlySendsAChangeMessage)
{
    AudioVisualAP av;
    ChangeCounter counter;
    // Lets messages left from construction go out before the counter listens.
    pump (20);
    av.addChangeListener (&counter);
    auto tree = juce::ValueTree ("AudioVisual");
    tree.setProperty ("anything", 3, nullptr);
    av.loadScene (tree);
    pump (50);
    EXPECT_EQ (counter.count, 1);
    // The counter is destroyed before av, which holds a plain pointer to it, so it has to be taken
    // off the list.
    av.removeChangeListener (&counter);

    auto saved = juce::ValueTree ("AudioVisual");
    av.saveScene (saved);
    EXPECT_EQ (saved.getNumProperties(), 0);
    EXPECT_EQ (saved.getNumChildren(), 0);
}
