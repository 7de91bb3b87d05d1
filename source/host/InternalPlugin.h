#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/HalfBandDecimator.h"
#include "host/AudioNode.h"
#include "host/LastBlockTime.h"
#include "modulation/AutoMod.h"
#include "shared/HandedOver.h"
#include "shared/MessageThreadPoller.h"
#include "shared/MySharedData.h"
#include "shared/ParameterReferencer.h"
#include "web/API_Adaptor.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class EffectsHost;
class InternalPlugin;

/** The master processor being built on this thread, null otherwise. Processors built while it is
    set take it as their master. */
extern thread_local InternalPlugin* activeMasterPlugin;

/** Type number of an internal processor: its plug-in description's unique id and the key of the
    effect factory. */
using INTERNAL_PLUGIN_TYPE = int;

/** The base of every processor of the system: parameters, modulator slots, block processing with
    oversampling, load fades and dry/wet mix, an effects chain on the master, state save and restore
    on its own load-save thread, and the preset bookkeeping.

    Threads: the host's audio thread runs processBlock under the callback lock; the message thread
    builds, edits and destroys; the load-save thread applies restored states while the audio keeps
    running (the processed output is faded out meanwhile). The audio thread never allocates, never
    waits on the message thread and talks back only through atomics that the message thread polls. */
