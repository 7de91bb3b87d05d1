#include "SynthUiSupport.h"

#include "support/MessagePump.h"
#include "support/SimdLevels.h"
#include "editor/AP_Editor.h"
#include "ui/DirectDraw.h"
#include "editor/EffectsPanel.h"
#include "editor/Quintara_UI_Extras.h"
#include "shared/MessageThreadPoller.h"
#include "shared/WindowOwnership.h"
#include "ui/FFTUI.h"
#include "ui/RefreshClock.h"
#include "ui/WaveGeneratorUI.h"

#include <algorithm>
#include <functional>
#include <typeinfo>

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

    // Over the colour behind the scope: each pixel is the enlarged one laid over that colour.
    const auto behind = juce::Colour (0xff203040);
    juce::Image overBehind (juce::Image::ARGB, 74, 46, true);
    ASSERT_TRUE (SynthOscScope::enlargeTwice (trail, overBehind, overBehind.getBounds(), behind));
    const juce::Image::BitmapData enlarged (fast, juce::Image::BitmapData::readOnly), laid (overBehind, juce::Image::BitmapData::readOnly);
    const auto raw = [] (const juce::Image::BitmapData& d, int x, int y) { return *reinterpret_cast<const juce::uint32*> (d.getPixelPointer (x, y)); };
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 74; ++x)
        {
            const auto expected = PixelSums::over (raw (enlarged, x, y), behind.getPixelARGB().getNativeARGB());
            ASSERT_EQ (raw (laid, x, y), expected) << x << ", " << y;
        }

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

    // Kept up to date only in a part (the part the open middle shows): the same pixels there, the
    // rest left as it was.
    const juce::Rectangle<int> part (9, 4, 37, 19);
    auto inPart = older.createCopy();
    scope.stepTrail (last, inPart, veil, part);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (inPart.getPixelAt (x, y), (part.contains (x, y) ? stepped : older).getPixelAt (x, y)) << x << ", " << y;
}

// The trail's loops take eight pixels a step (AVX2), four (SSE2) or one, and the enlargement two source
// pixels at a time (SSE2) or one: every width gives the plain loops' pixels.
TEST (ScopeTrail, EveryLoopWidthGivesThePlainLoopsPixels)
{
    const auto trail = noise (37, 23, 4);
    const auto last = noise (61, 31, 5), older = noise (61, 31, 6);
    const auto veil = juce::Colour (0xff203040).withAlpha (0.1f);
    SynthOscScope scope (nullptr);
    auto drawAt = [&] (SimdLevel level)
    {
        quintara::test::ScopedSimdLimit limit (level);
        std::vector<juce::Image> out;
        out.emplace_back (juce::Image::ARGB, 74, 46, true);
        EXPECT_TRUE (SynthOscScope::enlargeTwice (trail, out.back(), out.back().getBounds()));
        out.emplace_back (juce::Image::ARGB, 74, 46, true);
        EXPECT_TRUE (SynthOscScope::enlargeTwice (trail, out.back(), {3, 5, 61, 17}));
        out.emplace_back (juce::Image::ARGB, 74, 46, true);
        EXPECT_TRUE (SynthOscScope::enlargeTwice (trail, out.back(), {1, 2, 70, 40}, juce::Colour (0xff203040)));
        out.emplace_back (juce::Image::ARGB, 74, 46, true);
        EXPECT_TRUE (SynthOscScope::enlargeTwice (trail, out.back(), {17, 3, 50, 30}, juce::Colour (0xff203040)));
        out.push_back (older.createCopy());
        scope.stepTrail (last, out.back(), veil);
        out.push_back (older.createCopy());
        scope.stepTrail (last, out.back(), veil, {5, 3, 43, 21});
        // The trace of a high chord (dozens of rows in a column), of a gentle wave (a few), and
        // of a flat line, at both scales, whole and in a part.
        std::vector<float> steep (300), gentle (300), flat (300, 40.0f);
        for (size_t i = 0; i < steep.size(); ++i)
        {
            steep[i] = 100.0f + 70.0f * std::sin (0.75f * (float) i) * std::cos (0.31f * (float) i);
            gentle[i] = 100.0f + 30.0f * std::sin (0.05f * (float) i);
        }
        const auto c1 = juce::Colour (0xff40c0a0).withAlpha (0.7f);
        const juce::ColourGradient fill (c1, 0.0f, 60.0f, c1.withRotatedHue (0.1f), 0.0f, 140.0f, false);
        std::vector<juce::uint32> colours;
        for (const auto* ys : {&steep, &gentle, &flat})
            for (const float scale : {1.0f, 0.5f})
                for (const auto part : {juce::Rectangle<int> (0, 0, 300, 200), juce::Rectangle<int> (17, 61, 150, 77)})
                {
                    out.emplace_back (older.rescaled (300, 200));
                    SynthOscScope::drawLine (out.back(), part, *ys, 1.0f, scale, scale, 1.4f, fill, colours);
                }
        return out;
    };
    const auto plain = drawAt (SimdLevel::scalar);
    for (const auto level : quintara::test::everySimdLevel)
    {
        const auto out = drawAt (level);
        for (size_t k = 0; k < out.size(); ++k)
            EXPECT_EQ (largestDifference (out[k], plain[k]), 0) << quintara::test::nameOf (level) << " image " << k;
    }
}

