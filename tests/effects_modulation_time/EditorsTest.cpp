/*
 * Checks the editors of the time and modulation effects against live processors: where controls
 * sit, what a drag or menu choice does to the sound, and how changes travel back to the screen.
 * The fixture sets the audio rate first, then a processor is created and prepared, and an editor
 * is built on top of it. Input goes in as direct mouse or menu callbacks; results are read from
 * parameters, from rendered audio or from component state. Much of the traffic between processor
 * and editor is posted as messages, so tests run the message loop before looking. An editor points
 * into its processor and therefore has to be destroyed first.
 */
#include "TimeEffectTestSupport.h"

#include "editor/AP_Editor.h"
#include "host/pluginManager.h"
#include "effects/modulation_time/ChorusUI.h"
#include "effects/modulation_time/DelayUI.h"
#include "effects/modulation_time/FlangerUI.h"
#include "effects/modulation_time/ReverbUI.h"
#include "effects/modulation_time/RingModUI.h"
#include "effects/modulation_time/StereoizerUI.h"
#include "effects/modulation_time/TremoloUI.h"
#include "effects/modulation_time/VibratoUI.h"
#include "modulation/WaveGenMod.h"
#include "support/SavedWaves.h"
#include "support/UiTestHelpers.h"
#include "ui/RefreshClock.h"

using namespace quintara::test;

namespace
{
// Shared by the fixture's audio setup and prepareToPlay, so both agree. The sample offsets below
// depend on it: 24000 samples are half a second.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

using R = juce::Rectangle<int>;

/** An editor on the desktop for the test's scope (graphs draw only while showing). */
struct OnScreen
{
    // Keeps only a reference, so the component must be declared before this object; scope exit
    // then takes it off the desktop while it still exists.
    explicit OnScreen (juce::Component& c)
        : component (c)
    {
        component.setVisible (true);
        // Zero style flags ask for a bare window without title bar or border.
        component.addToDesktop (0);
    }
    ~OnScreen() { component.removeFromDesktop(); }
    juce::Component& component;
};

/** A panel in the frame's background colour around an editor. */
struct Backdrop : public juce::Component
{
    // Takes the child's size once; a later resize of the child is not followed. The child is added
    // but not owned, so whoever made it must keep it alive longer than this panel.
    explicit Backdrop (juce::Component& child)
    {
        setSize (child.getWidth(), child.getHeight());
        addAndMakeVisible (child);
    }
    void paint (juce::Graphics& g) override { g.fillAll (findColour (juce::ResizableWindow::backgroundColourId)); }
};

// Googletest builds a new fixture for each test, so the style sheet and audio setup are renewed
// before any processor of that test exists.
class Editors : public ::testing::Test
{
protected:
    Editors()
    {
        // Members are constructed before this body runs, so the shared data already exists here.
        MySharedData::refreshStyleSheet();
        shared->setAudioSetup (rate, blockSize);
    }

    // Returns a processor ready to render. Callers keep it in a variable declared before the
    // editor, so that the editor goes first at the end of the scope.
    template <typename Processor>
    std::unique_ptr<Processor> prepared()
    {
        auto p = std::make_unique<Processor>();
        p->prepareToPlay (rate, blockSize);
        // An LFO renders nothing until its tables are built on the oscillator's own thread.
        if (auto* lfo = lfoOf (*p))
        {
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns one. A timeout is recorded and the test goes on.
            EXPECT_TRUE (waitForTables (*lfo->waveGenerator));
        }
        return p;
    }

    /** A knob or bar dragged by the pointer from one point to another (its own coordinates). */
    static void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
    {
        // The handlers are called directly, with no hit testing, so the target point may lie far
        // outside the component; tests use this to reach the end of a range. The press position
        // goes along with each event as the start of the drag.
        c.mouseDown (mouseEventAt (c, from, from));
        c.mouseDrag (mouseEventAt (c, to, from));
        c.mouseUp (mouseEventAt (c, to, from));
    }

    /** The editor's snapshot at its own size and once more inside the editor frame. */
    static void snapshots (InternalPlugin& p, const juce::String& name)
    {
        // ASSERT leaves only this helper, not the calling test: a missing editor for one effect
        // still lets the next effects be tried.
        std::unique_ptr<juce::Component> ui (p.createNativeUI());
        ASSERT_NE (ui, nullptr);
        {
            // Editors paint no background of their own: show them over the frame's.
            Backdrop backdrop (*ui);
            // Declared after the backdrop, so it is destroyed first and the window is closed
            // before its component goes.
            OnScreen shown (backdrop);
            // This first picture is thrown away. It makes the views paint once; the 30 ms of
            // message loop then handle what was posted meanwhile, and the next picture is the one
            // saved.
            backdrop.createComponentSnapshot (backdrop.getLocalBounds());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
            saveSnapshot (backdrop, name);
        }
        std::unique_ptr<juce::AudioProcessorEditor> frame (p.createEditor());
        ASSERT_NE (frame, nullptr);
        {
            OnScreen shown (*frame);
            frame->createComponentSnapshot (frame->getLocalBounds());
            juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
            saveSnapshot (*frame, name + "_frame");
        }
        // JUCE expects the processor to hear of this before an editor is destroyed. The frame dies
        // when this function returns, so the call must stay ahead of that.
        p.editorBeingDeleted (frame.get());
    }

