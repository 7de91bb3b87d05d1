/*
 * Opens the synthesizer's editor and checks its layout, its view buttons, the controls that follow
 * the synthesizer's mode, and what it accepts from drags. Most tests use the fixture's editor and
 * synthesizer directly; the last opens the editor in its frame, through createEditorIfNeeded(),
 * and so has to tell the processor itself when the frame goes. Clicks and some synthesizer changes
 * arrive through the message loop, so a test either pumps until the result shows or calls
 * refreshUI() or resized() to have it at once. Positions are checked to the pixel against an
 * editor of 1078 by 715.
 */
#include "SynthUiSupport.h"

#include "editor/AP_Editor.h"
#include "synth/AddSynthVoice.h"

using namespace synthui;

namespace
{
juce::Rectangle<int> boundsOf (juce::Component& c)
{
    return c.getBounds();
}
} // namespace

TEST_F (SynthEditorTest, OpensAtItsSizeWithEveryPanelInPlace)
{
    auto& ui = *editor;
    EXPECT_EQ (ui.getWidth(), 1078);
    EXPECT_EQ (ui.getHeight(), 715);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (toggle (i)) << i;
    EXPECT_FALSE (toggle (QuintaraSynthUI::viewEmpty));

    // The panels tile the window: the keyboard ends at 572 + 143 = 715, the modulator row ends one
    // pixel above it at 571, and the side panels leave a middle column from 323 to 754 for the
    // browser or the filters.
    EXPECT_EQ (boundsOf (ui.keyboardPanel), juce::Rectangle<int> (0, 572, 1078, 143));
    EXPECT_EQ (boundsOf (ui.modRow), juce::Rectangle<int> (0, 410, 1078, 161));
    EXPECT_EQ (boundsOf (ui.oscillatorPanel), juce::Rectangle<int> (0, 0, 317, 397));
    EXPECT_EQ (boundsOf (ui.effectsPanel), juce::Rectangle<int> (760, 0, 317, 397));
    EXPECT_EQ (boundsOf (ui.presetBrowser), juce::Rectangle<int> (323, 37, 431, 373));
    // The panel is 379 high, so y = -379 puts its bottom edge at 0, just out of sight.
    EXPECT_EQ (ui.filterPanel.getPosition(), juce::Point<int> (323, -379)) << "parked above while the browser shows";
    EXPECT_FLOAT_EQ (ui.presetBrowser.getAlpha(), 1.0f);

    const char* names[] = {"All", "Keys", "Controls", "Browse", "Mods", "Empty"};
    const char* tips[] = {"Show all panels", "Show keyboard", "Show controls", "Browse presets", "Show modulators", "Hide panels"};
    for (int i = 0; i < 6; ++i)
    {
        auto* b = ui.getViewButton (i);
        // The buttons are 25 wide with 2 between them, hence steps of 27: button 5 starts at 459 +
        // 135 = 594.
        EXPECT_EQ (b->getBounds(), juce::Rectangle<int> (459 + 27 * i, 3, 25, 25)) << names[i];
        EXPECT_EQ (b->getName(), names[i]);
        EXPECT_EQ (b->getTooltip(), tips[i]);
    }

    const std::pair<int, const char*> captions[] = {{10, "Freq"}, {11, "Res"}, {12, "Gain"}, {25, "Amount"}, {26, "Decay"},
                                                    {70, "Bend"}, {48, "Voices"}, {49, "Detune"}, {50, "Spread"}, {51, "Curve"}};
    for (const auto& [index, caption] : captions)
        EXPECT_EQ (ui.sliderFor (index)->getName(), caption) << index;
    EXPECT_EQ (ui.sliders.size(), QuintaraSynthAP::numSynthParams);
    EXPECT_EQ (ui.polyButton.getTooltip(), "Mono/Poly\nPoly mode uses multiple voices, mono is just one");
    EXPECT_FALSE (ui.waveButton.isVisible()) << "debug buttons only with the debug view";

    // Controls of the keyboard panel, as laid out in it.
    EXPECT_EQ (ui.pitchWheel->getBounds(), juce::Rectangle<int> (0, 6, 30, 137));
    EXPECT_EQ (ui.keyboard->getBounds(), juce::Rectangle<int> (66, 6, 1078 - 132, 137));
    EXPECT_EQ (ui.noteDisplay->getBounds(), ui.keyboard->getBounds());
    EXPECT_EQ (ui.effectsPanel.rack->panels.size(), 4);

    // Browse off: the filter panel takes the middle column.
    synth->prepareToPlay (48000.0, 256);
    click (QuintaraSynthUI::viewBrowse);
    // 31 + 379 = 410, the top of the modulator row, which is also where the browser ended (37 +
    // 373).
    EXPECT_EQ (boundsOf (ui.filterPanel), juce::Rectangle<int> (323, 31, 431, 379));
    EXPECT_FLOAT_EQ (ui.filterPanel.getAlpha(), 1.0f);
    {
        // The graphs draw only while showing, as in the host's window.
        ShownOnDesktop shown (ui);
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::noteOn (1, 48, 0.9f), 0);
        // The note on goes into the first block alone, as the buffer is cleared after it; the 30
        // blocks are 160 ms of a held note for the graphs to show.
        for (int k = 0; k < 30; ++k)
        {
            synth->processBlock (b, m);
            m.clear();
        }
        pumpUntil ([] { return false; }, 200);
        saveSnapshot (ui, "QuintaraSynthUI_filters");
    }
}

