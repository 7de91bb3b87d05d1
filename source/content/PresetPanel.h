#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "content/UserBox.h"
#include "host/InternalPlugin.h"
#include "shared/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/VM_Combobox.h"
#include "web/API_Adaptor.h"

#include <memory>

/** The form that names, tags and saves the processor's current preset, writes its ".fx" file and
    uploads it to the web service. It edits the processor's current metadata in place. */
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::DeletedAtShutdown
{
public:
    explicit PresetSavePanel (InternalPlugin* processor);
    ~PresetSavePanel() override;

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override { repaint(); }
    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** Saves under the form's title, pack, tags and comments and uploads the written file; false
        (and the panel stays open) when the title is untouched or nothing could be written. */
    bool save();

    VM_ComboBox packBox{"pack"};
    juce::TextEditor titleEditor{"name"}, tagsEditor{"tags"}, commentsEditor{"comments"};
    juce::TextButton saveButton{"save"};
    /** Why the save button is off while nobody is logged in, shown under it and as its tooltip. */
    static constexpr const char* loginHint = "Log in to save presets";
    juce::ToggleButton shareToggle{"share online"};
    juce::ValueTree metadata;
    InternalPlugin* processor;
    API_Adaptor webClient;
    juce::SharedResourcePointer<MySharedData> sharedData;
    std::unique_ptr<UserInfoBox> userBox;

private:
    /** Makes a copy of the current record the current metadata when the save goes under another name. */
    void startNewRecordWhenRenamed (const juce::String& name);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