    // Holds a reference to the shared data for the whole test, so it is not torn down and rebuilt
    // between processors.
    juce::SharedResourcePointer<MySharedData> shared;
};

/** The part of a tremolo's output (constant input) in the middle half of its swing: a sine LFO
    spends a third of its time there, the LFO's rounded square markedly less. */
double shareInTheMiddle (const juce::AudioBuffer<float>& b, int start)
{
    // Needs start to be below the buffer length, otherwise there is nothing to scan and the share
    // divides by zero. Only channel 0 is looked at.
    const auto range = juce::FloatVectorOperations::findMinAndMax (b.getReadPointer (0) + start, b.getNumSamples() - start);
    // A quarter of the range on either side of the centre makes the middle half. With a swing from
    // 0 to 0.5 the centre is 0.25 and samples between 0.125 and 0.375 count. For a sine this means
    // |sin| < 0.5, which holds for 120 of 360 degrees, hence one third. A flat signal gives 0, as
    // the comparison is strict.
    const auto centre = range.getStart() + range.getLength() / 2.0f;
    int inside = 0;
    for (int i = start; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i) - centre) < range.getLength() / 4.0f)
            ++inside;
    return (double) inside / (double) (b.getNumSamples() - start);
}

// The swing of channel 0 from start onwards. Callers pass 24000 to leave out the first half
// second, while new settings settle.
double peakToPeak (const juce::AudioBuffer<float>& b, int start)
{
    auto range = juce::FloatVectorOperations::findMinAndMax (b.getReadPointer (0) + start, b.getNumSamples() - start);
    return range.getLength();
}
} // namespace

//==================================================================================================
TEST_F (Editors, EachEffectShowsItsOwnEditor)
{
    // The temporary processor lives until the end of the full statement, so it outlasts both
    // editors that snapshots builds on it.
    snapshots (*prepared<TremoloProcessor>(), "TremoloUI");
    snapshots (*prepared<VibratoProcessor>(), "VibratoUI");
    snapshots (*prepared<ChorusProcessor>(), "ChorusUI");
    snapshots (*prepared<FlangerProcessor>(), "FlangerUI");
    snapshots (*prepared<DelayProcessor>(), "DelayUI");
    snapshots (*prepared<ReverbProcessor>(), "Reverb_Editor");
    snapshots (*prepared<StereoizerProcessor>(), "StereoizerUI");
    snapshots (*prepared<RingModProcessor>(), "RingModUI");
}

