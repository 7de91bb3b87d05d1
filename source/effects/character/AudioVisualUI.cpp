/*
 * Stacks three views over the same area and shows the one picked in a selector; a change of
 * selection only toggles visibility, so the views last as long as the editor.
 */
#include "effects/character/AudioVisualUI.h"

#include "effects/character/CharacterViews.h"
#include "ui/FFTUI.h"

AudioVisualUI::AudioVisualUI (AudioVisualAP* p)
    : processor (p), scope (p)
{
    // Named after its effect, so that the frame and accessibility clients can tell editors apart.
    setName (processor->getName());
    jassert (processor != nullptr);
    spectrumView = std::make_unique<FFTGraphView> (&processor->analyser);
    spectrogram = CharacterViews::createSpectrogram (&processor->history);
    getProperties().set ("miniview", 1);

    addAndMakeVisible (*spectrumView);
    addAndMakeVisible (scope);
    addAndMakeVisible (*spectrogram);
    // Added last to stay in front of the views, which cover the whole editor.
    addAndMakeVisible (viewSelector);

    viewSelector.addItem ("Input", inputView);
    viewSelector.addItem ("FFT", fftView);
    viewSelector.addItem ("Histogram", histogramView);
    viewSelector.onChange = [this] { refreshUI(); };
    viewSelector.setSelectedId (inputView, juce::sendNotificationAsync);
    // The notification above arrives later, so this direct call sets the visibility at once.
    refreshUI();

    // Triggers resized(), which dereferences the views, so they must exist by now.
    setSize (600, 300);
}

AudioVisualUI::~AudioVisualUI() = default;

void AudioVisualUI::refreshUI()
{
    const int id = viewSelector.getSelectedId();
    scope.setVisible (id == inputView);
    spectrumView->setVisible (id == fftView);
    spectrogram->setVisible (id == histogramView);
}

void AudioVisualUI::resized()
{
    // At width 600 this spans x 270 to 330.
    viewSelector.setBounds (getWidth() / 2 - 30, 4, 60, 17);
    spectrumView->setBounds (getLocalBounds());
    spectrogram->setBounds (getLocalBounds());
    scope.setBounds (getLocalBounds());
}
