/*
 * Lets the user edit the library's folder list and start a rescan from it. The panel copies the
 * library's paths into its list once, on construction, and edits reach the library only when the
 * button is pressed. From then on a timer repaints the panel and polls isScanning(), which also
 * decides whether the overlay is drawn.
 */
#include "content/ScanForAudio.h"

#include "content/libraryManager.h"
#include "ui/Style.h"

namespace
{
// Looks a colour up by number in the default look-and-feel. The check comes first because
// findColour expects a registered id; an unregistered one yields the fallback.
juce::Colour paletteColour (int id, juce::Colour fallback)
{
    auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
    return laf.isColourSpecified (id) ? laf.findColour (id) : fallback;
}
} // namespace

ScanForAudioUI::ScanForAudioUI (LibraryManager* l)
    : library (l)
{
    addAndMakeVisible (scanButton);
    scanButton.addListener (this);

    if (library != nullptr)
        pathList.setPath (library->libraryPaths);
    addAndMakeVisible (pathList);
    pathList.setColour (juce::TextEditor::highlightColourId, paletteColour (10001, juce::Colours::darkgrey));

    setSize (350, 420);
}

ScanForAudioUI::~ScanForAudioUI()
{
    stopTimer();
    scanButton.removeListener (this);
}

void ScanForAudioUI::paint (juce::Graphics& g)
{
    refreshColors();
    g.fillAll (paletteColour (10000, juce::Colours::black));
    g.setFont (juce::Font (15.0f, juce::Font::italic));
    g.setColour (paletteColour (10006, juce::Colours::white).withAlpha (0.7f));
    g.drawText ("Folders to Scan", juce::Rectangle<int> (10, 10, getWidth() - 20, 15), juce::Justification::centred);
}

void ScanForAudioUI::paintOverChildren (juce::Graphics& g)
{
    if (library == nullptr || ! library->isScanning())
        return;
    g.fillAll (juce::Colours::black.withAlpha (0.66f));
    g.setColour (juce::Colours::white);
    g.drawText ("scanning", getLocalBounds(), juce::Justification::centred);
}

void ScanForAudioUI::resized()
{
    // At the initial 350 x 420 the list covers y 30 to 380 and the button y 390 to 410, centred
    // from x 150 to 200.
    pathList.setBounds (10, 30, getWidth() - 20, getHeight() - 70);
    scanButton.setBounds (getWidth() / 2 - 25, getHeight() - 30, 50, 20);
}

void ScanForAudioUI::buttonClicked (juce::Button*)
{
    if (library != nullptr)
        library->rescanLibrary (pathList.getPath());
    startTimer (100);
}

void ScanForAudioUI::timerCallback()
{
    // Repainting before the check makes the last tick, the one that finds the scan over, also
    // clear the overlay.
    repaint();
    if (library == nullptr || ! library->isScanning())
        stopTimer();
}

//==================================================================================================
ScanForAudioWindow::ScanForAudioWindow (LibraryManager* library)
    : juce::DocumentWindow ("Scan for Audio",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (false);
    setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, true);
    // The window owns the panel and takes its size from it, so centreWithSize below can add its
    // margin to getWidth() and getHeight().
    setContentOwned (new ScanForAudioUI (library), true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (getWidth() + 20, getHeight() + 20);
    setTitleBarHeight (20);
    setBackgroundColour (paletteColour (10000, juce::Colours::black));
    setColour (juce::DocumentWindow::textColourId, paletteColour (10005, juce::Colours::white));
}

ScanForAudioWindow::~ScanForAudioWindow() = default;

void ScanForAudioWindow::closeButtonPressed()
{
    // The window must therefore be created with new, and nothing may touch it after this call.
    delete this;
}