// The expected rectangles are written out as numbers, so a change to a layout has to be repeated
// here. Each block has its own processor and editor, and the second size shows which edges a
// control follows.
TEST_F (Editors, LayoutsAtTheirDefaultSizes)
{
    {
        auto p = prepared<TremoloProcessor>();
        TremoloUI ui (p.get());
        EXPECT_EQ (ui.getTooltip(), "Tremolo\nA Tremolo creates a subtle audio doubling effect.  We use stereo spreading "
                                    "and feedback to heighten the effect.");
        EXPECT_EQ (ui.sliders[TremoloProcessor::skewIndex]->getBounds(), R (20, 0, 200, 20));
        EXPECT_EQ (ui.sliders[TremoloProcessor::mixIndex]->getBounds(), R (250, 0, 200, 20));
        EXPECT_EQ (ui.sliders[TremoloProcessor::depthIndex]->getBounds(), R (0, 25, 20, 155));
        EXPECT_EQ (ui.sliders[TremoloProcessor::freqIndex]->getBounds(), R (20, 180, 425, 20));
        // Both sizes fit the same rule. The mix bar starts at half the width plus 25: 250 with a
        // right edge at 450, 175 at 300. The frequency bar ends 5 short of the right edge and
        // keeps to the bottom: y is 180 at height 200 and 80 at height 100.
        ui.setSize (300, 100);
        EXPECT_EQ (ui.sliders[TremoloProcessor::mixIndex]->getBounds(), R (175, 0, 125, 20));
        EXPECT_EQ (ui.sliders[TremoloProcessor::freqIndex]->getBounds(), R (20, 80, 275, 20));
    }
    {
        auto p = prepared<VibratoProcessor>();
        VibratoUI ui (p.get());
        // Column order on screen, which is not the order of the parameter indices.
        const int order[] = {VibratoProcessor::mixIndex, VibratoProcessor::freqIndex, VibratoProcessor::delayIndex,
                             VibratoProcessor::depthIndex, VibratoProcessor::skewIndex};
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ (ui.sliders[order[column]]->getBounds(), R (90 * column, 104, 90, 92)) << column;
        // Five columns share the width: 300 / 5 = 60, so the last starts at 240. The knobs take
        // the lower half with 4 pixels above and below: 151 / 2 is 75 in integers, giving y = 79
        // and height 75 - 8 = 67.
        ui.setSize (300, 151);
        EXPECT_EQ (ui.sliders[VibratoProcessor::skewIndex]->getBounds(), R (240, 79, 60, 67));
    }
    {
        auto p = prepared<ChorusProcessor>();
        ChorusUI ui (p.get());
        // A quarter of 450 is 112.5 and is cut to 112, so the four columns end 2 pixels short of
        // the right edge.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (ui.sliders[i]->getBounds(), R (112 * i, 104, 112, 92)) << i;
        // The stereo slider exists but gets no area in this layout.
        EXPECT_TRUE (ui.sliders[ChorusProcessor::stereoIndex]->getBounds().isEmpty());
        ui.setSize (600, 300);
        EXPECT_EQ (ui.sliders[3]->getBounds(), R (450, 154, 150, 142));
    }
    {
        auto p = prepared<FlangerProcessor>();
        FlangerUI ui (p.get());
        EXPECT_EQ (ui.sliders[FlangerProcessor::depthIndex]->getBounds(), R (0, 0, 15, 110));
        EXPECT_EQ (ui.sliders[FlangerProcessor::freqIndex]->getBounds(), R (15, 110, 230, 15));
        const int row[] = {FlangerProcessor::mixIndex, FlangerProcessor::warpIndex, FlangerProcessor::toneIndex,
                           FlangerProcessor::phaseIndex};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (ui.sliders[row[k]]->getBounds(), R (19 + 57 * k, 129, 48, 57)) << k;
        EXPECT_EQ (ui.goniometer.getBounds(), R (270, 0, 230, 185));
        EXPECT_EQ (ui.sliders[FlangerProcessor::spreadIndex]->getBounds(), R (255, 0, 15, 185));
        EXPECT_EQ (ui.sliders[FlangerProcessor::feedbackIndexParam]->getBounds(), R (270, 185, 230, 15));
        // At this height the knobs start at 101 and only 49 pixels are left for them, less than
        // their usual 57. Their width drops from 48 to 40 while the gap of 9 stays, so the second
        // one starts at 19 + 40 + 9 = 68.
        ui.setSize (500, 150);
        EXPECT_EQ (ui.sliders[FlangerProcessor::warpIndex]->getBounds(), R (68, 101, 40, 49));
        // With height to spare the knobs move down but do not grow beyond 48 x 57. The goniometer
        // takes the extra height, always leaving 15 pixels for the feedback bar: 400 - 15 = 385.
        ui.setSize (500, 400);
        EXPECT_EQ (ui.sliders[FlangerProcessor::mixIndex]->getBounds(), R (19, 239, 48, 57));
        EXPECT_EQ (ui.goniometer.getBounds(), R (270, 0, 230, 385));
    }
    {
        auto p = prepared<StereoizerProcessor>();
        StereoizerUI ui (p.get());
        // The goniometer above the knobs, not under them.
        EXPECT_EQ (ui.goniometer->getBounds(), R (4, 4, 392, 152));
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ (ui.sliders[k]->getBounds(), R (14 + 95 * k, 164, 87, 122)) << k;
            EXPECT_FALSE (ui.sliders[k]->getBounds().intersects (ui.goniometer->getBounds())) << k;
        }
        // Too low for knobs: they shrink to height 0 and the goniometer takes the full height less
        // its 4 pixel margins, 170 - 8 = 162.
        ui.setSize (400, 170);
        EXPECT_EQ (ui.sliders[0]->getHeight(), 0);
        EXPECT_EQ (ui.goniometer->getBounds(), R (4, 4, 392, 162));
    }
    {
        auto p = prepared<ReverbProcessor>();
        std::unique_ptr<juce::Component> made (p->createNativeUI());
        // A cast to a reference throws if createNativeUI returns another type, so the test fails
        // here instead of going on with a null pointer.
        auto& ui = dynamic_cast<Reverb_Editor&> (*made);
        EXPECT_EQ (ui.getWidth(), 400);
        // One parameter has no knob of its own in this list, so the count is one lower than the
        // number of parameters.
        EXPECT_EQ (ui.knobs.size(), ReverbProcessor::numParams - 1);
        EXPECT_EQ (ui.knobs[ReverbProcessor::mixIndex]->getBounds(), R (33, 0, 66, 66));
        EXPECT_EQ (ui.knobs[ReverbProcessor::sizeIndex]->getBounds(), R (99, 0, 66, 66));
        EXPECT_EQ (ui.knobs[ReverbProcessor::preDelayIndex]->getBounds(), R (132, 66, 66, 66));
        EXPECT_FALSE (ui.knobs[ReverbProcessor::preDelayIndex]->getBounds().intersects (ui.knobs[ReverbProcessor::sizeIndex]->getBounds()));
        // The bottom row clear of the window's edge, the filter switch just above it.
        EXPECT_EQ (ui.knobs[ReverbProcessor::lfoAmountIndex]->getBounds(), R (154, 146, 41, 50));
        EXPECT_EQ (ui.filterButton.getBounds(), R (0, 131, 15, 15));
        EXPECT_EQ (ui.filterGraph.getBounds(), R (202, 0, 198, 150));
        EXPECT_FALSE (ui.freezeButton.isVisible());
        EXPECT_TRUE (ui.knobs[ReverbProcessor::freezeIndex]->getBounds().isEmpty());
    }
    {
        auto p = prepared<RingModProcessor>();
        RingModUI ui (p.get());
        EXPECT_TRUE ((bool) ui.getProperties()["miniview"]);
        EXPECT_EQ (ui.sliders[RingModProcessor::mixIndex]->getBounds(), R (0, 0, 13, 387));
        EXPECT_EQ (ui.circleScope.getBounds(), R (13, 0, 413, 387));
        EXPECT_EQ (ui.sliders[RingModProcessor::freqIndex]->getBounds(), R (13, 387, 413, 13));
        EXPECT_EQ (ui.sliders[RingModProcessor::phaseIndex]->getBounds(), R (523, 100, 93, 20));
        EXPECT_EQ (ui.sliders[RingModProcessor::toneDepthIndex]->getBounds(), R (523, 122, 93, 20));
        EXPECT_EQ (ui.flangerButton.getBounds(), R (430, 150, 63, 20));
        EXPECT_EQ (ui.chorusButton.getBounds(), R (493, 150, 63, 20));
        EXPECT_EQ (ui.stereoButton.getBounds(), R (556, 150, 63, 20));
        EXPECT_EQ (ui.sliders[RingModProcessor::chorusDepthIndex]->getBounds(), R (493, 322, 63, 76));
        EXPECT_EQ (ui.sliders[RingModProcessor::stereoWidthIndex]->getBounds(), R (556, 246, 63, 152));
        EXPECT_FALSE (ui.sliders[RingModProcessor::stereoMinIndex]->isVisible());
        // These are the mix bar's bounds. At 600 x 300 the scope alone fills the editor and the
        // bars are not laid out again, so the bar has to be exactly where it was.
        const auto scopeBefore = ui.sliders[RingModProcessor::mixIndex]->getBounds();
        ui.setSize (600, 300);
        EXPECT_EQ (ui.circleScope.getBounds(), R (0, 0, 600, 300));
        EXPECT_EQ (ui.sliders[RingModProcessor::mixIndex]->getBounds(), scopeBefore);
    }
}