// The scope's trace is drawn column by column instead of stroked and filled: at the window's scale
// and at the trail's half scale it puts the ink the renderer's stroke puts, where it puts it, and a
// part drawn alone gets the very pixels the whole drawing gives there.
TEST (ScopeTrail, TheTraceLiesWhereTheRenderersStrokeLiesWithItsInk)
{
    const int w = 300, h = 100;
    std::vector<float> ys ((size_t) w);
    for (size_t i = 0; i < ys.size(); ++i)
        ys[i] = 50.0f + 30.0f * std::sin (0.07f * (float) i) + (i > 150 ? 12.0f * std::sin (0.9f * (float) i) : 0.0f);
    const auto c1 = juce::Colour (0xff40c0a0).withAlpha (0.7f);
    juce::ColourGradient fill (c1, 0.0f, 25.0f, c1.withRotatedHue (0.1f), 0.0f, 75.0f, false);
    fill.addColour (0.5, c1.withMultipliedBrightness (0.25f));

    for (const float scale : {1.0f, 0.5f})
    {
        const int iw = (int) std::ceil ((float) w * scale), ih = (int) std::ceil ((float) h * scale);
        juce::Image drawn (juce::Image::ARGB, iw, ih, true), stroked (juce::Image::ARGB, iw, ih, true);
        std::vector<juce::uint32> scratch;
        SynthOscScope::drawLine (drawn, drawn.getBounds(), ys, 1.0f, scale, scale, 1.4f, fill, scratch);
        {
            juce::Path line, outline;
            line.startNewSubPath (0.0f, ys[0]);
            for (size_t i = 1; i < ys.size(); ++i)
                line.lineTo ((float) i, ys[i]);
            juce::PathStrokeType (1.4f).createStrokedPath (outline, line);
            juce::Graphics g (stroked);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.setGradientFill (fill);
            g.fillPath (outline);
        }
        double inkDrawn = 0.0, inkStroked = 0.0;
        int columnsApart = 0;
        for (int x = 0; x < iw - 1; ++x)
        {
            double a = 0.0, b = 0.0, ay = 0.0, by = 0.0;
            for (int y = 0; y < ih; ++y)
            {
                a += drawn.getPixelAt (x, y).getFloatAlpha();
                b += stroked.getPixelAt (x, y).getFloatAlpha();
                ay += y * (double) drawn.getPixelAt (x, y).getFloatAlpha();
                by += y * (double) stroked.getPixelAt (x, y).getFloatAlpha();
            }
            inkDrawn += a;
            inkStroked += b;
            ASSERT_GT (a, 0.0) << "column " << x << " at scale " << scale;
            // Where the line zigzags steeply the stroke's mitred joints reach further out at the tips.
            const bool steep = (float) x >= 150.0f * scale;
            if (b > 0.0 && std::abs (ay / a - by / b) > (steep ? 3.0 : 0.75))
                ++columnsApart;
        }
        EXPECT_NEAR (inkDrawn / inkStroked, 1.0, 0.15) << "scale " << scale;
        EXPECT_LE (columnsApart, 2) << "columns whose ink lies away from the stroke's, scale " << scale;
        // Where the line runs gently its strongest pixel has the stroke's colour.
        const auto strongest = [ih] (const juce::Image& image, int x)
        {
            auto best = image.getPixelAt (x, 0);
            for (int y = 1; y < ih; ++y)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
            return best;
        };
        for (const int x : {(int) (10 * scale), (int) (60 * scale), (int) (120 * scale)})
        {
            const auto a = strongest (drawn, x), b = strongest (stroked, x);
            EXPECT_NEAR (a.getFloatAlpha(), b.getFloatAlpha(), 0.1f) << "column " << x << ", scale " << scale;
            EXPECT_NEAR (a.getHue(), b.getHue(), 0.03f) << "column " << x << ", scale " << scale;
        }

        juce::Image inParts (juce::Image::ARGB, iw, ih, true);
        for (const auto part : {juce::Rectangle<int> (0, 0, iw / 3, ih), juce::Rectangle<int> (iw / 3, 0, iw, ih / 2),
                                juce::Rectangle<int> (iw / 3, ih / 2, iw, ih)})
            SynthOscScope::drawLine (inParts, part, ys, 1.0f, scale, scale, 1.4f, fill, scratch);
        EXPECT_EQ (largestDifference (inParts, drawn), 0) << "scale " << scale;
    }
}

