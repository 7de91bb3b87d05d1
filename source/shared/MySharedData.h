#pragma once

#include <map>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/CustomPlayHead.h"
#include "shared/globals.h"

#include <array>
#include <atomic>
#include <memory>

class InternalPlugin;
class MidiParam;
class AutoMod;
class LibraryManager;

/** The last MIDI messages that reached one instance, for the learn panels of its window: a ring of fixed slots
    that the instance's audio thread (its one writer) fills without allocating or waiting. */
class RecentMidi
{
public:
    static constexpr int size = 20;

    RecentMidi() noexcept;

    /** Audio thread: stores a message of up to 7 bytes without allocating (longer system-exclusive
        messages are not kept). */
    void addRecentMidi (const juce::MidiMessage& message) noexcept;
    /** The ring in slot order (message thread). */
    juce::Array<juce::MidiMessage> getRecentMidi() const;
    /** The slot the next message will be written to. */
    int getRecentMidiIndex() const noexcept { return index.load (std::memory_order_acquire); }

private:
    // A message of up to 7 bytes packed with its length in the lowest byte: one atomic per slot.
    std::array<std::atomic<juce::uint64>, size> slots;
    std::atomic<int> index{0};

    JUCE_DECLARE_NON_COPYABLE (RecentMidi)
};

/** Link mode, which one window sets: while on, a click on a knob of that window assigns the link target to the
    knob's parameter. The knob last touched there is what its modulation panels follow. Message thread. */
struct LinkState
{
    bool linkMode = false;
    juce::Colour linkColour = juce::Colours::blue;
    juce::WeakReference<AutoMod> linkTarget;
    juce::WeakReference<MidiParam> lastTouchedParam;
};

/** The one state that every instance of the plug-in in a process shares.

    Reach it only through juce::SharedResourcePointer<MySharedData>: the first handle creates it,
    the last one to go destroys it (saving the user data).

    Threads: the trees (user data, settings) belong to the message thread. What the audio threads
    touch is lock-free: the sample rate and block size (atomics), the MIDI ring (fixed slots, no
    allocation) and the switches. The instance registry is guarded by instancesLock.

    No position lives here: instances in one host may run at once on several threads, each at its own
    position and tempo, so every master processor keeps its own play head (InternalPlugin).
*/
class MySharedData : public juce::ChangeListener, public juce::ApplicationCommandTarget, public LinkState
{
public:
    MySharedData();
    ~MySharedData() override;

    //==============================================================================
    // User data: identity, balance, preferences and window sizes, kept in the file "user".
    juce::ValueTree getUserData() { return userData; }
    void loadUserData();
    void saveUserData();
    void logout();
    void update_VM_UserData (juce::ValueTree fromService);
    void refreshUserData() {}

    int getUserId();
    bool is_Logged_In();
    juce::String getEmail();
    juce::String getUserName();
    float getUserBalance();
    void setUserBalance (int newBalance);
    bool isUserAdmin();

    static juce::String getCurrentProductName() { return "Quintara Synth"; }
    static float getCurrentProductVersion() { return 9.09f; }
    juce::ValueTree getProductNode();

    juce::Rectangle<int> getSavedBounds (const juce::String& windowName);
    void setSavedBounds (const juce::String& windowName, juce::Rectangle<int> bounds);

    /** The e-mail address reported for a user who has not registered. */
    static constexpr const char* unregisteredEmail = "unregistered@quintarasynth.com";

    //==============================================================================
    /** The settings tree of one name, shared by every caller in the process; read once from
        "<name>.settings" in the per-user "Settings" folder. */
    juce::ValueTree getSettingsFor (const juce::String& settingsName);

    /** Writes the settings tree of that name to its file (atomically). */
    bool saveSettingsFor (const juce::String& settingsName);
    /** Writes what changed in a settings tree since this process last read or wrote its file onto what the
        file holds now, atomically: another program's changes made meanwhile stay, and this user's changes
        always reach the file. Writes nothing when that leaves the file as it is (an instance closed without
        a change of its settings). False when a needed write failed. */
    bool writeSettingsFile (const juce::File& file, const juce::ValueTree& settings);

    /** The settings file of a name. */
    static juce::File getSettingsFile (const juce::String& settingsName);

    //==============================================================================
    void registerInstance (InternalPlugin* processor);
    void deregisterInstance (InternalPlugin* processor);
    juce::Array<InternalPlugin*> getInstances() const;
    void setFocused (InternalPlugin* processor);

    /** Makes the process's style sheet the default look-and-feel unless a style sheet is already. */
    static void refreshStyleSheet();
    /** refreshStyleSheet() where the process has a display to show an editor on; a headless process never
        brings up JUCE's desktop for it (see StyleSheet::getShared). */
    static void refreshStyleSheetWhereDisplayed();