TEST_F (Editors, DelayLinesLayOutAndFollowTheirFilterTypes)
{
    auto p = prepared<DelayProcessor>();
    DelayUI ui (p.get());
    // Line numbers count from 0 here, so this is the gain of the second line. Each line's column
    // is 350 wide with a gap of 4, which puts the second at 354 and the dry bar at 708.
    const int b2 = DelayProcessor::lineParamIndex (1, DelayProcessor::gainParam);
    EXPECT_EQ (ui.knobs[b2]->getX(), 354);
    EXPECT_EQ (ui.filterGraphs[0]->getBounds(), R (0, 40, 350, 280));
    EXPECT_EQ (ui.filterGraphs[1]->getBounds(), R (354, 40, 350, 280));
    EXPECT_EQ (ui.knobs[DelayProcessor::dryIndex]->getBounds(), R (708, 40, 20, 280));
    EXPECT_EQ (ui.knobs[DelayProcessor::wetIndex]->getBounds(), R (728, 40, 20, 280));
    EXPECT_EQ (ui.knobs[DelayProcessor::lineParamIndex (0, DelayProcessor::lfoFreqParam)]->getY(), 348);
    // The caption drops the line number and spells out the short parameter name, since the column
    // already tells which line a knob belongs to.
    EXPECT_EQ (DelayUI::captionOf ("LFO F 2"), "Rate");
    EXPECT_EQ (DelayUI::captionOf ("LFO Amt 1"), "Amount");
    EXPECT_EQ (ui.knobs[DelayProcessor::lineParamIndex (0, DelayProcessor::feedbackParam)]->getName(), "Feedback");
    EXPECT_TRUE (ui.knobs[DelayProcessor::enabledIndex]->getBounds().isEmpty());

    // A line switched to low-pass hides its "Gain" and drags "Res"; a peak shows it and drags "Gain".
    auto& filter = p->lines[0]->filter;
    const int gain = DelayProcessor::lineParamIndex (0, DelayProcessor::filterGainParam);
    const int res = DelayProcessor::lineParamIndex (0, DelayProcessor::resParam);
    // The order hidden, shown, hidden makes the gain knob change in both directions. A run that
    // only ever hid it would pass even if it never came back.
    for (auto [type, withGain] : {std::pair{1, false}, {7, true}, {2, false}})
    {
        // Chosen in the line's graph, as the user does.
        VM_IconComboBox::myMenuCallback (type, &ui.filterGraphs[0]->typeSelector);
        // The filter type equals the menu id itself. The wave selectors differ: their id is the
        // wave index plus one.
        ASSERT_EQ (filter.getFilterType(), type);
        // The editor learns of the new type through a message, so the knob's visibility is waited
        // for. The graph's parameter is read only after that.
        ASSERT_TRUE (pumpUntil ([&] { return ui.knobs[gain]->isVisible() == withGain; })) << type;
        EXPECT_EQ (ui.filterGraphs[0]->yParam.get(), p->getControlParameter (withGain ? gain : res)) << type;
    }

    // Smaller than 100 x 200 nothing moves.
    const auto before = ui.filterGraphs[0]->getBounds();
    // A width of 90 is below the limit although the height of 300 is enough, so one short side
    // suffices to leave the layout alone.
    ui.setSize (90, 300);
    EXPECT_EQ (ui.filterGraphs[0]->getBounds(), before);
}

