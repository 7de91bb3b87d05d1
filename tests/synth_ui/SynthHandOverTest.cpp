#include "SynthUiSupport.h"

#include "modulation_ui/ADSRModUI.h"
#include "synth/Quintara_MPE.h"

#include <atomic>
#include <thread>

using namespace synthui;

namespace
{
/** Renders blocks with notes on its own thread, as a host's audio thread does, until stopped. */
struct AudioThread
{
    explicit AudioThread (QuintaraSynthAP& s)
        : synth (s)
    {
        synth.prepareToPlay (48000.0, 128);
        worker = std::thread ([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (worker.joinable())
            worker.join();
    }

    void run()
    {
        juce::AudioBuffer<float> b (2, 128);
        juce::MidiBuffer m;
        int k = 0;
        while (running)
        {
            b.clear();
            m.clear();
            if (k % 8 == 0)
                m.addEvent (juce::MidiMessage::noteOn (1, 48 + (k / 8) % 24, 0.9f), 0);
            if (k % 8 == 5)
                m.addEvent (juce::MidiMessage::noteOff (1, 48 + (k / 8) % 24), 3);
            synth.processBlock (b, m);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    if (! std::isfinite (b.getSample (ch, i)))
                        clean = false;
            ++k;
            blocks = k;
        }
    }

    QuintaraSynthAP& synth;
    std::atomic<bool> running{true};
    std::atomic<bool> clean{true};
    std::atomic<int> blocks{0};
    std::thread worker;
};
} // namespace

TEST_F (SynthEditorTest, VoiceChangesScopeResizesAndTheWheelAreHandedOverWhileTheSynthRenders)
{
    AudioThread audio (*synth);
    ASSERT_TRUE (pumpUntil ([&] { return audio.blocks > 10; }, 20000));

    auto& ui = *editor;
    for (int round = 0; round < 40; ++round)
    {
        ui.polyButton.triggerClick();
        synth->setVoiceWave (round % 3, round % 6);
        synth->setVoiceStereo ((round + 1) % 3, round % 2 == 0);
        synth->rebuildFilter (1 + round % 8, 1 << (round % 4));
        ui.filtersButton.triggerClick();
        synth->setScopeQueueSize (100 + 37 * (round % 9));
        synth->getControlParameter (QuintaraSynthAP::pitchBendIndex)->setParamValue (round % 2 == 0 ? 0.5f : -0.5f);
        ui.pitchWheel->updatePitchWheelInSynth();
        ui.noteDisplay->lookAtNotes();
        ui.timerCallback();
        const int before = audio.blocks;
        ASSERT_TRUE (pumpUntil ([&] { return audio.blocks > before + 1; }, 20000)) << "the audio thread stopped at round " << round;
    }
    audio.stop();
    EXPECT_TRUE (audio.clean);
    EXPECT_EQ (synth->getFilterType(), 1 + 39 % 8);
    for (int v = 0; v < synth->getNumVoices(); ++v)
        EXPECT_EQ (synth->getVoice (v)->filter.getFilterType(), 1 + 39 % 8) << v;
    EXPECT_EQ (synth->getScopeQueue()->getTotalSize(), 100 + 37 * (39 % 9));
}

// The scope lies behind the whole editor: a frame of it repaints only where the panels in front
// leave it to be seen, not the window with every knob over it.
TEST_F (SynthEditorTest, AScopeFrameRepaintsOnlyWhatThePanelsInFrontLeaveUncovered)
{
    auto& scope = *editor->scope;
    scope.updateExposedArea();
    const auto& exposed = scope.getExposedArea();
    const auto oscillators = editor->oscillatorPanel.getBounds();
    const auto effects = editor->effectsPanel.getBounds();
    ASSERT_LT (oscillators.getRight(), effects.getX());

    const auto knob = editor->oscillatorPanel.editors[0]->getBoundsInParent().getCentre() + oscillators.getPosition();
    EXPECT_FALSE (exposed.containsPoint (knob)) << "an oscillator's editor hides the scope";
    const juce::Point<int> gap ((oscillators.getRight() + effects.getX()) / 2, oscillators.getBottom() - 30);
    EXPECT_TRUE (exposed.containsPoint (gap)) << "the open middle of the editor shows it";
    EXPECT_TRUE (scope.getOpenArea().containsPoint (gap)) << "and gets a new picture at every frame";
    // The narrow strips between the effect slots show it too, but are not open: they show the
    // colour behind it, with no trail.
    int strips = 0;
    for (const auto& r : exposed)
        if (effects.contains (r.getCentre()) && r.getWidth() <= 16 && r.getHeight() >= 100)
        {
            ++strips;
            EXPECT_FALSE (scope.getOpenArea().intersects (r)) << r.toString();
        }
    EXPECT_GT (strips, 0) << "the gaps between the effect slots show the scope";

    juce::int64 area = 0;
    for (const auto& r : exposed)
        area += (juce::int64) r.getWidth() * r.getHeight();
    EXPECT_LT (area, (juce::int64) scope.getWidth() * scope.getHeight() / 2);

    // The picture shown part by part where the scope is exposed, and as it is behind the panels,
    // is the picture the whole scope drawn at once gives.
    std::vector<float> samples (400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.8f * std::sin (0.05f * (float) i);
    synth->getScopeQueue()->writeTo (samples.data(), (int) samples.size());
    render (scope); // draws a frame; nothing more is waiting
    // The browser's "Offline" box moves its dots with the clock: it could change between the renders.
    editor->presetBrowser.setVisible (false);
    scope.resized();
    const auto whole = render (*editor);
    scope.updateExposedArea();
    const auto inParts = render (*editor);
    int differing = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differing += whole.getPixelAt (x, y) != inParts.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

// A meter in the modulator row repaints its own area 20 times a second while notes sound; the
// scope behind the whole editor must not draw its picture there under the meter's opaque fill
// (before, each of those repaints drew the scope too).
TEST_F (SynthEditorTest, AnOpaqueWidgetRepaintingInFrontOfTheScopeDrawsNoScopeUnderIt)
{
    auto& scope = *editor->scope;
    std::vector<float> samples (400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.8f * std::sin (0.05f * (float) i);
    synth->getScopeQueue()->writeTo (samples.data(), (int) samples.size());
    render (*editor); // a frame of the scope, and every widget painted once
    scope.updateExposedArea();

    std::function<ADSRModUI::TriggerLevel* (juce::Component&)> findMeter = [&] (juce::Component& c) -> ADSRModUI::TriggerLevel*
    {
        for (auto* child : c.getChildren())
        {
            if (auto* m = dynamic_cast<ADSRModUI::TriggerLevel*> (child); m != nullptr && m->isVisible())
                return m;
            if (auto* m = findMeter (*child))
                return m;
        }
        return nullptr;
    };
    auto* meter = findMeter (*editor);
    ASSERT_NE (meter, nullptr) << "the default patch shows an envelope with its Hit meter";
    ASSERT_TRUE (meter->isOpaque());

    // The scope painted as the window paints it for the meter's repaint: clipped to the meter's area.
    const auto area = scope.getLocalArea (meter, meter->getLocalBounds());
    const auto marker = juce::Colours::magenta;
    const auto paintScopeIn = [&] (juce::Rectangle<int> clip)
    {
        juce::Image image (juce::Image::ARGB, scope.getWidth(), scope.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (marker);
        g.reduceClipRegion (clip);
        scope.frameDue = false;
        scope.paint (g);
        int drawn = 0;
        for (int y = clip.getY(); y < clip.getBottom(); ++y)
            for (int x = clip.getX(); x < clip.getRight(); ++x)
                drawn += image.getPixelAt (x, y) != marker ? 1 : 0;
        return drawn;
    };
    EXPECT_EQ (paintScopeIn (area), 0);
    // Beside it, where the panel's fill is not opaque as a component, the picture is still drawn.
    EXPECT_GT (paintScopeIn (area.translated (area.getWidth() + 40, 0)), 0);
}

TEST_F (SynthEditorTest, ScopeTakesAQueueOfTwiceItsWidthAndDrawsOnlyWhenSamplesArrive)
{
    auto& scope = *editor->scope;
    EXPECT_EQ (scope.getBounds(), editor->getLocalBounds());
    EXPECT_EQ (synth->getScopeQueue()->getTotalSize(), 2 * 1078);
    EXPECT_EQ (scope.ring.size(), 1078);

    scope.setSize (50, 10);
    EXPECT_EQ (synth->getScopeQueue()->getTotalSize(), 2 * 1078) << "too small: nothing changes";
    scope.setSize (300, 100);
    EXPECT_EQ (synth->getScopeQueue()->getTotalSize(), 600);
    EXPECT_EQ (scope.imageA.getWidth(), 150) << "the trail is kept at half the size";

    auto queue = synth->getScopeQueue();
    std::vector<float> samples (11, 0.25f);

    // At rest (no samples arriving) the display's ticks repaint nothing; 11 new samples make a frame due.
    double now = 1000.0;
    scope.clock = [&now] { return now; };
    scope.vb_update (0.0);
    const double restedAt = scope.lastRepaintTime;
    now += 1.0;
    scope.vb_update (0.0);
    EXPECT_EQ (scope.lastRepaintTime, restedAt);
    queue->writeTo (samples.data(), 11);
    now += 1.0;
    scope.vb_update (0.0);
    EXPECT_EQ (scope.lastRepaintTime, now);
    render (scope);
    scope.clock = nullptr;

    queue->writeTo (samples.data(), 10);
    const int frames = scope.framesDrawn;
    render (scope);
    EXPECT_EQ (scope.framesDrawn, frames) << "10 ready: nothing read";
    EXPECT_EQ (queue->getNumReady(), 10);
    queue->writeTo (samples.data(), 1);
    render (scope);
    EXPECT_EQ (scope.framesDrawn, frames + 1);
    EXPECT_EQ (queue->getNumReady(), 0);

    // Rendering the synth feeds the scope.
    synth->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOn (1, 57, 1.0f), 0);
    for (int k = 0; k < 8; ++k)
    {
        synth->processBlock (b, m);
        m.clear();
    }
    EXPECT_GT (synth->getScopeQueue()->getNumReady(), 10);
    render (scope);
    EXPECT_EQ (scope.framesDrawn, frames + 2);
    saveSnapshot (scope, "SynthOscScope");
}
