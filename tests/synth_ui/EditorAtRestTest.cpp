#include "SynthUiSupport.h"

#include "support/MessagePump.h"
#include "ui/RefreshClock.h"

#include <cstdlib>

using namespace synthui;

namespace
{
/** Pumps while feeding the synthesizer blocks on this thread (a note held when asked), until the
    condition holds or the time is up. */
template <typename Condition>
bool pumpWithBlocks (QuintaraSynthAP& synth, bool noteHeld, Condition&& condition, int timeoutMs)
{
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    bool started = false;
    return pumpUntil (
        [&]
        {
            b.clear();
            m.clear();
            if (noteHeld && ! started)
                m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 0);
            started = true;
            synth.processBlock (b, m);
            return condition();
        },
        timeoutMs);
}

juce::Image noise (int w, int h, int seed)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Random random (seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                                  (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256)));
    return image;
}

int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
            for (int shift = 0; shift < 32; shift += 8)
                largest = juce::jmax (largest, std::abs ((int) ((p.getNativeARGB() >> shift) & 255u)
                                                         - (int) ((q.getNativeARGB() >> shift) & 255u)));
        }
    return largest;
}
} // namespace

// With nothing moving the one refresh clock stops; live data that starts to move wakes it at the
// next look of the message-thread poller, and anything that then repaints keeps it awake.
TEST (RefreshClockRest, AViewShownTheSameValueRestsTheClockAndAChangeWakesIt)
{
    juce::Component view;
    view.setSize (20, 20);
    ShownOnDesktop shown (view);
    float value = 1.0f;
    WatchedView watch (view, 1, [&value] (std::vector<float>& v) { v.push_back (value); });
    auto& clock = RefreshClock::getInstance();

    EXPECT_TRUE (watch.lookNow()) << "the first look draws";
    EXPECT_FALSE (watch.lookNow()) << "the same value again: no repaint";
    for (int i = 0; i < RefreshClock::quietTicksToRest; ++i)
        clock.tickNow();
    EXPECT_FALSE (clock.isAwake()) << "a second without a change rests the clock";

    value = 2.0f;
    juce::SharedResourcePointer<MessageThreadPoller> poller;
    for (int i = 0; i < RefreshClock::pollsPerRestingLook; ++i)
        poller->pollNow();
    EXPECT_TRUE (clock.isAwake()) << "a resting look saw the change";
    EXPECT_FALSE (watch.lookNow());
}

// The synthesizer's editor on a display: with no audio nothing it shows moves, so its clock rests;
// a played note wakes it; hidden, it rests again while the synthesizer keeps playing.
TEST_F (SynthEditorTest, TheEditorRestsWhileNothingMovesAndWhileHidden)
{
    synth->prepareToPlay (48000.0, 256);
    editor->setSize (1078, 715);
    ShownOnDesktop shown (*editor);
    auto& clock = RefreshClock::getInstance();
    const auto resting = [&clock] { return ! clock.isAwake(); };

    EXPECT_TRUE (pumpUntil (resting, 10000)) << "no audio: the clock rests";
    EXPECT_TRUE (pumpWithBlocks (*synth, true, [&clock] { return clock.isAwake(); }, 5000)) << "a note wakes it";

    editor->setVisible (false);
    EXPECT_TRUE (pumpWithBlocks (*synth, false, resting, 10000)) << "hidden while notes play: it rests";
}

// The scope's trail is enlarged by hand for speed: it must show the pixels the renderer gives.
TEST (ScopeTrail, EnlargedAndGrownAsTheRendererDrawsThem)
{
    const auto trail = noise (37, 23, 1);
    juce::Image fast (juce::Image::ARGB, 74, 46, true), drawn (juce::Image::ARGB, 74, 46, true);
    ASSERT_TRUE (SynthOscScope::enlargeTwice (trail, fast, fast.getBounds()));
    {
        juce::Graphics g (drawn);
        g.drawImageTransformed (trail, juce::AffineTransform::scale (2.0f));
    }
    EXPECT_LE (largestDifference (fast, drawn), 2);

    // A frame brings up to date only parts of the window: a part, at odd or even places and of any
    // width, gets the pixels the whole enlargement gives there and nothing outside it is written.
    for (const auto part : {juce::Rectangle<int> (0, 0, 1, 1), juce::Rectangle<int> (1, 3, 7, 5), juce::Rectangle<int> (8, 8, 8, 8),
                            juce::Rectangle<int> (67, 40, 7, 6), juce::Rectangle<int> (3, 0, 70, 1), juce::Rectangle<int> (70, 9, 20, 50)})
    {
        const auto marker = juce::Colour (0xff345678);
        juce::Image piece (juce::Image::ARGB, 74, 46, true);
        piece.clear (piece.getBounds(), marker);
        ASSERT_TRUE (SynthOscScope::enlargeTwice (trail, piece, part));
        const auto written = part.getIntersection (piece.getBounds());
        for (int y = 0; y < 46; ++y)
            for (int x = 0; x < 74; ++x)
                ASSERT_EQ (piece.getPixelAt (x, y), written.contains (x, y) ? fast.getPixelAt (x, y) : marker)
                    << part.toString() << " at " << x << ", " << y;
    }

    // One frame of the trail: moved down a pixel, the last frame grown a tenth over it, a tenth faded.
    SynthOscScope scope (nullptr);
    const auto last = noise (60, 30, 2), older = noise (60, 30, 3);
    const auto veil = juce::Colour (0xff203040).withAlpha (0.1f);
    auto stepped = older.createCopy();
    scope.stepTrail (last, stepped, veil);
    auto reference = older.createCopy();
    reference.moveImageSection (0, 1, 0, 0, 60, 30);
    {
        juce::Graphics g (reference);
        g.drawImageTransformed (last, juce::AffineTransform::scale (1.1f, 1.1f, 30.0f, 15.0f - 1.5f));
        g.setColour (veil);
        g.fillAll();
    }
    EXPECT_LE (largestDifference (stepped, reference), 3);
}