TEST_F (Editors, WaveGraphsSitWhereTheLayoutsPutThem)
{
    {
        auto p = prepared<TremoloProcessor>();
        TremoloUI ui (p.get());
        EXPECT_EQ (ui.graph->getBounds(), R (20, 25, 425, 155));
        // The graph must hold the very generator the audio code uses, not a copy: otherwise a wave
        // chosen on screen would not be heard.
        EXPECT_EQ (ui.graph->generator, p->lfo.waveGenerator);
    }
    {
        auto p = prepared<VibratoProcessor>();
        VibratoUI ui (p.get());
        EXPECT_EQ (ui.graph->getBounds(), R (0, 0, 450, 100));
        EXPECT_EQ (ui.graph->xParam.get(), p->getControlParameter (VibratoProcessor::freqIndex));
        EXPECT_EQ (ui.graph->yParam.get(), p->getControlParameter (VibratoProcessor::depthIndex));
    }
    {
        auto p = prepared<ChorusProcessor>();
        ChorusUI ui (p.get());
        EXPECT_EQ (ui.lfoGraph->getBounds(), R (0, 0, 450, 100));
        EXPECT_EQ (ui.lfoGraph->generator, p->lfo.waveGenerator);
    }
    {
        auto p = prepared<FlangerProcessor>();
        FlangerUI ui (p.get());
        EXPECT_EQ (ui.lfoGraph->getBounds(), R (15, 0, 230, 110));
        EXPECT_EQ (ui.lfoGraph->xParam.get(), p->getControlParameter (FlangerProcessor::freqIndex));
        EXPECT_EQ (ui.lfoGraph->yParam.get(), p->getControlParameter (FlangerProcessor::depthIndex));
    }
    {
        auto p = prepared<DelayProcessor>();
        DelayUI ui (p.get());
        for (int line = 0; line < 2; ++line)
        {
            auto& graph = *ui.lfoGraphs[(size_t) line];
            // The second line's graph is the first moved by one column: 87 + 354 = 441.
            EXPECT_EQ (graph.getBounds(), R (87 + 354 * line, 348, 175, 50)) << line;
            EXPECT_TRUE (graph.waveSelector.isVisible()) << line;
            EXPECT_EQ (graph.xParam.get(), p->getControlParameter (DelayProcessor::lineParamIndex (line, DelayProcessor::lfoFreqParam)));
            EXPECT_EQ (graph.yParam.get(), p->getControlParameter (DelayProcessor::lineParamIndex (line, DelayProcessor::lfoAmountParam)));
        }
    }
    {
        auto p = prepared<ReverbProcessor>();
        std::unique_ptr<juce::Component> made (p->createNativeUI());
        auto& ui = dynamic_cast<Reverb_Editor&> (*made);
        ASSERT_NE (ui.lfoGraph, nullptr);
        EXPECT_EQ (ui.lfoGraph->getBounds(), R (202, 150, 198, 50));
        EXPECT_EQ (ui.lfoGraph->xParam.get(), p->getControlParameter (ReverbProcessor::lfoFreqIndex));
    }
    {
        auto p = prepared<RingModProcessor>();
        RingModUI ui (p.get());
        EXPECT_EQ (ui.carrierGraph->getBounds(), R (430, 0, 190, 100));
        EXPECT_EQ (ui.carrierGraph->generator, p->carrier.waveGenerator);
        EXPECT_EQ (ui.carrierGraph->xParam.get(), p->getControlParameter (RingModProcessor::freqIndex));
        EXPECT_EQ (ui.carrierGraph->yParam.get(), p->getControlParameter (RingModProcessor::mixIndex));
    }
}

// One procedure run over all effects with a wave graph. The table says how to find the graph in
// each editor and the generator in each processor; a new effect needs only another row.
TEST_F (Editors, AWaveChosenInAGraphReachesTheProcessorAndItsState)
{
    struct Case
    {
        const char* name;
        // The case owns its processor, so it outlives the editor made for it inside the loop.
        std::unique_ptr<InternalPlugin> processor;
        std::function<WaveGeneratorGraph* (juce::Component&)> graphOf;
        std::function<WaveGenerator* (InternalPlugin&)> generatorOf;
    };
    const auto lfoOfEffect = [] (InternalPlugin& p) { return lfoOf (p)->waveGenerator.get(); };
    // Builds a getter for one modulation slot. The delay has a generator for each line, in slots 0
    // and 1, so each of its two graphs is checked against its own.
    const auto modulator = [] (int slot)
    {
        return [slot] (InternalPlugin& p) { return dynamic_cast<WaveGenMod&> (*p.getMod (slot)).generator.get(); };
    };
    Case cases[] = {
        {"Tremolo", prepared<TremoloProcessor>(), [] (juce::Component& c) { return dynamic_cast<TremoloUI&> (c).graph.get(); }, lfoOfEffect},
        {"Vibrato", prepared<VibratoProcessor>(), [] (juce::Component& c) { return dynamic_cast<VibratoUI&> (c).graph.get(); }, lfoOfEffect},
        {"Chorus", prepared<ChorusProcessor>(), [] (juce::Component& c) { return dynamic_cast<ChorusUI&> (c).lfoGraph.get(); }, lfoOfEffect},
        {"Flanger", prepared<FlangerProcessor>(), [] (juce::Component& c) { return dynamic_cast<FlangerUI&> (c).lfoGraph.get(); }, lfoOfEffect},
        {"Delay line 1", prepared<DelayProcessor>(), [] (juce::Component& c) { return dynamic_cast<DelayUI&> (c).lfoGraphs[0].get(); }, modulator (0)},
        {"Delay line 2", prepared<DelayProcessor>(), [] (juce::Component& c) { return dynamic_cast<DelayUI&> (c).lfoGraphs[1].get(); }, modulator (1)},
        {"Reverb", prepared<ReverbProcessor>(), [] (juce::Component& c) { return dynamic_cast<Reverb_Editor&> (c).lfoGraph.get(); }, modulator (0)},
        {"RingMod", prepared<RingModProcessor>(), [] (juce::Component& c) { return dynamic_cast<RingModUI&> (c).carrierGraph.get(); }, lfoOfEffect},
    };
    for (auto& [name, p, graphOf, generatorOf] : cases)
    {
        std::unique_ptr<juce::Component> ui (p->createNativeUI());
        auto* graph = graphOf (*ui);
        ASSERT_NE (graph, nullptr) << name;
        auto& generator = *generatorOf (*p);
        const int was = generator.waveType.load();
        EXPECT_EQ (graph->waveSelector.selectedIndex, was) << name;
        // Picks a wave that differs from the current one, as choosing the same again would prove
        // nothing. Starting from sine this is square; starting from square it is triangle.
        const int chosen = was == waveSquare ? waveTriangle : waveSquare;
        // Taken before the choice and compared afterwards, so waves already present in the state
        // do not matter, only that exactly one was added.
        const int savedBefore = savedWaves (*p, chosen);

        // Picked from the selector's menu, as the user does.
        VM_IconComboBox::myMenuCallback (chosen + 1, &graph->waveSelector);
        ASSERT_TRUE (pumpUntil ([&] { return generator.waveType.load() == chosen; })) << name;
        // The generator's value can change before messages that follow from it are handled. This
        // gives them time to arrive before the selector and the saved state are read.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (graph->waveSelector.selectedIndex, chosen) << name;
        EXPECT_EQ (savedWaves (*p, chosen), savedBefore + 1) << name;

        // A wave set elsewhere (a preset) moves the selector with the generator's change message.
        generator.waveType = waveSine;
        // Writing waveType alone tells nobody; this call is what sends the news to the graph.
        generator.triggerRefresh();
        EXPECT_TRUE (pumpUntil ([&] { return graph->waveSelector.selectedIndex == waveSine; })) << name;
        ui.reset();
    }
}