// The editors' slow periodic work rides on the process's one poller: a timer of its own per widget
// woke the timer thread and the message thread on its own phase.
TEST (SharedPoller, APolledTimerRunsOnItsPollsAndThePollerTicksOnlyWhileNeededAndNotBesideTheAwakeClock)
{
    juce::SharedResourcePointer<MessageThreadPoller> poller;
    const auto clientsBefore = poller->getNumClients();
    // What the earlier tests of this process left registered: their value objects, let go of, wait a couple of
    // seconds before they go, and with them the shared taker of automation points, a client polled only when
    // woken. The poller ticks for none of those.
    const bool tickingBefore = poller->isTicking();

    int runs = 0;
    PolledTimer tenth ([&runs] { ++runs; });
    EXPECT_EQ (PolledTimer::pollsFor (100), 3);
    EXPECT_EQ (PolledTimer::pollsFor (1), 1);
    tenth.start (100);
    EXPECT_EQ (poller->getNumClients(), clientsBefore + 1);
    EXPECT_TRUE (poller->isTicking());
    for (int i = 0; i < 9; ++i)
        poller->pollNow();
    EXPECT_EQ (runs, 3) << "every third poll";

    // Stopped from its own action (a panel that closes itself), and the poll goes on to the others.
    int others = 0;
    PolledTimer other ([&others] { ++others; });
    PolledTimer* self = nullptr;
    PolledTimer once ([&self] { self->stop(); });
    self = &once;
    once.start (1);
    other.start (1);
    poller->pollNow();
    EXPECT_FALSE (once.isRunning());
    EXPECT_EQ (others, 1) << "the client after the one that left was polled";
    other.stop();
    tenth.stop();
    EXPECT_EQ (poller->getNumClients(), clientsBefore);
    // Its clients polled on every tick gone, the shared poller ticks as it did before them (not at all, unless a
    // client left by an earlier test asks for every tick).
    EXPECT_EQ (poller->isTicking(), tickingBefore);
    {
        // A poller of its own, whose last client leaves: its timer rests.
        MessageThreadPoller own;
        struct Client : MessageThreadPoller::Client
        {
            void pollFromMessageThread() override {}
        } client;
        EXPECT_FALSE (own.isTicking());
        own.add (&client);
        EXPECT_TRUE (own.isTicking());
        own.remove (&client);
        EXPECT_FALSE (own.isTicking()) << "no clients: the poller's timer rests";
    }

    // While the refresh clock is awake it polls for the poller on every other tick, and the poller's
    // own timer rests; asleep, the poller ticks again.
    juce::Component view;
    view.setSize (10, 10);
    ShownOnDesktop shown (view);
    float value = 1.0f;
    WatchedView watch (view, 1, [&value] (std::vector<float>& v) { v.push_back (value); });
    tenth.start (1);
    auto& clock = RefreshClock::getInstance();
    clock.keepAwake();
    ASSERT_TRUE (clock.isAwake());
    EXPECT_FALSE (poller->isTicking());
    runs = 0;
    for (int i = 0; i < 2 * MessageThreadPoller::pollsPerSecond; ++i)
    {
        value += 1.0f;
        clock.tickNow();
    }
    EXPECT_EQ (runs, MessageThreadPoller::pollsPerSecond) << "polled on every other tick of the awake clock";
    for (int i = 0; i < RefreshClock::quietTicksToRest; ++i)
        clock.tickNow();
    EXPECT_FALSE (clock.isAwake());
    EXPECT_TRUE (poller->isTicking()) << "the clock rests: the poller ticks on its own again";
}

namespace
{
/** Records every repaint asked of a window (and so of everything in it) without changing how it is
    drawn: a top-level component is painted by its peer, never through its cached image. */
struct RepaintRecorder : public juce::CachedComponentImage
{
    explicit RepaintRecorder (std::vector<juce::Rectangle<int>>& a, juce::Component& c) : areas (a), owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area);
        return true;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>>& areas;
    juce::Component& owner;
};

/** Feeds silent blocks (unless there is no audio) for ms while the message loop runs; the areas of window
    repainted meanwhile. */
std::vector<juce::Rectangle<int>> repaintsOfWhileRunning (juce::Component& window, QuintaraSynthAP& synth, int ms, bool audio = true)
{
    std::vector<juce::Rectangle<int>> areas;
    window.setCachedComponentImage (new RepaintRecorder (areas, window));
    areas.clear(); // the repaint that installing the recorder asks for
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    const auto over = [end] { return juce::Time::getMillisecondCounter() >= end; };
    if (audio)
        pumpWithBlocks (synth, false, over, ms + 1000);
    else
        pumpUntil (over, ms + 1000);
    window.setCachedComponentImage (nullptr);
    return areas;
}

/** Whether the window asks for a repaint while the synthesizer runs (with no new note; or, with no audio,
    while only the message loop runs), however long a busy machine takes to get there: the bound only ends a
    test that fails. */
bool repaintsSoonWhileRunning (juce::Component& window, QuintaraSynthAP& synth, bool audio = true)
{
    std::vector<juce::Rectangle<int>> areas;
    window.setCachedComponentImage (new RepaintRecorder (areas, window));
    areas.clear(); // the repaint that installing the recorder asks for
    const auto repaintedNow = [&] { return ! areas.empty(); };
    const bool repainted = audio ? pumpWithBlocks (synth, false, repaintedNow, 30000) : pumpUntil (repaintedNow, 30000);
    window.setCachedComponentImage (nullptr);
    return repainted;
}

/** The synthesizer's whole window (frame and editor) on a display. */
struct WholeWindow : public UiTest
{
    WholeWindow()
        : synth (makeSynth())
    {
        synth->prepareToPlay (48000.0, 256);
        editor.reset (dynamic_cast<AP_Editor*> (synth->createEditorIfNeeded()));
        // Clear of the middle of the screen, where the display's pointer rests: no pointer event
        // reaches the window unless a test sends one.
        editor->setTopLeftPosition (970, 0);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        SynthEditorTest::settle();
    }
    ~WholeWindow() override
    {
        editor->setCachedComponentImage (nullptr);
        synth->editorBeingDeleted (editor.get());
        editor.reset();
        Screen::closeAll();
    }

    std::vector<juce::Rectangle<int>> repaintsWhileRunning (int ms) { return repaintsOfWhileRunning (*editor, *synth, ms); }

    std::unique_ptr<QuintaraSynthAP> synth;
    std::unique_ptr<AP_Editor> editor;
};
} // namespace

