// A program of its own for what the shared test main cannot do: JUCE shut down and started again in
// one process, as a host does that closes every instance of the plug-in and later makes a new one.
// Before the shutdown an editor was on the screen; after it, until an editor is on the screen again,
// nothing may open a window (the window system is not set up for us in such a host).
//
//   quintara_restart_probe
//
// The last line printed is "restart probe: ..." with what it saw; the exit code is 0 when it held.

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/AP_Editor.h"
#include "editor/Screen.h"
#include "shared/ScreenAccess.h"
#include "support/TestEnvironment.h"
#include "synth/QuintaraSynthAP.h"
#include "ui/DisplayWindow.h"

#include <iostream>
#include <memory>

namespace
{
void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

std::unique_ptr<QuintaraSynthAP> makeSynth()
{
    std::unique_ptr<QuintaraSynthAP> synth (dynamic_cast<QuintaraSynthAP*> (createPluginFilter()));
    for (int i = 0; i < 2000 && synth->getLoadSaveThread()->isThreadRunning(); ++i)
        pump (10);
    synth->loadsDefaultPreset = false;
    return synth;
}

/** The editor of a synthesizer on a window of its own for a while, then closed. */
void showEditor (QuintaraSynthAP& synth)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (synth.createEditorIfNeeded());
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    pump (500);
    synth.editorBeingDeleted (editor.get());
    editor.reset();
    Screen::closeAll();
    pump (100);
}

/** What a processor without an editor may do: a message it would show. */
int windowsAfterAMessage (const char* text)
{
    displayMessageWindow (text);
    pump (500);
    return juce::Desktop::getInstance().getNumComponents();
}
} // namespace

int main()
{
    quintara::test::installTemporaryHome();
    quintara::test::installXErrorHandler();

    bool readyWithEditor = false, readyAfterRestart = true, readyWithEditorAgain = false;
    int windowsBeforeEditor = -1;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto synth = makeSynth();
        showEditor (*synth);
        readyWithEditor = ScreenAccess::canShowWindows();
        synth.reset();
        pump (100);
    }
    // Every instance gone: JUCE has shut down. A new instance starts it again.
    {
        juce::ScopedJuceInitialiser_GUI juce;
        auto synth = makeSynth();
        readyAfterRestart = ScreenAccess::canShowWindows();
        windowsBeforeEditor = windowsAfterAMessage ("Restart probe: no window before an editor");
        showEditor (*synth);
        readyWithEditorAgain = ScreenAccess::canShowWindows();
        synth.reset();
        pump (100);
    }
    quintara::test::removeTemporaryHome();

    const bool held = readyWithEditor && ! readyAfterRestart && windowsBeforeEditor == 0 && readyWithEditorAgain;
    std::cout << "restart probe: windows allowed with an editor " << readyWithEditor << ", after the restart "
              << readyAfterRestart << ", windows opened before an editor " << windowsBeforeEditor
              << ", allowed with an editor again " << readyWithEditorAgain << std::endl;
    return held ? 0 : 1;
}