TEST_F (Editors, TremoloGraphDragsDepthAndItsSelectorShapesTheSwing)
{
    auto p = prepared<TremoloProcessor>();
    TremoloUI ui (p.get());
    // Fully wet, so the dry signal does not fill in the swing that is measured.
    hostSetPlain (*p, TremoloProcessor::mixIndex, 100.0f);
    auto& graph = *ui.graph;
    // With a constant input, any movement in the output comes from the tremolo itself.
    const auto input = constant (48000, 0.5f);

    // The graph is 155 high, so y = 400 and later y = -50 lie well beyond its edges and the value
    // has to stop at the end of its range.
    drag (graph, {200.0f, 150.0f}, {200.0f, 400.0f}); // to the bottom: no depth
    EXPECT_LT (peakToPeak (render (*p, input, {blockSize}), 24000), 0.02);
    drag (graph, {200.0f, 150.0f}, {200.0f, -50.0f}); // to the top: full depth
    EXPECT_FLOAT_EQ (p->getControlParameter (TremoloProcessor::depthIndex)->getValue(), 1.0f);
    // Whole cycles in the measured second: 4 Hz at 120 bpm.
    hostSetPlain (*p, TremoloProcessor::freqIndex, 0.125f);
    // At 4 Hz a cycle is 12000 samples. The share is only one third over whole cycles, as a part
    // cycle would count one portion of the swing twice. The rate is set after the drags, so
    // nothing they do to it can remain.
    const auto sine = render (*p, input, {blockSize});
    EXPECT_GT (peakToPeak (sine, 24000), 0.4);
    const double sineShare = shareInTheMiddle (sine, 24000);
    EXPECT_NEAR (sineShare, 1.0 / 3.0, 0.03);

    VM_IconComboBox::myMenuCallback (waveSquare + 1, &graph.waveSelector);
    ASSERT_TRUE (pumpUntil ([&] { return p->lfo.waveGenerator->waveType.load() == waveSquare; }));
    // A new wave needs new tables, built on another thread. Rendering before they are ready would
    // not measure the square.
    ASSERT_TRUE (waitForTables (*p->lfo.waveGenerator));
    const auto square = render (*p, input, {blockSize});
    EXPECT_GT (peakToPeak (square, 24000), 0.4);
    // Compared with the measured sine rather than a fixed number: with a share of 0.333 the square
    // has to stay below 0.273.
    EXPECT_LT (shareInTheMiddle (square, 24000), sineShare - 0.06);
}

TEST_F (Editors, TremoloDepthBarMovesTheTremolo)
{
    auto p = prepared<TremoloProcessor>();
    TremoloUI ui (p.get());
    auto& depth = *ui.sliders[TremoloProcessor::depthIndex];
    hostSetPlain (*p, TremoloProcessor::mixIndex, 100.0f);

    const auto input = constant (48000, 0.5f);
    // The bar is 20 wide and 155 high, so x = 10 is its middle and both targets are past its ends.
    drag (depth, {10.0f, 100.0f}, {10.0f, 200.0f}); // to the bottom
    const double still = peakToPeak (render (*p, input, {blockSize}), 24000);
    drag (depth, {10.0f, 100.0f}, {10.0f, -50.0f}); // to the top
    const double moving = peakToPeak (render (*p, input, {blockSize}), 24000);
    EXPECT_LT (still, 0.02);
    // A lower limit than in the graph test, because the rate is left at its default and the
    // measured stretch need not hold a whole cycle.
    EXPECT_GT (moving, 0.2);
}

TEST_F (Editors, StereoizerWidthKnobWidensTheOutput)
{
    auto p = prepared<StereoizerProcessor>();
    StereoizerUI ui (p.get());
    auto& width = *ui.sliders[StereoizerProcessor::widthIndex];
    hostSetPlain (*p, StereoizerProcessor::mixIndex, 100.0f);
    const auto input = noise (48000, 7);

    // The mean distance between left and right over the second half of the output; the first 24000
    // samples let the new width settle. Each call renders the same noise, so the two levels differ
    // only through the knob. Identical channels give 0.
    const auto sideLevel = [&]
    {
        const auto out = render (*p, input, {blockSize});
        double side = 0.0;
        for (int i = 24000; i < out.getNumSamples(); ++i)
            side += std::abs (out.getSample (0, i) - out.getSample (1, i));
        return side / 24000.0;
    };
    // The press is near the middle of the knob; 440 pixels to the left and 400 to the right are
    // meant to reach either end of its range.
    drag (width, {40.0f, 60.0f}, {-400.0f, 60.0f});
    const double narrow = sideLevel();
    drag (width, {40.0f, 60.0f}, {440.0f, 60.0f});
    const double wide = sideLevel();
    EXPECT_LT (narrow, 0.01);
    EXPECT_GT (wide, 0.05);
}

