#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "SynthTestSupport.h"
#include "dsp/SignalProbes.h"
#include "synth/AutoFilter.h"
#include "synth/FFT.h"
#include "ui/AutoFilterUI.h"
#include "ui/FFTUI.h"

namespace
{
void savePicture (const juce::Image& image, const juce::String& name)
{
    auto file = juce::File (QUINTARA_BINARY_DIR).getChildFile ("snapshots").getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

int litPixels (const juce::Image& image)
{
    int lit = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            lit += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return lit;
}
} // namespace

TEST (FFTGraphView, BandsFollowTheWidth)
{
    EXPECT_EQ (FFTGraphView::bandsForWidth (100), 256);
    EXPECT_EQ (FFTGraphView::bandsForWidth (700), 512);
    EXPECT_EQ (FFTGraphView::bandsForWidth (3000), 1024);
}

TEST (FFTGraphView, DrawsTheSpectrumOfWhatTheAnalyserHeard)
{
    juce::SharedResourcePointer<MySharedData> sharedData;
    sharedData->setAudioSetup (48000.0, 512);
    FFTProcessor analyser;
    analyser.prepareToPlay (48000.0, 512);

    FFTGraphView view (&analyser);
    view.setBounds (0, 0, 400, 200);
    // The view draws only while it is on screen.
    view.addToDesktop (0);
    view.setVisible (true);
    auto silent = view.createComponentSnapshot (view.getLocalBounds());
    EXPECT_EQ (litPixels (silent), 0); // nothing heard, nothing drawn

    auto tone = quintara::test::makeSine (2, 4096, 1000.0, 48000.0, 0.5f);
    juce::MidiBuffer midi;
    analyser.processBlock_internal (tone, midi);
    view.update();
    auto picture = view.createComponentSnapshot (view.getLocalBounds());
    savePicture (picture, "FFTGraphView_synth");
    EXPECT_GT (litPixels (picture), 400);
    view.removeFromDesktop();
}

// The synthesizer's analyser sizes its transform and buffers (a megabyte and more at 32768 points) for the view
// that shows them, not with every prepare: a host that never opens the editor never pays for them, an editor opened
// later draws at once. Its voices' filters show no spectrum and make no analyser at all.
TEST (FFTGraphView, TheSynthesizersAnalyserIsBuiltForTheViewThatShowsIt)
{
    auto synth = synthtest::makeSynth();
    synth->prepareToPlay (96000.0, 1024);
    EXPECT_LT (synth->analyser.fftSize.load(), 32768);
    for (int i = 0; auto* voice = synth->getVoice (i); ++i)
        EXPECT_EQ (voice->filter.findAnalyser(), nullptr) << "voice " << i;

    FFTGraphView view (&synth->analyser);
    EXPECT_EQ (synth->analyser.fftSize.load(), 32768); // 100 ms at the oversampled 192 kHz
    view.setBounds (0, 0, 400, 200);
    view.addToDesktop (0);
    view.setVisible (true);
    auto tone = quintara::test::makeSine (2, 32768, 1000.0, 192000.0, 0.5f);
    juce::MidiBuffer midi;
    synth->analyser.processBlock_internal (tone, midi);
    view.update();
    EXPECT_GT (litPixels (view.createComponentSnapshot (view.getLocalBounds())), 400);
    view.removeFromDesktop();
}

TEST (AutoFilterEditor, ShowsTheGraphAndOneSliderPerParameter)
{
    juce::SharedResourcePointer<MySharedData> sharedData;
    sharedData->setAudioSetup (48000.0, 512);
    AutoFilterProcessor filter;
    filter.setFilterOrder (4);
    filter.prepareToPlay (48000.0, 512);
    auto noise = quintara::test::makeSine (2, 4096, 2000.0, 48000.0, 0.3f);
    juce::MidiBuffer midi;
    filter.processBlock_internal (noise, midi);

    std::unique_ptr<juce::Component> editor (filter.createNativeUI());
    auto* ui = dynamic_cast<AutoFilterUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getName(), "filter control");
    EXPECT_TRUE ((bool) ui->getProperties()["miniview"]);
    EXPECT_EQ (ui->getWidth(), 550);
    EXPECT_EQ (ui->sliders.size(), filter.getNumParams());

    ui->graph.refreshUI();
    // The graph fetches the response while it paints on screen.
    ui->addToDesktop (0);
    ui->setVisible (true);
    ui->createComponentSnapshot (ui->getLocalBounds());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    auto picture = ui->createComponentSnapshot (ui->getLocalBounds());
    savePicture (picture, "AutoFilterUI_synth");
    EXPECT_FALSE (filter.getFreqResponse().isEmpty());
    ui->removeFromDesktop();
}
