#include "CharacterUiSupport.h"

#include "effects/character/AudioVisualUI.h"
#include "effects/character/OscScope.h"

#include <vector>

using namespace charui;

namespace
{
struct Scope : public EditorTest
{
    Scope()
    {
        scope.setSize (400, 200);
        queue().setTotalSize (AudioNode::queueSize);
    }

    LockFreeQueue& queue() { return *rig->outNode.leftQueue; }

    void write (std::vector<float> samples) { queue().writeTo (samples.data(), (int) samples.size()); }

    /** One frame as the vertical blank asks for it. */
    juce::Image frame()
    {
        scope.frameDue = true;
        juce::Image image (juce::Image::RGB, scope.getWidth(), scope.getHeight(), true);
        juce::Graphics g (image);
        scope.paint (g);
        return image;
    }

    EffectRig<AudioVisualAP> rig;
    OscScope scope{rig.effect.get()};
};

/** The rows of an image in which the trace is drawn (brighter than the background by a margin). */
juce::Range<int> traceRows (const juce::Image& image, juce::Colour background)
{
    int first = -1, last = -1;
    // The 4-pixel bevel strips along the edges are not the trace.
    for (int y = 6; y < image.getHeight() - 6; ++y)
        if (drawsOtherThan (image, {40, y, image.getWidth() - 80, 1}, background)
            && meanBrightness (image, {40, y, image.getWidth() - 80, 1}) > background.getBrightness() + 0.05f)
        {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last + 1};
}
} // namespace

TEST_F (Scope, PositiveSamplesAreDrawnAboveTheCentreAndSilenceOnIt)
{
    const auto background = scope.findColour (StyleSheet::darkBackgroundColourId);
    write (std::vector<float> (1000, 0.6f));
    const auto up = traceRows (frame(), background);
    ASSERT_FALSE (up.isEmpty());
    EXPECT_LT (up.getEnd(), 100); // +0.6 of the +-1.1 extent sits in the upper half

    // A new scope (no afterglow) on silence draws its flat line through the middle.
    OscScope quiet (rig.effect.get());
    quiet.setSize (400, 200);
    write (std::vector<float> (1000, 0.0f));
    juce::Image image (juce::Image::RGB, 400, 200, true);
    {
        juce::Graphics g (image);
        quiet.paint (g);
    }
    const auto flat = traceRows (image, background);
    ASSERT_FALSE (flat.isEmpty());
    EXPECT_NEAR ((flat.getStart() + flat.getEnd()) * 0.5, 100.0, 4.0);
}

TEST_F (Scope, OnlyTheNewest1000SamplesAreKeptAndFewerScrollTheRing)
{
    std::vector<float> samples (1500, -0.8f);
    std::fill (samples.begin() + 500, samples.end(), 0.5f);
    write (samples);
    scope.readSamples();
    for (auto v : scope.ring)
        ASSERT_FLOAT_EQ (v, 0.5f);
    EXPECT_EQ (scope.writeIndex, 0);

    write (std::vector<float> (10, 0.25f));
    scope.readSamples();
    EXPECT_EQ (scope.writeIndex, 10);
    // The oldest sample now sits at the write index, the newest just before it.
    EXPECT_FLOAT_EQ (scope.ring[scope.writeIndex], 0.5f);
    EXPECT_FLOAT_EQ (scope.ring[scope.writeIndex - 1], 0.25f);
}

TEST_F (Scope, ShowsWhatTheProcessorPlays)
{
    // The samples come from the out node as the effect runs, not from a hand-fed queue.
    const auto out = rig.render (quintara::test::sine (4096, 441.0, 44100.0, 0.8f));
    frame();
    float top = 0.0f;
    for (auto v : scope.ring)
        top = juce::jmax (top, v);
    EXPECT_GT (top, 0.3f);
    EXPECT_NEAR (top, out.getMagnitude (0, 4096 - 1000, 1000), 0.1f * top);

    scope.setSize (280, 142);
    saveSnapshot (scope, "OscScope");
}

TEST_F (Scope, ASilentStoppedProcessorCostsNoFrames)
{
    // The display clock is driven by hand, so expose events from a busy window system cannot pass for frames.
    double now = juce::Time::getMillisecondCounterHiRes() / 1000.0 + 1000.0;
    scope.clock = [&] { return now; };
    const auto framesAskedOver = [&] (int vblanks) {
        int asked = 0;
        for (int i = 0; i < vblanks; ++i)
        {
            now += 1.0 / 60.0;
            scope.frameDue = false;
            scope.vb_update (now);
            if (scope.frameDue)
            {
                ++asked;
                render (scope); // the screen paints it, which drains what it showed
            }
        }
        return asked;
    };

    EXPECT_EQ (framesAskedOver (120), 0);
    write (std::vector<float> (200, 0.3f));
    EXPECT_EQ (framesAskedOver (120), 1); // one frame takes the new samples, then the scope is idle again
    scope.clock = nullptr;
}

TEST_F (Scope, SmallScopesKeepTheirImages)
{
    scope.setSize (40, 40);
    EXPECT_EQ (scope.traceImages[0].getWidth(), 400);
    scope.setSize (600, 300);
    EXPECT_EQ (scope.traceImages[1].getBounds(), juce::Rectangle<int> (0, 0, 600, 300));
}

TEST_F (EditorTest, AudioVisualSelectorSwitchesTheFullSizeViews)
{
    EffectRig<AudioVisualAP> rig;
    std::unique_ptr<juce::Component> editor (rig->createNativeUI());
    auto* ui = dynamic_cast<AudioVisualUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds(), juce::Rectangle<int> (0, 0, 600, 300));
    EXPECT_TRUE ((bool) ui->getProperties()["miniview"]);
    EXPECT_EQ (ui->viewSelector.getBounds(), juce::Rectangle<int> (270, 4, 60, 17));
    EXPECT_EQ (ui->viewSelector.getText(), "Input");
    EXPECT_TRUE (ui->scope.isVisible());
    EXPECT_FALSE (ui->spectrumView->isVisible());
    EXPECT_FALSE (ui->spectrogram->isVisible());
    EXPECT_EQ (ui->scope.getBounds(), ui->getLocalBounds());

    rig.render (quintara::test::sine (8192, 441.0, 44100.0, 0.7f));
    ui->scope.frameDue = true;
    saveShownSnapshot (*ui, "AudioVisualUI");

    ui->viewSelector.setSelectedId (AudioVisualUI::fftView, juce::sendNotificationSync);
    EXPECT_FALSE (ui->scope.isVisible());
    EXPECT_TRUE (ui->spectrumView->isVisible());
    EXPECT_FALSE (ui->spectrogram->isVisible());
    ui->viewSelector.setSelectedId (AudioVisualUI::histogramView, juce::sendNotificationSync);
    EXPECT_TRUE (ui->spectrogram->isVisible());
    EXPECT_FALSE (ui->spectrumView->isVisible());

    ui->setSize (800, 400);
    EXPECT_EQ (ui->viewSelector.getBounds(), juce::Rectangle<int> (370, 4, 60, 17));
    EXPECT_EQ (ui->spectrogram->getBounds(), ui->getLocalBounds());
}