TEST_F (Editors, RingModButtonsSwitchTheMembersAndFollowPresets)
{
    auto p = prepared<RingModProcessor>();
    RingModUI ui (p.get());
    p->chorus.enabledParam.setParamValue (1.0f);
    // Setting the parameter directly does not by itself bring the button up to date, so the editor
    // is refreshed to start from a known state.
    ui.refreshUI();
    ASSERT_TRUE (ui.chorusButton.getToggleState());

    // JUCE posts this click as a message instead of running it at once, hence the wait that
    // follows.
    ui.chorusButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return p->chorus.enabledParam.getParamValue() == 0.0f; }));
    EXPECT_FALSE (ui.sliders[RingModProcessor::chorusMixIndex]->isEnabled());
    EXPECT_FALSE (ui.sliders[RingModProcessor::chorusDepthIndex]->isEnabled());
    // Switching the chorus must leave the flanger alone: its slider still has to match the
    // flanger's own switch, whichever way that stands.
    EXPECT_TRUE (ui.sliders[RingModProcessor::flangerMixIndex]->isEnabled() == (p->flanger.enabledParam.getParamValue() != 0.0f));

    // A restored state with the chorus on: the processor's change message turns the button back on.
    p->chorus.enabledParam.setParamValue (1.0f);
    p->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return ui.chorusButton.getToggleState(); }));
    EXPECT_TRUE (ui.sliders[RingModProcessor::chorusMixIndex]->isEnabled());
}

TEST_F (Editors, RingModScopeTracesAndTakesTheMouse)
{
    // With r = 0.5 a clear step in either direction gives 0.005 and keeps its sign. The tiny step
    // 0.00005 comes back with the opposite sign, and zero stays zero. The tolerance is below the
    // smallest expected step but does not tell -0 from 0.
    for (auto [step, r, expected] : {std::tuple{0.2f, 0.5f, 0.005f}, {0.0f, 0.5f, -0.0f}, {0.00005f, 0.5f, -0.0005f},
                                     {-0.2f, 0.5f, -0.005f}})
        EXPECT_NEAR (CircleScope::nextAngleStep (step, r), expected, 1.0e-6f) << step;

    /** Tells whether the vertical blank would repaint the scope. */
    struct Probe : public CircleScope
    {
        using CircleScope::CircleScope;
        bool wantsFrame() const { return hasFrameToShow(); }
    };
    auto p = prepared<RingModProcessor>();
    Probe scope (p.get());
    scope.setSize (400, 400);
    // Two values make one point of the trace, so 300 values are expected to give 150 points.
    std::vector<float> values (300, 0.8f);
    for (auto v : values)
        p->scopeQueue->writeTo (&v, 1);
    scope.refreshGraph();
    EXPECT_EQ (scope.lastTracePoints, 150);

    // Nine values would make four points, yet none is drawn: too few are waiting. Ten, written
    // further down, are enough to ask for a frame.
    for (int i = 0; i < 9; ++i)
        p->scopeQueue->writeTo (values.data(), 1);
    scope.refreshGraph();
    EXPECT_EQ (scope.lastTracePoints, 0);

    // An idle scope keeps repainting only until its picture has faded.
    for (int frame = 0; frame < 100; ++frame)
        scope.refreshGraph();
    EXPECT_FALSE (scope.wantsFrame());
    p->scopeQueue->writeTo (values.data(), 10);
    EXPECT_TRUE (scope.wantsFrame());

    // Left edge: "Freq" at the bottom of its range; a drag beyond the edges clamps.
    scope.mouseDown (mouseEventAt (scope, {0.0f, 400.0f}));
    EXPECT_EQ (p->getControlParameter (RingModProcessor::freqIndex)->getValue(), 0.0f);
    scope.mouseDrag (mouseEventAt (scope, {900.0f, -100.0f}));
    scope.mouseUp (mouseEventAt (scope, {900.0f, -100.0f}));
    EXPECT_EQ (p->getControlParameter (RingModProcessor::freqIndex)->getValue(), 1.0f);
    EXPECT_EQ (p->getControlParameter (RingModProcessor::mixIndex)->getValue(), 1.0f);
}

TEST_F (Editors, ReverbFilterButtonSwitchesTheFilterAndItsGraphs)
{
    auto p = prepared<ReverbProcessor>();
    std::unique_ptr<juce::Component> made (p->createNativeUI());
    auto& ui = dynamic_cast<Reverb_Editor&> (*made);
    auto& on = *p->getControlParameter (ReverbProcessor::filterEnabledIndex);
    // Remembered so that the test works with either default: it toggles away from this state and
    // later returns to it.
    const bool wasOn = on.getValue() != 0.0f;
    EXPECT_EQ (ui.filterGraph.isEnabled(), wasOn);

    // The button is 15 x 15, so this is its centre. The release handler does its work directly,
    // and the checks below need no message loop.
    ui.filterButton.mouseDown (mouseEventAt (ui.filterButton, {7.0f, 7.0f}));
    ui.filterButton.mouseUp (mouseEventAt (ui.filterButton, {7.0f, 7.0f}));
    EXPECT_NE (on.getValue() != 0.0f, wasOn);
    EXPECT_EQ (ui.filterGraph.isEnabled(), !wasOn);

    // A change made elsewhere reaches the graphs with the processor's next change message.
    on.setParamValue (wasOn ? 1.0f : 0.0f);
    p->sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return ui.filterGraph.isEnabled() == wasOn; }));
}