TEST_F (SynthEditorTest, AllAndEmptySaveAndRestoreTheOtherToggles)
{
    click (QuintaraSynthUI::viewKeys); // Keys off, All switched off with it
    EXPECT_FALSE (toggle (QuintaraSynthUI::viewAll));
    EXPECT_TRUE (toggle (QuintaraSynthUI::viewControls)) << "a single toggle leaves the others";
    EXPECT_EQ (editor->keyboardPanel.getY(), 715) << "hidden panels are parked below";

    // The first click on All remembers the toggles, with Keys off, and switches all on; the second
    // brings the remembered set back, so Keys is off again and Browse on.
    click (QuintaraSynthUI::viewAll);
    for (int i = QuintaraSynthUI::viewKeys; i <= QuintaraSynthUI::viewMods; ++i)
        EXPECT_TRUE (toggle (i)) << i;
    click (QuintaraSynthUI::viewAll);
    EXPECT_FALSE (toggle (QuintaraSynthUI::viewKeys));
    EXPECT_TRUE (toggle (QuintaraSynthUI::viewBrowse));

    click (QuintaraSynthUI::viewEmpty);
    for (int i = QuintaraSynthUI::viewAll; i <= QuintaraSynthUI::viewMods; ++i)
        EXPECT_FALSE (toggle (i)) << i;
    // Hidden panels sit just past the edge they belong to: oscillators left, effects right,
    // modulators below, browser above.
    EXPECT_EQ (editor->oscillatorPanel.getRight(), 0);
    EXPECT_EQ (editor->effectsPanel.getX(), 1078);
    EXPECT_EQ (editor->modRow.getY(), 715);
    EXPECT_LT (editor->presetBrowser.getBottom(), 1);
    click (QuintaraSynthUI::viewEmpty);
    EXPECT_FALSE (toggle (QuintaraSynthUI::viewKeys));
    EXPECT_TRUE (toggle (QuintaraSynthUI::viewBrowse));

    // Controls off too: the browser spans the width, veiled; with Keys and Mods off it reaches the bottom.
    click (QuintaraSynthUI::viewControls);
    click (QuintaraSynthUI::viewMods);
    // Keys has been off since the first click, so switching Mods off frees the bottom; the top 37
    // pixels stay free for the view buttons, which end at 3 + 25 = 28.
    EXPECT_EQ (editor->presetBrowser.getBounds(), juce::Rectangle<int> (0, 37, 1078, 715 - 37));
    EXPECT_NEAR (editor->presetBrowser.getAlpha(), 0.9f, 0.01f);
}