    //==============================================================================
    // The shared audio set-up: every processor prepares at this rate and block size, hosted
    // plug-ins are created with it. Safe to call from any thread.
    void setAudioSetup (double sampleRate, int blockSize) noexcept;
    double getSampleRate() const noexcept { return sharedSampleRate.load (std::memory_order_relaxed); }
    int getBlockSize() const noexcept { return sharedBlockSize.load (std::memory_order_relaxed); }

    /** The device set-up last taken over from the device manager (message thread). */
    juce::AudioDeviceManager::AudioDeviceSetup getAudioSetup() const { return audioSetup; }

    /** Length of one measure in samples at a rate and a play head's tempo and meter (44100 without a
        rate or a meter). */
    static int getMeasureLengthSamples (const CustomPlayHead& playHead, double sampleRate);

    LibraryManager* getLibrary() { return library.get(); }

    /** Finishes or takes back installs a process left half-way, unpacks installers dropped into the
        per-user root and empties the "Updates" folder. Blocks while it works; at start-up the shared
        data empties "Updates" at once and installs on a thread of its own (never inside a host's scan
        or first instance), which its end stops. */
    static void checkForNewInstallers();

    /** Waits until the start-up's checkForNewInstallers has ended (tests); true when it has. */
    bool waitForInstallerCheck (int timeoutMs);

    //==============================================================================
    static constexpr int recentMidiSize = RecentMidi::size;

    /** The instance a control belongs to: the master processor of the editor it is shown in (null outside
        any instance's window). Message thread. */
    static InternalPlugin* instanceOf (const juce::Component* control);
    /** The link state of the instance whose window shows a control (this process-wide one outside any). */
    LinkState& linkStateFor (const juce::Component* control);

    //==============================================================================
    // Known plug-ins: the plug-ins found on the machine plus the native effects, kept in "plugins.xml".
    void loadPluginList();
    static void AddNativePlugs (juce::KnownPluginList* list);
    void clearPluginList();
    juce::Array<juce::PluginDescription> getEffectsList();
    juce::Array<juce::PluginDescription> getInstrumentsList();
    static juce::File getPluginListFile();

    //==============================================================================
    // Application commands
    enum CommandIDs
    {
        managePluginsCommand = 204,
        downloadPluginsCommand = 208
    };

    /** The vendor's products page, opened by command 208. */
    static constexpr const char* productsPageAddress = "https://www.quintarasynth.com/products/";

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    //==============================================================================
    // Audio device (stand-alone use and the audio settings panel)
    juce::AudioDeviceManager* getDeviceManager();
    void initAudioDevice (int numInputChannels, int numOutputChannels);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    bool debugUI = false;
    std::atomic<bool> noGraphPainting{false};
    std::atomic<bool> noAudioProcessing{false};

    /** Refers to the focused processor like a juce::WeakReference: it reads as null once that
        processor has deregistered (every processor deregisters in its destructor). */
    class FocusReference
    {
    public:
        InternalPlugin* get() const noexcept { return processor.load (std::memory_order_acquire); }
        operator InternalPlugin*() const noexcept { return get(); }
        InternalPlugin* operator->() const noexcept { return get(); }

    private:
        friend class MySharedData;
        std::atomic<InternalPlugin*> processor{nullptr};
    };

    FocusReference focusedInstance;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPluginList;

    juce::Array<juce::MidiDeviceInfo> midiInputs, midiOutputs;
    juce::OwnedArray<juce::MidiBuffer> midiInputBuffers, midiOutputBuffers;

    juce::File workingDirectory;
    /** The commands of the editors' menus, made when a menu first asks (message thread): its key mappings
        bring up the desktop, which a processor without an editor never needs. */
    juce::ApplicationCommandManager& getCommandManager();

    /** Live processors, each once; guarded by instancesLock. */
    juce::Array<InternalPlugin*> instances;
    juce::CriticalSection instancesLock;

private:
    void deviceChanged();
    void takeOverDeviceSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    void savePluginList();

    juce::ValueTree userData{"userData"};
    juce::ValueTree allSettings{"ALLSettings"};
    juce::CriticalSection settingsLock;
    /** This process's settings tree as it was when it last read or wrote each settings file, by full path
        (what its later changes are measured against); guarded by settingsLock. */
    std::map<juce::String, juce::MemoryBlock> knownSettingsFiles;

    std::atomic<double> sharedSampleRate{44100.0};
    std::atomic<int> sharedBlockSize{512};
    juce::AudioDeviceManager::AudioDeviceSetup audioSetup;

    juce::String lastWrittenPluginList;

    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<LibraryManager> library;
    /** The two halves of checkForNewInstallers: finishing interrupted installs and installing the
        archives in the root (a thread of its own at start-up), and emptying "Updates" (at once). */
    static void installNewArchives();
    static void clearUpdates();
    class InstallerCheck;
    std::unique_ptr<InstallerCheck> installerCheck;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MySharedData)
};