// A view counts as on display only where it could be seen: a panel put away stays visible but is
// parked outside its parent or faded to nothing, and what it holds (the spectrum behind the preset
// browser, say) must not work for frames nobody sees.
TEST_F (SynthEditorTest, ViewsInAPanelPutAwayAreNotOnDisplay)
{
    struct Case
    {
        const char* name;
        std::function<void (juce::Component& panel)> change;
        bool onDisplay;
    };
    const Case cases[] = {
        { "inside its parent", [] (juce::Component&) {}, true },
        { "partly outside", [] (juce::Component& p) { p.setTopLeftPosition (-50, -50); }, true },
        { "parked above", [] (juce::Component& p) { p.setTopLeftPosition (0, -p.getHeight()); }, false },
        { "parked to the right", [] (juce::Component& p) { p.setTopLeftPosition (p.getParentWidth(), 0); }, false },
        { "faded out", [] (juce::Component& p) { p.setAlpha (0.0f); }, false },
        { "hidden", [] (juce::Component& p) { p.setVisible (false); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Component window, panel, view;
        window.setSize (200, 100);
        panel.setBounds (10, 10, 100, 60);
        view.setBounds (5, 5, 40, 20);
        window.addAndMakeVisible (panel);
        panel.addAndMakeVisible (view);
        ShownOnDesktop shown (window);
        c.change (panel);
        EXPECT_EQ (RefreshClock::isOnDisplay (view), c.onDisplay);
    }

    editor->setSize (1078, 715);
    ShownOnDesktop shown (*editor);
    std::vector<juce::Component*> spectra;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (dynamic_cast<FFTGraphView*> (child) != nullptr)
                spectra.push_back (child);
            find (*child);
        }
    };
    find (*editor);
    ASSERT_FALSE (spectra.empty());
    for (auto* s : spectra)
        EXPECT_FALSE (RefreshClock::isOnDisplay (*s)) << "the filter panel is put away while the browser shows";
}

// A running instrument that plays nothing: what moves on screen is the default patch's free LFO in
// its graph and on the knobs it modulates, and the CPU meter. Every other repaint is a fault: none
// may be larger than a twentieth of the window, and in two seconds they add up to less than half a
// window's pixels. (The scope behind the panels is hidden here: its frames are its own tests'.)
TEST_F (WholeWindow, AudioRunningAndNothingPlayedRepaintsOnlyWhatMoves)
{
    auto& ui = *dynamic_cast<QuintaraSynthUI*> (editor->getContent());
    ui.scope->setVisible (false);
    std::vector<juce::Rectangle<int>> lfoGraphs;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (dynamic_cast<WaveGeneratorGraph*> (child) != nullptr && RefreshClock::isOnDisplay (*child))
                lfoGraphs.push_back (editor->getLocalArea (child, child->getLocalBounds()));
            find (*child);
        }
    };
    find (*editor);

    repaintsWhileRunning (1500);
    const auto areas = repaintsWhileRunning (2000);
    const auto window = editor->getLocalBounds();
    const auto windowArea = (double) window.getWidth() * window.getHeight();
    double total = 0.0;
    juce::Rectangle<int> largest;
    for (const auto& a : areas)
    {
        if (std::any_of (lfoGraphs.begin(), lfoGraphs.end(), [&a] (auto g) { return g.expanded (2).contains (a); }))
            continue;
        total += (double) a.getWidth() * a.getHeight();
        if ((juce::int64) a.getWidth() * a.getHeight() > (juce::int64) largest.getWidth() * largest.getHeight())
            largest = a;
    }
    EXPECT_LT ((double) largest.getWidth() * largest.getHeight(), windowArea / 20.0) << largest.toString();
    EXPECT_LT (total / windowArea, 0.5) << "pixels repainted in two seconds, in windows";
}

namespace
{
/** The editor embedded as a host embeds a plug-in's editor (a window of its own inside the host's), on the
    display, with the refresh clock's state at hand. The bounds of the waits only end a test that fails: a busy
    machine (or its display server) may take long. With no audio, no block is fed (a Standalone with no device). */
struct EmbeddedEditor
{
    explicit EmbeddedEditor (bool withAudio = true) : audio (withAudio)
    {
        synth->prepareToPlay (48000.0, 256);
        // Clear of the middle of the screen, where the display's pointer rests, as the whole window's is: a
        // window hidden under the pointer is left by it, and the hover look a widget drops then is a repaint
        // that a busy machine may deliver after the clock has noticed the window gone.
        hostWindow.setBounds (editor->getLocalBounds().withPosition (970, 0));
        editor->setVisible (true);
        editor->addToDesktop (0, hostWindow.getWindowHandle());
        SynthEditorTest::settle();
    }

    ~EmbeddedEditor()
    {
        synth->editorBeingDeleted (editor.get());
        editor.reset();
        Screen::closeAll();
    }

    /** The host hides its window: once the clock notices, the editor asks for no repaint however long it plays
        on; shown again, it moves at once. */
    void hideAndShowAgain()
    {
        hostWindow.setVisible (false);
        const auto unseen = [&] { return clock.isUnseen(); };
        ASSERT_TRUE (audio ? pumpWithBlocks (*synth, false, unseen, 30000) : pumpUntil (unseen, 30000))
            << "the hidden window went unnoticed; " << windowsSeen();
        const auto areas = repaintsOfWhileRunning (*editor, *synth, 2000, audio);
        EXPECT_TRUE (areas.empty()) << areas.size() << " repaints while hidden, the first " << areas.front().toString()
                                    << " (" << typeid (*editor->getComponentAt (areas.front().getCentre())).name() << ")";

        hostWindow.setVisible (true);
        EXPECT_TRUE (repaintsSoonWhileRunning (*editor, *synth, audio)) << "nothing moved once shown again";
    }