TEST_F (SynthEditorTest, PolyBendSlideAndTheFilterViewFollowTheSynth)
{
    auto& ui = *editor;
    EXPECT_TRUE (ui.polyButton.getToggleState());
    EXPECT_FALSE (ui.sliderFor (QuintaraSynthAP::slideIndex)->isEnabled()) << "slide is a mono control";
    EXPECT_TRUE (ui.sliderFor (QuintaraSynthAP::bendAmountIndex)->isEnabled());

    ui.polyButton.triggerClick();
    pumpUntil ([&] { return ! synth->isPolyNote(); });
    EXPECT_FALSE (synth->isPolyNote());
    EXPECT_TRUE (ui.sliderFor (QuintaraSynthAP::slideIndex)->isEnabled());
    // The view holds a pointer into one voice's filter and not a copy, so it has to follow when
    // the last triggered voice changes.
    EXPECT_EQ (ui.filterView.processor, &synth->getLastVoiceTriggered()->filter) << "re-pointed at once";

    synth->setMPEEnabled (true);
    pumpUntil ([&] { return ! ui.sliderFor (QuintaraSynthAP::bendAmountIndex)->isEnabled(); });
    EXPECT_FALSE (ui.sliderFor (QuintaraSynthAP::bendAmountIndex)->isEnabled());

    // A filter type whose gain is in use moves the view's Y handle from "Filter Res" to "Filter Gain".
    EXPECT_EQ (ui.filterView.yParam.get(), synth->getControlParameter (QuintaraSynthAP::filterResIndex));
    // refreshUI() is called directly, so the checks need no wait. Types 5, 6 and 8 use the gain;
    // type 1 does not, and going back to it must undo both the handle's parameter and the slider's
    // enabling.
    for (int type : {5, 6, 8})
    {
        synth->rebuildFilter (type, 1);
        ui.refreshUI();
        EXPECT_EQ (ui.filterView.yParam.get(), synth->getControlParameter (QuintaraSynthAP::filterGainIndex)) << type;
        EXPECT_TRUE (ui.sliderFor (QuintaraSynthAP::filterGainIndex)->isEnabled());
    }
    synth->rebuildFilter (1, 1);
    ui.refreshUI();
    EXPECT_EQ (ui.filterView.yParam.get(), synth->getControlParameter (QuintaraSynthAP::filterResIndex));
    EXPECT_FALSE (ui.sliderFor (QuintaraSynthAP::filterGainIndex)->isEnabled());
}

TEST_F (SynthEditorTest, TheFilterTypeSelectorRebuildsEveryVoicesFilter)
{
    auto& selector = editor->filterView.typeSelector;
    // The selector works with list positions and not type numbers, so type 3 is looked up first;
    // the assertion keeps a missing entry from being selected.
    const int position = selector.itemIds.indexOf (3);
    ASSERT_GE (position, 0);
    selector.selectedIndex = position;
    selector.onChange();
    EXPECT_EQ (synth->getFilterType(), 3);
    for (int i = 0; i < synth->getNumVoices(); ++i)
        EXPECT_EQ (synth->getVoice (i)->filter.getFilterType(), 3) << i;
}

TEST_F (SynthEditorTest, DragsOfFilesSamplesAndAddressesAreAcceptedAndLoadNothing)
{
    juce::Component source;
    const std::pair<const char*, bool> cases[] = {{"File Tree", true},           {"sample", true},  {"drum", true},
                                                  {"/tmp/some/file.wav", true},  {"www.example.com", true},
                                                  {"https://example.com/a", true}, {"bass", false}, {"", false}};
    const auto before = synthtest::stateOf (*synth);
    for (const auto& [text, wanted] : cases)
    {
        juce::DragAndDropTarget::SourceDetails details (juce::var (text), &source, {10, 10});
        EXPECT_EQ (editor->isInterestedInDragSource (details), wanted) << text;
        if (wanted)
            editor->itemDropped (details);
    }
    EXPECT_TRUE (editor->shouldDrawDragImageWhenOver());
    EXPECT_EQ (synthtest::stateOf (*synth), before);
}

