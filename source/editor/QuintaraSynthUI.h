#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "content/PresetBrowser.h"
#include "editor/EffectsRack.h"
#include "editor/OscillatorEditor.h"
#include "editor/SynthOscScope.h"
#include "editor/SynthWheels.h"
#include "modulation_ui/ModRow.h"
#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "ui/AutoFilterUI.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/FFTUI.h"
#include "ui/LevelIndicators.h"
#include "ui/VM_Slider.h"
#include "ui/VM_keyboard.h"

class QuintaraSynthAP;

/** The synthesizer's own user interface inside the editor frame, 1078 x 715: the oscilloscope
    behind everything, the three oscillator editors, the filter view with its spectrum and knobs,
    the effects rack, the preset browser, the modulator row and the keyboard with its wheels. Six
    view buttons at the top show and hide the panels, which slide in and out in 300 ms.

    Widgets bound to the synthesizer's parameters change it through the parameters; settings that
    are not parameters (poly mode, filter type and order, wave and stereo of an oscillator,
    anti-aliasing) go through the synthesizer's own calls, which hand them to the audio thread
    safely. The filter view follows the filter of the voice started last, and shows nothing while
    the synthesizer has no voice. Message thread only; the synth must outlive the editor. */
class QuintaraSynthUI : public ColorShiftingComponent,
                        public juce::DragAndDropTarget,
                        public juce::Button::Listener,
                        public juce::ChangeListener
{
public:
    explicit QuintaraSynthUI (QuintaraSynthAP* synth);
    ~QuintaraSynthUI() override;

    /** Reads the view buttons and lays the panels out, sliding them when animate is true. */
    void applyViewState (bool animate);
    /** Brings the widgets that mirror synth state up to date. */
    void refreshUI();

    void mouseDown (const juce::MouseEvent&) override {}
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override {}
    void resized() override;
    void buttonClicked (juce::Button* b) override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails&) override {}
    void itemDragMove (const SourceDetails&) override {}
    void itemDragExit (const SourceDetails&) override {}
    bool shouldDrawDragImageWhenOver() override { return true; }
    void itemDropped (const SourceDetails&) override {}
    /** Follows the last voice and the filter's use of its gain (a tenth of a second, on the
        process's poller). */
    void timerCallback();
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** The keyboard, its wheels, "Poly", "Bend" and "Slide". */
    class KeyboardContainer : public juce::Component
    {
    public:
        explicit KeyboardContainer (QuintaraSynthUI& owner) : ui (owner) {}
        void paint (juce::Graphics&) override {}
        void resized() override;

    private:
        QuintaraSynthUI& ui;
    };

    /** The filter view with its spectrum, cutoff and resonance bars, level meter and the unison and
        detune knobs. */
    class FilterContainer : public juce::Component
    {
    public:
        explicit FilterContainer (QuintaraSynthUI& owner) : ui (owner) {}
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        QuintaraSynthUI& ui;
    };

    /** The three oscillator editors, stacked under the header "Oscillators". */
    class OscillatorContainer : public juce::Component
    {
    public:
        OscillatorContainer() = default;
        void paint (juce::Graphics& g) override;
        void resized() override;

        juce::OwnedArray<OscillatorEditor> editors;
    };

    /** The effects rack under the header "Effects". */
    class EffectsContainer : public juce::Component
    {
    public:
        EffectsContainer() = default;
        void paint (juce::Graphics& g) override;
        void resized() override;

        std::unique_ptr<EffectsRack> rack;
    };

    enum ViewButton
    {
        viewAll = 0,
        viewKeys,
        viewControls,
        viewBrowse,
        viewMods,
        viewEmpty,
        numViewButtons
    };

    /** The slider bound to synth parameter index (null outside the array). */
    VM_Slider* sliderFor (int index) const { return sliders[index]; }
    juce::DrawableButton* getViewButton (int i) const { return viewButtons[i]; }
    /** What a click on view button i does, after its toggle changed. */
    void viewButtonClicked (int i);

    QuintaraSynthAP* synth = nullptr;
    juce::SharedResourcePointer<MySharedData> sharedData;
    juce::OwnedArray<VM_Slider> sliders;
    std::unique_ptr<SynthOscScope> scope;
    SearchLayout presetBrowser;
    juce::TextButton polyButton{"Poly", "Mono/Poly\nPoly mode uses multiple voices, mono is just one"};
    FilterGraph filterView;
    FFTGraphView spectrumView;
    std::unique_ptr<VM_MidiKeyboardComponent> keyboard;
    std::unique_ptr<PitchWheel> pitchWheel;
    std::unique_ptr<ModWheel> modWheel;
    EffectsContainer effectsPanel;
    std::unique_ptr<MPE_NoteDisplay> noteDisplay;
    std::unique_ptr<AudioLevelIndicator> levelMeter;
    KeyboardContainer keyboardPanel{*this};
    OscillatorContainer oscillatorPanel;
    FilterContainer filterPanel{*this};
    struct ViewState
    {
        bool keys = false, mods = false, controls = false, browser = false;
    };
    ViewState lastViewState;
    juce::OwnedArray<juce::DrawablePath> icons;
    ModRow modRow;
    juce::TextButton waveButton{"Wave", "Wave"};
    juce::TextButton filtersButton{"Filters", "Filters"};
    juce::OwnedArray<juce::DrawableButton> viewButtons;
    std::array<bool, numViewButtons> savedToggles{};

    static constexpr int defaultWidth = 1078, defaultHeight = 715;
    static constexpr int animationMs = 300;

private:
    void buildViewButtons();
    void recolourIcons();
    /** Points the filter view at the filter of the voice started last; with no voice it shows nothing. */
    void followLastVoice();
    void filterChoiceChanged();

    PolledTimer ticker{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuintaraSynthUI)
};