    /** The windows of the process as the clock looks at them, and the clock's state. */
    std::string windowsSeen() const
    {
        std::string text = std::string ("clock ") + (clock.isAwake() ? "awake" : "resting") + ", riding "
                           + (RefreshClock::getRiddenWindow() == &hostWindow ? "the host's window"
                              : RefreshClock::getRiddenWindow() == editor.get() ? "the editor" : "another window or none");
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i))
                text += std::string ("; ") + typeid (*c).name() + (c->isVisible() ? " visible" : " hidden")
                        + (c->getPeer() != nullptr && WindowOwnership::isViewable (*c) ? " viewable" : "");
        return text;
    }

    const bool audio;
    std::unique_ptr<QuintaraSynthAP> synth = makeSynth();
    std::unique_ptr<AP_Editor> editor{dynamic_cast<AP_Editor*> (synth->createEditorIfNeeded())};
    juce::Component hostWindow;
    ShownOnDesktop shownHost{hostWindow};
    RefreshClock& clock = RefreshClock::getInstance();
};
} // namespace

// A host may only hide a plug-in's window when the user closes it (Ardour does), with the editor still in
// it, visible as far as JUCE knows. Playing on, the editor asks its window to paint nothing (no meter, no
// notice, no moving view), so that the window sends the display nothing and runs no timer for it; shown
// again, it moves at once.
TEST_F (UiTest, AnEditorInAWindowTheHostHidesPaintsNothingUntilItIsShownAgain)
{
    EmbeddedEditor shown;
    ASSERT_TRUE (pumpWithBlocks (*shown.synth, true, [&] { return shown.clock.isAwake(); }, 30000)) << "a note wakes the clock";
    ASSERT_TRUE (repaintsSoonWhileRunning (*shown.editor, *shown.synth)) << "nothing moved while the note played";
    shown.hideAndShowAgain();
}

// Hidden while its clock rests (no audio device), the window is noticed too: the "Offline" box, whose dots move
// on their own while the store is out of reach, no longer paints it; shown again, the dots move at once.
TEST_F (UiTest, AWindowHiddenWhileTheClockRestsIsPaintedNoMore)
{
    EmbeddedEditor shown (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! shown.clock.isAwake(); }, 30000)) << "the clock does not rest";
    // At rest, the editor's looks are content with the poller's resting rate: ten wake-ups a second.
    EXPECT_TRUE (juce::SharedResourcePointer<MessageThreadPoller>()->isTickingAtRestingRate());
    ASSERT_TRUE (repaintsSoonWhileRunning (*shown.editor, *shown.synth, false)) << "no \"Offline\" box moved at rest: the test shows nothing";
    ASSERT_FALSE (shown.clock.isAwake());
    shown.hideAndShowAgain();
}

// The tooltip window asks the window system where the pointer is on every tick of its own timer:
// it lives only from a pointer event in the window until the pointer rests.
TEST_F (WholeWindow, TooltipsLiveWhileThePointerMovesAndTheSheenFollowsAMoveOfTheWindow)
{
    auto& frame = editor->getLayout();
    EXPECT_EQ (frame.tooltipWindow, nullptr) << "no pointer event yet";
    editor->mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {},
                                         juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, editor.get(),
                                         editor.get(), juce::Time::getCurrentTime(), {5.0f, 5.0f},
                                         juce::Time::getCurrentTime(), 0, false));
    EXPECT_NE (frame.tooltipWindow, nullptr);
    EXPECT_TRUE (pumpUntil ([&frame] { return frame.tooltipWindow == nullptr; },
                            (int) (1000.0 * AP_Layout::tooltipRestSeconds) + 3000))
        << "gone once the pointer rested";

    std::vector<juce::Rectangle<int>> areas;
    editor->setCachedComponentImage (new RepaintRecorder (areas, *editor));
    areas.clear();
    editor->setTopLeftPosition (990, 10);
    editor->setCachedComponentImage (nullptr);
    EXPECT_TRUE (std::any_of (areas.begin(), areas.end(), [this] (auto a) { return a == editor->getLocalBounds(); }))
        << "a moved window draws its sheen anew";
}