TEST_F (Editors, ChorusMarksTheReadHead)
{
    // Equal positions put the mark in the centre, 450 / 2 = 225. Reading 960 samples behind is
    // 0.02 of 48000 and moves it 18 pixels left, to 207. The third case wraps: 0 - 47040 + 48000
    // is 960 again, so the mark must not jump.
    for (auto [write, read, expected] : {std::tuple{100.0f, 100.0f, 225}, {960.0f, 0.0f, 207}, {0.0f, 47040.0f, 207}})
        EXPECT_EQ (ChorusUI::readMarkX (write, read, 48000.0f, 450), expected) << write << " " << read;

    auto p = prepared<ChorusProcessor>();
    ChorusUI ui (p.get());
    p->writePosition = 500.0f;
    p->readPosition = 500.0f;
    // The last argument clears the image, so a coloured pixel can only come from the paint call.
    juce::Image image (juce::Image::ARGB, 450, 200, true);
    {
        // The inner scope ends the drawing context before the image is read.
        juce::Graphics g (image);
        ui.paintOverChildren (g);
    }
    // Equal read and write positions put the mark at x = 225; y = 20 is within the wave graph's
    // upper half.
    EXPECT_EQ (image.getPixelAt (225, 20), juce::Colour (154, 205, 50));
}

TEST_F (Editors, AClosedEditorLeavesNoListenerBehind)
{
    auto delay = prepared<DelayProcessor>();
    auto ring = prepared<RingModProcessor>();
    auto reverb = prepared<ReverbProcessor>();
    auto stereo = prepared<StereoizerProcessor>();
    // Each editor is built and destroyed at once while its processor lives on, which is the case
    // where a forgotten listener would be called.
    for (InternalPlugin* p : std::initializer_list<InternalPlugin*>{delay.get(), ring.get(), reverb.get(), stereo.get()})
        std::unique_ptr<juce::Component> (p->createNativeUI()).reset();

    // Every broadcaster an editor listened to speaks once more: nothing may reach a deleted editor.
    delay->sendChangeMessage();
    for (auto* line : delay->lines)
        line->filter.sendChangeMessage();
    ring->sendChangeMessage();
    ring->carrier.sendChangeMessage();
    reverb->sendChangeMessage();
    stereo->sendChangeMessage();
    // Change messages are delivered later, from the message loop. Without this run nothing would
    // be sent and the test could not fail. A listener left behind shows up as a crash, so there is
    // no value to compare.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    SUCCEED();
}

TEST_F (Editors, ADelayWindowShowsItsEditorUnscaledAndRestsWhileMinimised)
{
    auto delay = prepared<DelayProcessor>();
    // The delay's LFOs sit in its modulation slots. A slot without a wave generator is skipped.
    for (int line = 0; line < DelayProcessor::numLines; ++line)
        if (auto* lfo = dynamic_cast<WaveGenMod*> (delay->getMod (line).get()); lfo != nullptr && lfo->generator != nullptr)
        {
            EXPECT_TRUE (waitForTables (*lfo->generator));
        }

    // Opened as the slot's view button opens it.
    auto* window = PluginWindow::getWindowFor (delay.get(), false);
    ASSERT_NE (window, nullptr);
    auto* frame = dynamic_cast<AP_Editor*> (window->getContentComponent());
    ASSERT_NE (frame, nullptr);
    // A window larger than its editor stretched it: every view then drew scaled, each image
    // resampled on every frame.
    EXPECT_TRUE (frame->getLayout().getTransform().isIdentity());

    // The views that draw live data, driven by a test clock, while the delay's LFOs sweep its
    // filters and noise runs through it.
    juce::Array<SyncRepaintComponent*> views;
    // A std::function, because the lambda calls itself by name to walk down the tree of
    // components.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
        if (auto* v = dynamic_cast<SyncRepaintComponent*> (&c))
            views.add (v);
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (*frame);
    ASSERT_FALSE (views.isEmpty());
    double now = 100.0;
    // The clocks refer to the local variable, so the views must be gone before it is. Closing the
    // window at the end takes care of that.
    for (auto* v : views)
        v->clock = [&now] { return now; };

    juce::Random noise (7);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // Plays a second of refresh ticks and returns how many frames were asked for, summed over the
    // views. Audio and clock run the same way in each call, so a result of 0 can only come from
    // the state of the window.
    auto framesAskedInASecond = [&] {
        int frames = 0;
        for (int tick = 0; tick < RefreshClock::ticksPerSecond; ++tick)
        {
            for (int i = 0; i < blockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, 0.2f * (noise.nextFloat() - 0.5f));
            // Two blocks for each tick. processBlock works in place, so the second pass takes the
            // output of the first as its input; the noise itself stays within 0.1 of zero.
            for (int b = 0; b < 2; ++b)
                delay->processBlock (block, midi);
            now += 1.0 / RefreshClock::ticksPerSecond;
            // Cleared right before the tick, so a request left from an earlier one is not counted
            // again.
            for (auto* v : views)
                v->frameDue = false;
            RefreshClock::getInstance().tickNow();
            for (auto* v : views)
                frames += v->frameDue ? 1 : 0;
        }
        return frames;
    };

    EXPECT_GT (framesAskedInASecond(), 0) << "a shown window follows its processor";
    // The window's handler is called directly, so the test does not depend on a desktop that can
    // really minimise windows.
    window->minimisationStateChanged (true);
    EXPECT_EQ (framesAskedInASecond(), 0) << "a minimised window draws and renders nothing";
    window->minimisationStateChanged (false);
    EXPECT_TRUE (frame->isVisible());
    EXPECT_GT (framesAskedInASecond(), 0) << "restored, it follows its processor again";

    PluginWindow::closeCurrentlyOpenWindowsFor (delay.get());
    // This counts the open windows of the whole program, so a test that leaves one open would make
    // this fail too.
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 0);
}