class InternalPlugin : public juce::AudioPluginInstance,
                       public juce::Value::Listener,
                       public juce::ChangeBroadcaster,
                       public ObjectWithParamArray,
                       public juce::ChangeListener,
                       public juce::ValueTree::Listener,
                       public juce::AudioProcessorParameter::Listener
{
public:
    class PlugLoadSave;
    class PresetSearcher;
    class Preset_Scanner;

    /** Load-save job kinds. */
    enum LoadSaveMode
    {
        noWorkMode = 1,
        restoreMode = 2,
        savePresetMode = 3
    };

    /** The host that needs deferred gestures: the framework's Bitwig check (a host whose name starts
        with "Bitwig"). */
    static constexpr int deferredGestureHostType = juce::PluginHostType::BitwigStudio;
    /** Clears DawSupportsSyncAutomation inside the host that needs deferred gestures; nothing sets
        it back. */
    static void updateSyncAutomationForHost (int hostType);

    /** Longest time a restore on a master waits for the output to fade out before it proceeds. */
    static constexpr int maxFadeWaitMs = 2000;
    /** How long a host's restore waits for the output to fade before it goes on anyway. */
    static constexpr int hostRestoreFadeWaitMs = 100;

    InternalPlugin();
    explicit InternalPlugin (const juce::AudioProcessor::BusesProperties& buses);
    ~InternalPlugin() override;

    //==============================================================================================
    // Roles and registration
    /** Makes the processor the one a host talks to (or not), on the thread that holds it whole: never from a
        constructor, since it publishes the processor (see publish). A master loads the machine's settings here
        first, on the calling thread. */
    void setAsMasterProcessor (bool shouldBeMaster);
    /** The thread that made the processor, once the most derived constructor has run (WindowsCloseFirst does it,
        setAsMasterProcessor too; once only, later calls do nothing): from here on other threads may reach it.
        Change messages held meanwhile are sent again and a master starts looking its presets over. A processor
        made on the message thread takes its change messages from the start (that thread cannot deliver one before
        its constructor returns); one made on another thread and never published takes none. */
    void publish();
    /** Whether publish has run (any thread). */
    bool isPublished() const noexcept { return published.load (std::memory_order_acquire); }
    bool isMasterProcessor() const noexcept { return isMaster; }
    /** Whether an editor of this processor is open (any thread): what only a display reads (a master's modulation
        sample by sample, the modulation colours) is worked out only while one is. Its frame counts itself in and
        out (message thread). */
    bool isDisplayed() const noexcept { return editorsOpen.load (std::memory_order_relaxed) > 0; }
    /** Whether the host renders offline: told to this processor, or (inside a chain, where the host tells only
        the processor it talks to) to its master. Any thread. */
    bool rendersOffline() const noexcept;
    void editorOpened() noexcept { editorsOpen.fetch_add (1, std::memory_order_relaxed); }
    void editorClosed() noexcept { editorsOpen.fetch_sub (1, std::memory_order_relaxed); }
    void initParams();
    EffectsHost* getEffectsHost();
    /** A master's settings, once: loaded on the calling thread, which is the one that makes or holds the
        processor (no job: a thread of its own would reach the processor before its constructor has ended).
        True when they were loaded now. */
    bool loadSettingsIfNeeded();
    void stopLoadThreads();
    void launchPresetScanner (int mode);

    //==============================================================================================
    // juce::AudioProcessor
    const juce::String getName() const override { return "Plugin"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioPluginInstance::processBlock;
    using juce::AudioPluginInstance::processBlockBypassed;
    double getTailLengthSeconds() const override { return 1.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    const juce::String getParameterName (int index) override;
    using juce::AudioPluginInstance::getParameterName;
    const juce::String getInputChannelName (int i) const override { return juce::String (i + 1); }
    const juce::String getOutputChannelName (int i) const override { return juce::String (i + 1); }
    void fillInPluginDescription (juce::PluginDescription& d) const override;

    juce::String getCurrentProgramName() const { return {}; }
    juce::StringArray getProgramsList() const { return {}; }

    /** A new internal effect of a type number, its parameters registered, owned by the caller;
        null for a number without a processor. */
    static InternalPlugin* CreatePluginInstance (INTERNAL_PLUGIN_TYPE type);
    /** A new synthesizer, whatever the name, exactly as its constructor leaves it: unlike the plug-in
        entry this neither makes it the master again nor registers its parameters a second time. */
    static InternalPlugin* CreatePluginInstance (const juce::String& name);

    //==============================================================================================
    // The processor's own virtual operations
    virtual bool loadEffect (std::unique_ptr<juce::PluginDescription> description);
    virtual void globalFocusChanged() {}
    /** Whether the processor restores a state (its own or, for a master, one of its chain's effects). */
    virtual bool isLoading();
    /** Whether the processor restores a state of its own (its load-save job or a restore on the caller): its audio is
        faded out meanwhile. An effect loading in its chain is not: the slot passes that effect's dry side. */
    virtual bool isRestoringItself();
    virtual bool isSaving();
    /** Subclass preparation with the effective rate and block size. */
    virtual void prepareToPlay_internal (double, int) {}
    /** Subclass processing of the work buffer; the base passes it through. */
    virtual void processBlock_internal (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
    virtual bool isPresetOwned();
    virtual void setPresetOwned (bool owned);
    virtual bool isAssetOwned();
    virtual void setAssetOwned (bool owned);
    virtual juce::String getCurrentPresetDebug();
    virtual void refreshPreset();
    virtual void uploadAssets (bool) {}
    void valueChanged (juce::Value&) override {}
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    /** The processor's own user interface, hosted by the editor frame. */
    virtual juce::Component* createNativeUI();
    virtual juce::Component* getDebugView();
    virtual void loadAudio (juce::File) {}
    virtual void settingsLoaded (juce::ValueTree) {}
    virtual void API_InfoFinished (API_Adaptor::Response) {}
    virtual void API_DownloadFinished (API_Adaptor::Response) {}
    virtual void loadSettings();
    virtual void saveSettings();
    virtual void loadScene (juce::ValueTree) {}
    virtual void saveScene (juce::ValueTree) {}
    virtual void loadSession (juce::ValueTree) {}
    /** Called on the thread that changed the modulator slots (never the audio thread), after a
        slot was added, removed or replaced: owners of per-voice states make room for them here. */
    virtual void modulatorListChanged() {}
    virtual void saveSession (juce::ValueTree) {}
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreeParentChanged (juce::ValueTree&) override { sendChangeMessage(); }
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}

    //==============================================================================================
    // Small operations
    void setSetting (juce::String settingName, const juce::var& value);
    void setDirty (bool);
    void focus();
    bool isFocused() const;
    void refreshUserMeta (bool synchronous);
    juce::String getCurrentPresetName() const;
    /** True when the state changed since the last preset load or save (the "state" tree is not
        equivalent to the "preset" tree). */
    bool hasStateChangedSincePreset();
    bool isLoadingOrSaving() { return isLoading() || isSaving(); }
    void showAutomation (MidiParam* param, int modulatorIndex);

    //==============================================================================================
    // Block processing
    void mixToBuffer (juce::AudioBuffer<float>& wet);
    void processMidiOut (juce::MidiBuffer& midi, juce::MidiBuffer& processedMidi, int numSamples);
    /** Gain of a level in dB, where -100 dB and below is silence. */
    static float fadeGain (float levelDb) noexcept { return levelDb <= -100.0f ? 0.0f : std::pow (10.0f, levelDb * 0.05f); }
    /** The master's soft clip of one sample. */
    static float softClip (float x) noexcept;
    /** Tells the change listeners from any thread: at once on the message thread, else from the
        message thread's next poll (the audio thread never posts a message). */
    void sendChangeMessageFromAnyThread();
    float getCpuLoad() const noexcept { return cpuLoad.load (std::memory_order_acquire); }
    /** The play head everything of this instance follows (its effects, hosted plug-ins, analyser, voices,
        filters and modulators): the master's own, which it updates at the start of each block from its
        host's position or by its own clock. A processor inside an instance returns the one its owner handed
        it as its play head, else its master's; one with neither its own. Any thread; readers get a consistent snapshot. */
    CustomPlayHead& getInstancePlayHead() noexcept;
    const CustomPlayHead& getInstancePlayHead() const noexcept;
    /** The rate this processor works at: the host's rate, times the oversampling on a master. Before it was
        prepared, the rate of the instance it works in (its master's, else its play head's); only a processor
        of no prepared instance falls back on the process's last prepared rate. Any thread: it reads the rate
        prepareToPlay stored for the purpose, never the base's plain field, which a host's prepare writes on the
        host's thread while the message thread (a parameter's listener) or the audio thread asks. */
    double getProcessingRate() const noexcept;
    /** The longest block this processor is handed at once, found the same way. Any thread. */
    int getProcessingBlockSize() const noexcept;
    /** One measure of this instance's play head, in samples at the rate this processor works at. */
    int getMeasureLengthSamples() const;
    /** Host samples processed at once: blocks above it are run in pieces, so that no buffer (the
        2048-sample modulation buffers included) is overrun and nothing is allocated. */
    int getMaxChunkSize() const noexcept { return maxChunkSize; }
    /** Bytes of MIDI a block may bring, reserved by prepareToPlay in each of the processor's MIDI buffers so that
        copying a block's MIDI never allocates: 32 KB, unless an owner that hands it no MIDI at all says less (a
        synth voice, for its filter). */
    void setBlockMidiRoom (size_t bytes) noexcept { blockMidiRoom = bytes; }

    //==============================================================================================
    // Modulator slots
    void setNumMods (int count);
    juce::ReferenceCountedObjectPtr<AutoMod> addMod (AutoMod::MOD_TYPE type);
    void setMod (int index, AutoMod::MOD_TYPE type);
    void removeMod (int index);
    juce::ReferenceCountedObjectPtr<AutoMod> getOrCreateModFor (AutoMod::MOD_TYPE type, MidiParam* param);
    juce::ReferenceCountedObjectPtr<AutoMod> getMod (int index);
    int getNumMods() const { return modulators.size(); }
    void clearMods();
    /** Hands the modulator list and its states, as they stand, to the modulation pass. Every slot operation calls it
        after its change; code that changes `modulators` or `modStates` itself calls it too. Off the audio thread. */
    void handModulatorsOver();
    void setRecordMods (bool record);
    void processMods (juce::AudioBuffer<float>& work, juce::MidiBuffer& midi);
    /** Waits, bounded, until the modulators that run here have what they read from. */
    void waitForModulatorTables();
    /** A new modulator of a type; null for a type outside 0 to 7. */
    juce::ReferenceCountedObjectPtr<AutoMod> createModulator (int type);

    //==============================================================================================
    // State
    juce::ValueTree SaveVar (bool full);
    std::unique_ptr<juce::XmlElement> SaveXml (bool full);
    void LoadXml (juce::XmlElement* xml, bool keepSession);
    void LoadVar (juce::ValueTree tree, bool);
    void saveToTree (juce::ValueTree parent);
    void loadFromTree (juce::ValueTree parent);
    juce::Identifier getPlugID() const;
    /** Starts a load-save job on a copy of the state tree (message thread or own set-up). */
    void startLoadSaveJob (int mode);
    /** True from a restore request until the job that applies it ends. */
    bool isRestorePending() const noexcept { return restorePending.load(); }
    /** The load-save lock (recursive; held for the whole of a job). */
    juce::CriticalSection& getLoadSaveLock() noexcept { return loadSaveLock; }
    PlugLoadSave* getLoadSaveThread() noexcept { return loadSaveThread.get(); }

    //==============================================================================================
    // Preset files
    /** The file of a named preset (any spelling; looked up by its proper name), juce::File() when
        there is none. Lookups never delete anything. */
    juce::File getPresetFile (juce::String presetName);
    /** Writes the current preset to per-user Presets/<processor>/<pack>/<name>.fx atomically; false
        when nothing was written. */
    bool saveCurrentPreset();
    /** The "Preset" tree of a preset file; an invalid tree for a file that cannot be read (which is
        renamed aside, never deleted). */
    static juce::ValueTree loadPresetXml (juce::File file);
    /** Takes a state: a host's (fromHost) is applied at once; a project's (isProject) also replaces what the
        instance knew of the preset it had loaded with what the state names. */
    void setStateFromData (const void* data, int sizeInBytes, bool fromHost, bool isProject = false, bool restoreNow = true);
    /** Takes a state as setStateInformation does, but applies it on the load-save thread, as a preset step is: in a
        chain slot that plays, the load waits there until the slot has faded the effect's wet side to its dry signal,
        and the slot fades it in again afterwards. Any thread but the audio thread. */
    void setStateAfterFade (const void* data, int sizeInBytes);

    //==============================================================================================
    // Preset loading, merging and navigation
    /** Loads a preset for the user or the host: a download that it needs tells the user when it fails. */
    void loadPreset (juce::String presetName, bool forceReload);
    /** Loads the processor's default preset, as it does by itself on its first blocks and when it is
        put in a slot. Its file is asked for once: an instance whose default never comes (the store out
        of reach) keeps its constructor's values, and the failed download is only logged. */
    void loadDefaultPreset();
    /** Loads a preset the processor picks itself: a download that it needs is quiet. */
    void loadOwnPreset (juce::String presetName);
    /** While one lives, the downloads the processor starts are the user's, and a failure is told to
        them: the row of the browser they double-clicked, the preset they refresh. Message thread. */
    class UserRequest
    {
    public:
        explicit UserRequest (InternalPlugin& p) : processor (p) { ++processor.userRequests; }
        ~UserRequest() { --processor.userRequests; }

    private:
        InternalPlugin& processor;
        JUCE_DECLARE_NON_COPYABLE (UserRequest)
    };
    /** How a download that the processor starts now ends for the user: told inside a UserRequest,
        logged otherwise. */
    API_Adaptor::DownloadNotice downloadNotice() const;
    /** Loads a preset the user picked in a list. Picking the preset that is already current reads it
        again from its file, so that the user gets back its saved sound after changing it. */
    void loadChosenPreset (juce::String presetName);
    /** Asks the web client for the preset's file; replaceOutdated fetches it over an existing copy. A
        missing file is the user's request; a newer version is theirs only inside a UserRequest. */
    void downloadPreset (juce::String presetName, bool replaceOutdated = false);
    /** Clears the process-wide name of the last preset download asked for. */
    static void forgetLastDownloadRequest();
    /** Forgets which presets processors fetched by themselves this run (each is fetched once per run). */
    static void forgetOwnFetches();
    juce::ValueTree getMetaForPreset (juce::String presetName);
    void refreshPresetMeta (bool synchronous);
    /** Merges a record of a file or of the service into the presets tree. While a load or save job holds
        the processor, the record waits and is merged (in the order records came) once the job has ended. */
    void updateLibraryMeta (juce::ValueTree incoming);
    void setMetadata (juce::ValueTree record);
    void copyPresetMeta (juce::ValueTree from, juce::ValueTree to);
    juce::ValueTree getCurrentMetadata();
    void clearMetaAndState();
    /** Forgets the preset loaded before a project's state comes in (which names its own, or none), and keeps a preset
        still on its way from replacing the project's values (any thread). */
    void forgetLoadedPreset();
    void newProgram();
    juce::StringArray getPresetsList();
    void refreshPresetsTree();
    void setPresetsTree (juce::ValueTree list);
    void addPreset (juce::File file);
    void refreshPresetFromFile (juce::String presetName);
    void removePreset (juce::String presetName);
    void renamePreset (juce::String oldName, juce::String newFilePath);
    void setPreset (int index);
    void nextPreset();
    void prevPreset();
    juce::StringArray getPresetPacks();
    juce::StringArray getPresetsInPack (juce::String packName);
    juce::String getFavorite (int slot);
    void setCurrentAsFavorite (int slot);
    void setFavorite (int slot, juce::String presetName);
    juce::var getPresetProperty (juce::String propertyName, juce::var defaultValue);
    void setPresetProperty (juce::String propertyName, juce::var value);
    /** Applies the stored state tree on the calling thread and returns when every parameter holds its
        restored value (a host reads them right after it restores). Any thread; the audio thread may
        keep running: the output fades as for any load. */
    void restoreStoredStateNow();
    void setLiveMode (bool live);
    /** Handles every stored reply of the processor's web client (message thread). */
    void APIAdaptorFinished();
    void getPresetsMatching (SearchParameters parameters, juce::ValueTree results);
    void checkOnlineForPresets();
    void searchForPresets (juce::ValueTree query);
    /** The name a preset load is waiting for (its download), empty when none. */
    juce::String getPendingPresetName() const;
    /** Guards the presets tree, its records and the current metadata: the content library's lock,
        since the presets tree is the library's list of this processor. */
    juce::CriticalSection& getPresetsLock();
    /** Adds a name to the preset list unless it is there (compared exactly or ignoring case). */
    void addToPresetList (const juce::String& name, bool ignoringCase);

    // Ownership and the clip asset of the current preset
    void addAssetMetaData (juce::ValueTree record, bool force);
    int getAssetId();
    bool purchaseCurrentPreset();
    void refreshAssetMeta (bool synchronous);
    juce::URL getAssetURL();
    juce::File getAssetFile();
    /** A chain slot takes this processor (before it runs there): from now on the slot mixes the processor's output
        with its own dry signal and fades it out for a load of the processor's state, which waits for the slot's
        fade instead of one of its own. Any thread. */
    void setFadedBySlot() noexcept { fadedBySlot.store (true); }
    /** The slot's audio thread, after each piece of a block it ran this processor for: whether the slot's wet side
        ended it silent, held there because this processor is loading. */
    void slotWetSideWas (bool silentForLoad) noexcept { slotWetSilent.store (silentForLoad); }
    juce::ValueTree getAssetMetaData (juce::ValueTree unused = {});
    juce::ValueTree getAssetForPreset (juce::String presetName);
    juce::ValueTree getPackTree (bool unused = false);

    //==============================================================================================
    // Members
    std::unique_ptr<Preset_Scanner> presetScanner;
    AudioNode inNode{"in"};
    AudioNode outNode{"out"};
    bool followHostPosition = true;
    /** This processor's own play head: read through getInstancePlayHead, which finds the master's. */
    CustomPlayHead instancePlayHead;
    /** The instance play head this processor was handed as its play head (an owner's), if it was one. */
    std::atomic<const CustomPlayHead*> givenInstancePlayHead{nullptr};
    float sampleRate = 44100.0f;
    /** The host's rate and longest block as the last prepare set them (0 before one): written by prepareToPlay on
        whatever thread the host prepares on, read on any. */
    std::atomic<double> preparedHostRate{0.0};
    std::atomic<int> preparedHostBlock{0};
    juce::ReferenceCountedArray<AutoMod, juce::CriticalSection> modulators;
    juce::Array<juce::ReferenceCountedObjectPtr<AutoMod::ModState>, juce::CriticalSection, 0> modStates;
    juce::ReferenceCountedArray<AutoMod, juce::CriticalSection> midiModulators;
    juce::Array<juce::ReferenceCountedObjectPtr<AutoMod::ModState>, juce::CriticalSection, 0> midiModStates;
    std::atomic<bool> recordModulators{false};
    MidiParam recordLength{"none", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam recordSync{"none", juce::NormalisableRange<float> (0.0f, 1.0f)};
    bool runsOwnModulators = false;
    LinearRamp loadFade;
    juce::uint32 stateRestoredTime = 0;
    std::atomic<float> midiInLevel{0.0f}, midiOutLevel{0.0f};
    juce::MidiKeyboardState keyboardState;
    juce::ChangeBroadcaster loadRequest, saveRequest;
    std::unique_ptr<PresetSearcher> presetSearcher;
    std::atomic<float> cpuLoad{0.0f};
    /** What a notification overlay tells about a long job (empty when there is none) and its progress
        in percent (0 when it has none). Written and read on the message thread. */
    juce::String statusText;
    float statusProgress = 0.0f;
    /** Set on the thread that makes the processor, read by any (the preset searcher's timer among them). */
    std::atomic<bool> isMaster{false};
    std::atomic<int> editorsOpen{0};
    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject> masterPlugin;
    juce::Array<int> gesturedParams;
    bool armToRec = false;
    int lastProgramChange = -1;
    int oversamplingFactor = 1;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    /** The oversampler's way down when it has one stage (the same samples, a fraction of the work). */
    HalfBandDecimator decimator;
    juce::AudioBuffer<float> workBuffer;
    juce::dsp::AudioBlock<float> upsampledBlock;
    std::unique_ptr<PlugLoadSave> loadSaveThread;
    juce::ValueTree packsTree{"packs"}, presetsTree{"presets"}, metaTree{"meta"}, stateTree{"state"},
        settingsTree{"settings"}, presetTree{"preset"};
    bool loadsDefaultPreset = true;
    juce::String defaultPresetName{"Default"};
    std::atomic<bool> stateRestored{false};
    INTERNAL_PLUGIN_TYPE pluginType = -1;
    API_Adaptor webClient;
    juce::SharedResourcePointer<MySharedData> sharedData;
    /** The last MIDI messages this instance's master received (its learn panels show them). */
    RecentMidi recentMidi;
    /** Link mode as this instance's window set it (the master's serves the whole window). */
    LinkState linkState;
    juce::ChangeBroadcaster modChangeBroadcaster;
    std::unique_ptr<EffectsHost> effectsHost;
    bool appliesOwnMix = false;
    MidiParam enabledParam{"intPlugEnabled", juce::NormalisableRange<float> (0.0f, 1.0f)};
    MidiParam mixParam{"Mix", juce::NormalisableRange<float> (0.0f, 1.0f)};
    juce::AudioBuffer<float> dryBuffer;
    LinearRamp mixRamp;
    MidiParam liveParam{"live", juce::NormalisableRange<float> (0.0f, 1.0f)};

    juce::StringArray favorites;
    /** Names offered for selection and stepping; guarded by presetListLock. */
    juce::StringArray presetList;
    juce::CriticalSection presetListLock;
    juce::String pendingPresetName;

    /** Set once per process when the logged-in user's data has been asked for. */
    static std::atomic<bool> refreshingUserData;

    juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject>::Master masterReference;
    friend class juce::WeakReference<InternalPlugin, juce::ReferenceCountedObject>;

protected:
    /** Constructors' part of setAsMasterProcessor: the role and the settings, without publishing. */
    void takeMasterRole (bool shouldBeMaster);

    /** Every change message for the processor (as a ChangeListener) comes through here. Until the gate opens it
        holds those that arrive on the message thread while another thread still constructs the processor (the
        callback is virtual: its table is still being written), and sends them again when it opens. */
    class ChangeGate final : public juce::ChangeListener
    {
    public:
        explicit ChangeGate (InternalPlugin& ownerToUse) : owner (ownerToUse) {}
        ~ChangeGate() override;
        void listenTo (juce::ChangeBroadcaster& broadcaster) { broadcaster.addChangeListener (this); }
        void stopListeningTo (juce::ChangeBroadcaster& broadcaster) { broadcaster.removeChangeListener (this); }
        /** Constructor's thread: opens at once on the message thread (which delivers nothing before the constructor
            returns); elsewhere waits for publication, its own or that of a processor this one is made inside. */
        void openWhenWhole();
        /** Publication (the constructor's thread): opens this gate and those of every processor made on this thread
            since this one was, which were made inside it (a voice's filter inside the synthesizer) and are whole
            as it is. */
        void openWithInnerOnes();
        void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    private:
        /** From now on messages reach the processor; those held are sent again (any thread, once). */
        void open();

        InternalPlugin& owner;
        juce::CriticalSection lock;
        bool isOpen = false;
        juce::Array<juce::ChangeBroadcaster*> held;
    };
    ChangeGate changeGate{*this};

private:
    /** Set by publish (the constructor's thread), read by any. */
    std::atomic<bool> published{false};

    /** The mix the parameters ask for: "Mix" as a share, none while the processor is switched off. */
    float mixTarget() const;
    /** Carries requests of the audio thread (default preset, program-change steps, a changed modulator,
        a change message) to the message thread: the audio thread only sets atomics, which the process's
        poller reads on the message thread, so nothing is posted from the audio thread. */
    struct AudioThreadRequests
    {
        explicit AudioThreadRequests (InternalPlugin& p)
            : owner (p)
        {
        }
        void carryOut();
        InternalPlugin& owner;
        std::atomic<bool> defaultPreset{false};
        std::atomic<int> presetSteps{0};
        std::atomic<bool> modulatorsChanged{false};
        std::atomic<bool> processorChanged{false};
        /** Records wait for a load or save job to end (any thread but the audio thread asks). */
        std::atomic<bool> deferredMerges{false};
        PolledAction poll{[this] { carryOut(); }};
    };
    /** The merge of one record, with the load-save lock held. */
    void mergeLibraryRecord (juce::ValueTree incoming);
    /** Merges the records that waited for a job, unless one still runs (then the next poll tries again). */
    void mergeDeferredRecords();

    /** One stereo input "In" and one stereo output "Out", both enabled. */
    static BusesProperties stereoInOut();
    void construct();
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void requestDefaultPresetIfNeeded();
    void requestPresetStep (int step);
    void writeLevel (std::atomic<float>& level, const juce::MidiBuffer& midi);
    /** Stops the load-save job by asking it and waiting (at least timeoutMs, then until it ends). */
    void askLoadSaveThreadToStop (int timeoutMs);
    float getInputLevelForMods (juce::AudioBuffer<float>& work);
    /** Stores the parameter's value for its position plus this block's modulation (audio thread). */
    static void applyModulatedValue (MidiParam& p) noexcept;
    /** Brings routedParams up to date for a list of count modulators (audio thread). */
    void readRouting (int count) noexcept;

    /** Per parameter (params' order): whether it has a depth for one of the first routedCount modulators, as the
        depths and links stood at routedDepthGeneration and routedLinkGeneration; the modulation pass reads a
        parameter's depths only when it has one. Sized off the audio thread (prepareToPlay); a pass that finds it
        of another size reads every parameter's depths. */
    std::vector<uint8_t> routedParams;
    uint32_t routedDepthGeneration = 0;
    uint32_t routedLinkGeneration = 0;
    int routedCount = -1;
    /** Per parameter of a master: the position and the value the pass last stored for it without modulation (NaN:
        none). A parameter whose position and value still stand there is not worked out again. Audio thread. */
    std::vector<std::pair<float, float>> unmodulatedValues;
    void saveSessionParametersAndNodes (juce::ValueTree& root, bool full);
    /** Brings the state list to the length of the modulator list (modulator lock held). */
    void syncModStates();
    /** What the modulation pass reads: the modulators and the state of each, as they stood after the last slot
        operation. The pass takes neither the modulator lock nor the state lock, so a slot being changed on the
        message thread never holds it up or makes it skip a block. */
    using ModTable = ModulationTable;
    HandedOver<ModTable> modTable;

    juce::CriticalSection loadSaveLock;
    /** Records that came while a job held loadSaveLock, oldest first; guarded by deferredMergeLock. */
    juce::Array<juce::ValueTree> deferredRecords;
    juce::CriticalSection deferredMergeLock;
    /** Guards replacing and copying the state tree (never held for long). */
    juce::CriticalSection stateTreeLock;
    /** The load fade's level as the audio thread left it, for the load-save thread to watch. */
    std::atomic<float> fadeLevel{-100.0f};
    /** Whether a chain slot fades this processor for its loads (setFadedBySlot), and whether the slot's wet side was
        silent for a load at the end of the last piece it ran (slotWetSideWas), for the load-save thread to watch. */
    std::atomic<bool> fadedBySlot{false}, slotWetSilent{false};
    /** When the audio thread last ran this processor: a load's wait for a fade ends when blocks stopped coming. */
    LastBlockTime lastBlock;
    std::atomic<bool> restorePending{false};
    /** Set while a host's restore runs on the host's thread: the processor counts as loading. */
    std::atomic<bool> restoringNow{false};
    /** Set while setStateFromData stores a host's state, which it then applies itself. */
    bool storingHostState = false;
    /** Set (any thread) when a state came in since the pending preset was asked for that its own load did not
        bring (a host's restore, the owner's state of an effect inside it): the pending preset then stays away. */
    std::atomic<bool> pendingPresetOverridden{false};
    /** The parameters' values as the preset being replaced by the pending one left them, when it was applied at once
        (message thread); empty when it was not. The pending copy replaces it only while they all still are. */
    std::vector<float> valuesOfReplacedPreset;
    /** Whether the pending preset may still be loaded when it arrives: no state came in and no value moved since. */
    bool pendingPresetStillWanted() const;
    std::atomic<bool> defaultPresetRequested{false};
    /** UserRequest scopes alive. */
    std::atomic<int> userRequests{0};
    /** loadPreset's work; a file it needs is fetched for the user inside a UserRequest, quietly otherwise. */
    void loadPresetFile (juce::String presetName, bool forceReload);
    /** Queues the preset's file with the given notice. */
    void fetchPreset (const juce::String& presetName, bool replaceOutdated, API_Adaptor::DownloadNotice notice);
    int maxChunkSize = 0;
    size_t blockMidiRoom = 32768;
    juce::AudioBuffer<float> upsampledView;
    /** The up-sampler's whole output buffer, for blocks whose up-sampling is skipped (see processChunk), and the
        channel pointers it reads through. */
    juce::dsp::AudioBlock<float> fullUpsampledBlock;
    std::array<float*, 2> upsampledChannels{};
    /** Host samples of silent input in a row, counted up to silentInputHistory. */
    int silentInputSamples = 0;
    /** Silent samples after which the up-sampler's history holds nothing but zeros. */
    int silentInputHistory = 0;
    juce::MidiBuffer processedMidi, chunkMidi, chunkMidiOut, modMidiIn, modMidiOut, chainScratchMidi;
    AudioThreadRequests audioThreadRequests{*this};

    friend class PlugLoadSave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPlugin)
};

/** The worker that applies restored states and saves presets.
    Jobs are started only while it is stopped; it is stopped by asking, never killed. */
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    explicit PlugLoadSave (InternalPlugin* ownerToUse);
    ~PlugLoadSave() override;

    void run() override;

    /** Applies a restored state tree: as this thread's job, or at once on the calling thread
        (onCaller), which then waits at most briefly for the output to fade. */
    void restore (const juce::ValueTree& tree, bool onCaller);

    InternalPlugin* const owner;
    juce::ValueTree jobTree;
    std::atomic<int> mode{noWorkMode};
    /** True only while a restore waits for the output to fade, before it changes anything: the audio
        thread plays on under the fade then, and clears its blocks at every other moment of a load. */
    std::atomic<bool> waitingForFade{false};

private:
    bool shouldStop (bool onCaller) const { return ! onCaller && threadShouldExit(); }
    bool waitForFadeOut (bool onCaller);

    JUCE_DECLARE_NON_COPYABLE (PlugLoadSave)
};