// The scope draws each frame at the clock's tick and repaints only the pixels the frame changed:
// the screen built from those repaints alone shows at every frame what a whole repaint shows, and
// with a note held most of the scope is left alone (the trail moves in a band across the middle).
TEST_F (SynthEditorTest, TheScopeRepaintsOnlyThePixelsAFrameChanged)
{
    struct Ticked : public SynthOscScope
    {
        using SynthOscScope::SynthOscScope;
        bool tick() { return hasFrameToShow(); }
    };
    synth->prepareToPlay (48000.0, 256);
    Ticked scope (synth.get());
    editor->addAndMakeVisible (scope, 0);
    scope.setBounds (editor->scope->getBounds());
    editor->scope->setVisible (false);

    std::vector<juce::Rectangle<int>> areas;
    scope.setCachedComponentImage (new RepaintRecorder (areas, scope));
    const auto inner = scope.getLocalBounds().reduced (1);
    const auto paintInto = [&scope] (juce::Image& image, const juce::RectangleList<int>& clip)
    {
        // The window draws what lies behind the scope first, as the editor's background does.
        juce::Graphics g (image);
        if (! g.reduceClipRegion (clip))
            return;
        g.fillAll (juce::Colour (0xff102030));
        scope.paint (g);
    };
    juce::Image screen (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);
    paintInto (screen, inner);

    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.9f), 0);
    double repainted = 0.0, shown = 0.0;
    int framesTicked = 0, framesInGaps = 0, framesInTheOpen = 0;
    // The panels in front that lie mostly away from the open middle (the oscillators, the modulator
    // row, the search box): a frame that reaches over their edge paints each of them again.
    const auto grazedPanels = [&]
    {
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> panels;
        const auto middle = scope.getOpenArea().getBounds();
        std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
        {
            if (! c.isVisible())
                return;
            const auto b = scope.getLocalArea (&c, c.getLocalBounds());
            const auto inMiddle = b.getIntersection (middle);
            if (! inMiddle.isEmpty() && (juce::int64) inMiddle.getWidth() * inMiddle.getHeight() * 4 < (juce::int64) b.getWidth() * b.getHeight())
                panels.emplace_back (typeid (c).name(), b);
            for (auto* child : c.getChildren())
                visit (*child);
        };
        for (int i = editor->getIndexOfChildComponent (&scope) + 1; i < editor->getNumChildComponents(); ++i)
            visit (*editor->getChildComponent (i));
        return panels;
    };
    int grazedRepaints = 0;
    juce::String grazedExample;
    for (int frame = 0; frame < 80; ++frame)
    {
        for (int i = 0; i < 3; ++i)
        {
            block.clear();
            synth->processBlock (block, midi);
            midi.clear();
        }
        areas.clear();
        if (scope.tick())
        {
            scope.frameDue = true;
            areas.push_back (scope.getLocalBounds());
        }
        else
        {
            ++framesTicked;
            shown += (double) inner.getWidth() * inner.getHeight();
            for (const auto& a : areas)
                repainted += (double) a.getIntersection (inner).getWidth() * a.getIntersection (inner).getHeight();
            juce::RectangleList<int> touched;
            for (const auto& a : areas)
                touched.add (a);
            juce::RectangleList<int> inGaps (touched);
            inGaps.subtract (scope.getOpenArea());
            framesInGaps += inGaps.isEmpty() ? 0 : 1;
            framesInTheOpen += touched.intersects (scope.getOpenArea()) ? 1 : 0;
            if (inGaps.isEmpty())
                for (const auto& [name, bounds] : grazedPanels())
                    if (touched.intersects (bounds))
                    {
                        ++grazedRepaints;
                        grazedExample = name + " " + bounds.toString();
                    }
        }
        juce::RectangleList<int> clip;
        for (const auto& a : areas)
            clip.add (a.getIntersection (inner));
        paintInto (screen, clip);

        juce::Image whole (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);
        paintInto (whole, inner);
        // Where the panels in front leave the scope to be seen.
        for (auto part : scope.getExposedArea())
            if (! (part = part.getIntersection (inner)).isEmpty())
            {
                ASSERT_EQ (largestDifference (screen.getClippedImage (part), whole.getClippedImage (part)), 0)
                    << "frame " << frame << " in " << part.toString();
            }
    }
    scope.setCachedComponentImage (nullptr);
    ASSERT_GT (framesTicked, 50) << "frames drawn at the tick once the panels in front were looked at";
    EXPECT_GT (repainted, 0.0);
    EXPECT_LT (repainted / shown, 0.6) << "share of the scope repainted while a note is held";
    // The open middle gets a new picture at every frame; the narrow gaps between the panels show
    // the colour behind alone, repainted only when the panels in front are looked at again (twice
    // here: a panel in front moves once while the note plays). The screens above show that what is
    // painted there stays right.
    EXPECT_GT (framesInTheOpen, framesTicked * 9 / 10);
    EXPECT_LE (framesInGaps, 2);
    EXPECT_EQ (grazedRepaints, 0) << "a frame repainted a panel it only grazes: " << grazedExample;
}

