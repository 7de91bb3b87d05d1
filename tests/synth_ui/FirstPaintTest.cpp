// The synthesizer's editor shows the patch from its first paint, before any audio block: the
// oscillator's wave selector its actual wave, the filter graph its actual response.

#include "SynthUiSupport.h"

#include "synth/AutoFilter.h"

using namespace synthui;

TEST_F (UiTest, TheEditorsFirstPaintShowsTheOscillatorsWaveAndTheFiltersResponse)
{
    auto synth = makeSynth();
    const int waves[] = {waveSquare, 2, waveSine};
    for (int osc = 0; osc < 3; ++osc)
        synth->setVoiceWave (osc, waves[osc]);

    // A resonant low-pass well inside the band: a response anything but flat.
    synth->getControlParameter (QuintaraSynthAP::filterFreqIndex)->setParamValue (800.0f);
    synth->getControlParameter (QuintaraSynthAP::filterResIndex)->setParamValue (4.0f);

    QuintaraSynthUI ui (synth.get());
    for (int osc = 0; osc < 3; ++osc)
    {
        auto& selector = ui.oscillatorPanel.editors[osc]->waveSelector;
        EXPECT_EQ (selector.selectedIndex, waves[osc]) << "oscillator " << osc + 1 << " opens on its own wave";
    }

    // The filter graph as the screen first draws it.
    ShownOnDesktop shown (ui);
    ui.getViewButton (QuintaraSynthUI::viewBrowse)->triggerClick();
    SynthEditorTest::settle();
    ASSERT_TRUE (ui.filterView.isShowing());
    render (ui.filterView);
    const auto response = ui.filterView.responsePath.getBounds();
    EXPECT_GT (response.getHeight(), 12.0f) << "dB between the pass band and the stop band";
    EXPECT_LT (response.getY(), -2.0f) << "the resonance peaks above 0 dB";
    saveSnapshot (ui.filterView, "FilterGraph_firstPaint");
    saveSnapshot (*ui.oscillatorPanel.editors[0], "OscillatorEditor_firstPaint");
}