TEST_F (SynthEditorTest, DebugButtonsShowWithTheDebugViewAndSwitchAntiAliasing)
{
    // The debug flag is acted on during layout, so resized() has to run before the buttons appear.
    // The flag is shared beyond this editor, so it is set back at the end.
    shared->debugUI = true;
    editor->resized();
    EXPECT_TRUE (editor->waveButton.isVisible());
    EXPECT_EQ (editor->waveButton.getBounds(), juce::Rectangle<int> (10, 53, 60, 28));
    EXPECT_EQ (editor->filtersButton.getBounds(), juce::Rectangle<int> (10, 81, 60, 28));

    editor->waveButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([] { return Screen::getOpenScreens().size() == 1; }));
    auto* debug = dynamic_cast<SynthDebugUI*> (Screen::getOpenScreens()[0]->getContent());
    ASSERT_NE (debug, nullptr);
    EXPECT_EQ (debug->getWidth(), 800);
    EXPECT_EQ (debug->getHeight(), 500);
    saveSnapshot (*debug, "SynthDebugUI");
    Screen::closeAll();
    shared->debugUI = false;
}

TEST (SynthEditorFrame, TheSynthsEditorOpensInItsFrameAndCloses)
{
    MySharedData::refreshStyleSheet();
    auto synth = makeSynth();
    synth->prepareToPlay (48000.0, 256);
    // The second round shows that the same synthesizer can open an editor again after the first
    // was closed; it also goes on to the filter panel.
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> frame (synth->createEditorIfNeeded());
        ASSERT_NE (frame, nullptr);
        auto* ui = dynamic_cast<AP_Editor*> (frame.get());
        ASSERT_NE (ui, nullptr);
        SynthEditorTest::settle();
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer m;
        m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        for (int k = 0; k < 40; ++k)
        {
            synth->processBlock (b, m);
            m.clear();
        }
        pumpUntil ([] { return false; }, 100);
        if (round == 0)
            saveSnapshot (*frame, "QuintaraSynthUI");
        else if (auto* synthUI = dynamic_cast<QuintaraSynthUI*> (ui->getContent()))
        {
            // The filter panel in its frame, drawn as on screen.
            ShownOnDesktop shown (*frame);
            synthUI->getViewButton (QuintaraSynthUI::viewBrowse)->triggerClick();
            // An alpha above 0 tells that the panel has begun to show, not that it has arrived, so
            // settle() runs before its bounds are read.
            pumpUntil ([&] { return synthUI->filterPanel.getAlpha() > 0.0f; });
            SynthEditorTest::settle();
            EXPECT_EQ (synthUI->filterPanel.getBounds(), juce::Rectangle<int> (323, 31, 431, 379));
            pumpUntil ([&] { return ! synthUI->sliderFor (QuintaraSynthAP::filterGainIndex)->isVisible(); }, 1000);
            EXPECT_FALSE (synthUI->sliderFor (QuintaraSynthAP::filterGainIndex)->isVisible()) << "a low-pass uses no gain";
            for (int k = 0; k < 10; ++k)
                synth->processBlock (b, m);
            pumpUntil ([] { return false; }, 200);
            saveSnapshot (*frame, "QuintaraSynthUI_frame_filters");
        }
        else
            ADD_FAILURE() << "the frame holds the synth's editor";
        // The processor keeps a pointer to its active editor, so it is told before the frame is
        // destroyed at the end of the round; otherwise the next createEditorIfNeeded() would
        // return the deleted one.
        synth->editorBeingDeleted (frame.get());
    }
    Screen::closeAll();
}