// The scope keeps the parts the panels in front leave uncovered for as long as their layout holds.
// Any change of that layout a frame can see (a panel moved, resized, hidden, faded, turned, or a
// widget inside one hidden or added) makes the next frame repaint the whole scope, and once the
// layout has settled the scope finds the same uncovered parts as one that never saw the old layout.
TEST_F (SynthEditorTest, TheScopeLooksAgainAtThePanelsInFrontAfterAnyChangeOfTheirLayout)
{
    struct Ticked : public SynthOscScope
    {
        using SynthOscScope::SynthOscScope;
        bool tick() { return hasFrameToShow(); }
    };
    struct Panel : public juce::Component
    {
        Panel() { setOpaque (true); }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff304050)); }
    };
    synth->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, 0.9f), 0);
    const auto feed = [&]
    {
        for (int i = 0; i < 3; ++i)
        {
            block.clear();
            synth->processBlock (block, midi);
            midi.clear();
        }
    };
    const auto settle = [&] (Ticked& scope)
    {
        // A frame at the tick (false) means the panels have been looked at.
        for (int frame = 0; frame < 40; ++frame)
        {
            feed();
            if (! scope.tick())
                return true;
            scope.frameDue = false;
        }
        return false;
    };

    struct Layout
    {
        juce::Component parent;
        Panel left, right, inner;
        Layout()
        {
            parent.setBounds (0, 0, 600, 400);
            for (auto* p : {&left, &right})
                parent.addAndMakeVisible (*p);
            left.setBounds (0, 0, 200, 400);
            right.setBounds (420, 0, 180, 400);
            left.addAndMakeVisible (inner);
            inner.setBounds (10, 10, 60, 60);
        }
    };
    const struct
    {
        const char* name;
        std::function<void (Layout&)> change;
    } cases[] = {
        {"panel moved", [] (Layout& l) { l.right.setTopLeftPosition (380, 0); }},
        {"panel resized", [] (Layout& l) { l.left.setSize (260, 400); }},
        {"panel hidden", [] (Layout& l) { l.right.setVisible (false); }},
        {"panel faded", [] (Layout& l) { l.right.setAlpha (0.5f); }},
        {"panel turned", [] (Layout& l) { l.right.setTransform (juce::AffineTransform::translation (-30.0f, 0.0f)); }},
        {"widget inside moved", [] (Layout& l) { l.inner.setTopLeftPosition (20, 10); }},
        {"widget inside hidden", [] (Layout& l) { l.inner.setVisible (false); }},
        {"widget added inside", [] (Layout& l)
         {
             auto* extra = new Panel();
             l.right.addAndMakeVisible (extra);
             extra->setBounds (0, 0, 10, 10);
         }},
    };
    for (const auto& c : cases)
    {
        Layout layout;
        Ticked scope (synth.get());
        layout.parent.addAndMakeVisible (scope, 0);
        scope.setBounds (layout.parent.getLocalBounds());
        ASSERT_TRUE (settle (scope)) << c.name;
        feed();
        ASSERT_FALSE (scope.tick()) << c.name << ": the layout held, yet the whole scope was repainted";

        c.change (layout);
        feed();
        EXPECT_TRUE (scope.tick()) << c.name << ": the change was not seen at the next frame";
        scope.frameDue = false;
        ASSERT_TRUE (settle (scope)) << c.name;

        const auto found = scope.getExposedArea();
        layout.parent.removeChildComponent (&scope);
        Ticked fresh (synth.get());
        layout.parent.addAndMakeVisible (fresh, 0);
        fresh.setBounds (layout.parent.getLocalBounds());
        ASSERT_TRUE (settle (fresh)) << c.name;
        juce::RectangleList<int> onlyOld (found), onlyFresh (fresh.getExposedArea());
        onlyOld.subtract (fresh.getExposedArea());
        onlyFresh.subtract (found);
        EXPECT_TRUE (onlyOld.isEmpty() && onlyFresh.isEmpty())
            << c.name << ": uncovered " << found.getBounds().toString() << " instead of " << fresh.getExposedArea().getBounds().toString();
        EXPECT_FALSE (found.containsRectangle (juce::Rectangle<int> (0, 0, 10, 10))) << c.name << ": a panel's cover was never subtracted";
        layout.parent.removeChildComponent (&fresh);
        for (auto* p : {&layout.left, &layout.right})
            for (int i = p->getNumChildComponents(); --i >= 0;)
                if (auto* child = p->getChildComponent (i); child != &layout.inner)
                {
                    p->removeChildComponent (child);
                    delete child;
                }
    }
}

// While the window system is starting or a screen is being switched the desktop can know no display
// at all: a paint then shades as for a monitor at the origin instead of reading a display that is
// not there.
TEST_F (SynthEditorTest, AWholePaintWhileTheDesktopKnowsNoDisplay)
{
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
    const auto known = displays.displays;
    displays.displays.clear();
    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
    displays.displays = known;
    EXPECT_EQ (picture.getWidth(), editor->getWidth());
}

TEST_F (SynthEditorTest, SeeThroughPanelsOverTheScopeFollowTheirSizeAndPalette)
{
    // The panels the scope shows through (and the preset buttons over it) keep their pictures in images
    // of their own, drawn once: a panel resized, given another palette or showing something else of its
    // own shows what a panel made afresh in that state shows.
    auto* slot = synth->getEffectsHost()->getSlot (0).get();
    using PresetButton = PresetQuickLaunch::PresetButton;
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<juce::Component>()> make;
        /** A change of what it shows of its own (a made copy is told the same). */
        std::function<void (juce::Component&)> ownChange;
    } cases[] = {
        {"oscillator", [&] { return std::make_unique<OscillatorEditor> (synth.get(), 0); }, {}},
        {"effect slot", [&] { return std::make_unique<EffectPanel> (slot); }, {}},
        {"modulator row", [&] { return std::make_unique<ModRow> (synth.get()); }, {}},
        {"preset button",
         [&]
         {
             auto button = std::make_unique<PresetButton> (synth.get(), 9);
             button->setPresetName ("Warm Strings");
             return button;
         },
         [] (juce::Component& c) { dynamic_cast<PresetButton&> (c).setPresetName ("Glass Pad"); }},
    };
    const auto ownPaint = [] (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paint (g);
        return image;
    };
    for (const auto& c : cases)
    {
        ColorShiftingComponent parent;
        parent.setBounds (0, 0, 400, 300);
        parent.setColour (StyleSheet::baseColourId, juce::Colour (0xff204030));
        parent.setColour (StyleSheet::surfaceColourId, juce::Colour (0x8040a060));
        auto panel = c.make();
        parent.addAndMakeVisible (*panel);
        panel->setBounds (0, 0, 200, 120);
        auto shown = ownPaint (*panel);
        // Resized, then given another palette: each on its own, each against a panel made afresh.
        bool changedItself = false;
        const std::function<void()> changes[] = {
            [&] { panel->setBounds (0, 0, 240, 150); },
            [&]
            {
                parent.setColour (StyleSheet::baseColourId, juce::Colour (0xff402030));
                parent.setColour (StyleSheet::surfaceColourId, juce::Colour (0x80a04060));
                parent.setColour (StyleSheet::controlColourId, juce::Colour (0xff6080a0));
            },
            [&]
            {
                if (c.ownChange)
                {
                    c.ownChange (*panel);
                    changedItself = true;
                }
            },
        };
        for (const auto& change : changes)
        {
            const auto before = shown;
            change();
            if (&change == &changes[2] && ! changedItself)
                break;
            shown = ownPaint (*panel);
            auto fresh = c.make();
            parent.addAndMakeVisible (*fresh);
            fresh->setBounds (panel->getBounds());
            if (changedItself)
                c.ownChange (*fresh);
            EXPECT_TRUE (samePixels (shown, ownPaint (*fresh))) << c.name;
            EXPECT_FALSE (samePixels (before, shown)) << c.name << ": the change changed nothing";
        }
    }
}

// Behind the scope the window paints one colour: the scope takes that colour into its picture and
// turns opaque, so that a frame paints nothing behind it and copies its picture instead of laying it
// over. The window looks as it did with the scope see-through, to a step of rounding.
TEST_F (WholeWindow, TheScopeTakesTheColourBehindItAndLooksAsItDidSeeThrough)
{
    auto& ui = *dynamic_cast<QuintaraSynthUI*> (editor->getContent());
    auto& scope = *ui.scope;
    ASSERT_GT (scope.getWidth(), 100);
    std::vector<float> samples ((size_t) scope.getWidth());
    // A trail of a few frames: each whole paint draws a frame of the samples waiting.
    for (int frame = 0; frame < 6; ++frame)
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.8f * std::sin (0.05f * (float) (i + 7 * (size_t) frame));
        synth->getScopeQueue()->writeTo (samples.data(), (int) samples.size());
        render (*editor);
    }
    // The browser's "Offline" box moves its dots with the clock: it could change between the renders.
    ui.presetBrowser.setVisible (false);
    EXPECT_FALSE (scope.isOpaque()) << "see-through until it has looked behind";
    const auto seeThrough = render (*editor);

    scope.updateExposedArea();
    const auto layoutBackground = editor->getLayout().findColour (StyleSheet::backgroundColourId);
    ASSERT_TRUE (layoutBackground.isOpaque());
    EXPECT_EQ (scope.getBackdrop(), layoutBackground);
    EXPECT_TRUE (scope.isOpaque());
    const auto opaque = render (*editor);
    quintara::test::saveImage (seeThrough, "SynthWindow_scopeSeeThrough");
    quintara::test::saveImage (opaque, "SynthWindow_scopeOpaque");
    // The trail looks as it did in the open middle; the gaps between the panels show what lies
    // behind the scope alone, as the window does with no scope at all.
    scope.setVisible (false);
    const auto noScope = render (*editor);
    scope.setVisible (true);
    const auto inEditor = [&] (juce::Rectangle<int> r) { return editor->getLocalArea (&scope, r); };
    ASSERT_FALSE (scope.getOpenArea().isEmpty());
    for (auto r : scope.getOpenArea())
        EXPECT_LE (largestDifference (seeThrough.getClippedImage (inEditor (r)), opaque.getClippedImage (inEditor (r))), 2)
            << r.toString();
    juce::RectangleList<int> gaps (scope.getExposedArea());
    gaps.subtract (scope.getOpenArea());
    gaps.clipTo (scope.getLocalBounds().reduced (1));
    ASSERT_FALSE (gaps.isEmpty());
    for (auto r : gaps)
        EXPECT_EQ (largestDifference (noScope.getClippedImage (inEditor (r)), opaque.getClippedImage (inEditor (r))), 0)
            << r.toString();

    // Given another palette, the window paints another colour behind: the next paint finds it.
    style().setColour (StyleSheet::baseColourId, juce::Colour (0xff603020));
    style().setColour (StyleSheet::backgroundColourId, juce::Colour (0xff203040));
    render (*editor);
    const auto newBackground = editor->getLayout().findColour (StyleSheet::backgroundColourId);
    ASSERT_NE (newBackground, layoutBackground);
    EXPECT_EQ (scope.getBackdrop(), newBackground);
    EXPECT_TRUE (scope.isOpaque());
}

// A refresh of the gaps between the panels repaints the scope only where it can be seen: the gaps
// reach little into the opaque widgets beside them (the keyboard, the graphs, the wheels), each of
// which would otherwise paint itself again at every refresh of a gap along its edge.
TEST_F (WholeWindow, TheGapsBetweenThePanelsReachLittleIntoTheOpaqueWidgetsBesideThem)
{
    auto& ui = *dynamic_cast<QuintaraSynthUI*> (editor->getContent());
    auto& scope = *ui.scope;
    scope.updateExposedArea();
    juce::RectangleList<int> opaqueWidgets;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
            if (child->isVisible() && child->getAlpha() == 1.0f)
            {
                if (child->isOpaque())
                    opaqueWidgets.add (scope.getLocalArea (&c, child->getBounds()));
                else
                    collect (*child);
            }
    };
    for (int i = ui.getIndexOfChildComponent (&scope) + 1; i < ui.getNumChildComponents(); ++i)
        if (auto* c = ui.getChildComponent (i); c->isVisible() && c->getAlpha() == 1.0f)
            c->isOpaque() ? opaqueWidgets.add (c->getBounds()) : collect (*c);
    ASSERT_FALSE (opaqueWidgets.isEmpty());

    const auto pixels = [] (const juce::RectangleList<int>& list)
    {
        juce::int64 n = 0;
        for (const auto& r : list)
            n += (juce::int64) r.getWidth() * r.getHeight();
        return n;
    };
    juce::RectangleList<int> reaching (scope.getExposedArea());
    reaching.clipTo (opaqueWidgets);
    // A grid of 8 pixels reached 3 % of the exposed pixels into them.
    EXPECT_LT (pixels (reaching) * 100, pixels (scope.getExposedArea()) * 2);
}
