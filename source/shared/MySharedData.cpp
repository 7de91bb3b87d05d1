#include "shared/MySharedData.h"

#include "content/libraryManager.h"
#include "host/pluginManager.h"
#include "shared/CrashHandler.h"
#include "shared/SafeFiles.h"
#include "shared/ScreenAccess.h"
#include "ui/Style.h"
#include "shared/WrapperDevices.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "host/InternalPlugin.h"

namespace
{
/** Value-tree identifiers made from names keep only letters, digits and "_". */
juce::String identifierFromName (const juce::String& name)
{
    return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

juce::File userDataFile()
{
    return userSettingsFolder.getChildFile ("user");
}

// Administrators: a dotted user name and a full address, matched inside the e-mail ignoring case.
constexpr const char* adminUserName = "dev.quintar";
constexpr const char* adminEmail = "admin@quintara.io";

juce::uint64 packMidi (const juce::MidiMessage& message) noexcept
{
    const auto size = message.getRawDataSize();
    if (size <= 0 || size > 7)
        return 0;

    juce::uint64 packed = (juce::uint64) size;
    const auto* bytes = message.getRawData();
    for (int i = 0; i < size; ++i)
        packed |= (juce::uint64) bytes[i] << (8 * (i + 1));
    return packed;
}

juce::MidiMessage unpackMidi (juce::uint64 packed)
{
    const auto size = (int) (packed & 0xff);
    juce::uint8 bytes[7] = {};
    for (int i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) (packed >> (8 * (i + 1)));

    return juce::MidiMessage (bytes, size);
}
} // namespace

//==============================================================================
/** checkForNewInstallers at start-up, on a thread of its own: an installer may take seconds, which a
    host scanning plug-ins or opening the first instance must not wait for. Asked to end, the install
    under way stops within a piece of a file, leaving the next start to take it up. */
class MySharedData::InstallerCheck : public juce::Thread
{
public:
    InstallerCheck() : juce::Thread ("Installer Check") { startThread (juce::Thread::Priority::low); }

    ~InstallerCheck() override
    {
        // The check never waits for the message thread, and stops at its next look: waiting is safe.
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void run() override { MySharedData::installNewArchives(); }
};

MySharedData::MySharedData()
{
    refreshStyleSheetWhereDisplayed();

    workingDirectory = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    audioSetup.sampleRate = 44100.0;
    audioSetup.bufferSize = 512;

    library = std::make_unique<LibraryManager>();

    knownPluginList.addChangeListener (this);
    formatManager.addFormat (new juce::VST3PluginFormat());
#if JUCE_PLUGINHOST_AU && (JUCE_MAC || JUCE_IOS)
    formatManager.addFormat (new juce::AudioUnitPluginFormat());
#endif
    loadPluginList();

    CrashLog::install();

    loadUserData();
    // Old installers go at once (a few files); what there is to install goes in on a thread.
    clearUpdates();
    installerCheck = std::make_unique<InstallerCheck>();
}

MySharedData::~MySharedData()
{
    installerCheck.reset();
    knownPluginList.removeChangeListener (this);
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener (this);

    saveUserData();
    library.reset();
    if (commandManager != nullptr)
    {
        commandManager->clearCommands();
        commandManager->setFirstCommandTarget (nullptr);
    }
    deviceManager.reset();
    CrashLog::release();
}

//==============================================================================
void MySharedData::loadUserData()
{
    juce::ValueTree loaded;
    const auto result = SafeFiles::readValueTreeFile (userDataFile(), loaded);

    userData = result == SafeFiles::ReadResult::ok ? loaded : juce::ValueTree ("userData");

    // First start, or the old file was unreadable and has been kept aside: start a fresh file.
    if (result != SafeFiles::ReadResult::ok)
        SafeFiles::writeValueTree (userDataFile(), userData);

    const auto directory = userData.getProperty ("directory").toString();
    if (juce::File::isAbsolutePath (directory) && juce::File (directory).exists())
        workingDirectory = juce::File (directory);

    getProductNode().setProperty ("version", (double) getCurrentProductVersion(), nullptr);

    if (getEmail() != unregisteredEmail && getUserId() == -1)
        refreshUserData();
}

void MySharedData::saveUserData()
{
    userData.setProperty ("directory", workingDirectory.getFullPathName(), nullptr);
    SafeFiles::writeValueTree (userDataFile(), userData);
}

void MySharedData::logout()
{
    // The user's account goes; what is installed on this machine stays: the product nodes carry the
    // installed versions that the update panel compares with the service's.
    for (int i = userData.getNumChildren(); --i >= 0;)
        if (!userData.getChild (i).hasProperty ("version"))
            userData.removeChild (i, nullptr);
    userData.removeAllProperties (nullptr);
    getProductNode().setProperty ("version", (double) getCurrentProductVersion(), nullptr);
}

void MySharedData::update_VM_UserData (juce::ValueTree fromService)
{
    if (!fromService.isValid())
        return;

    for (int i = 0; i < fromService.getNumProperties(); ++i)
    {
        const auto name = fromService.getPropertyName (i);
        userData.setProperty (name, fromService.getProperty (name), nullptr);
    }

    for (const auto& child : fromService)
        userData.appendChild (child.createCopy(), nullptr);
}

int MySharedData::getUserId()
{
    return userData.getProperty ("id", -1);
}

bool MySharedData::is_Logged_In()
{
    return getUserId() != -1;
}

juce::String MySharedData::getEmail()
{
    return userData.hasProperty ("email") ? userData.getProperty ("email").toString()
                                          : juce::String (unregisteredEmail);
}

juce::String MySharedData::getUserName()
{
    if (userData.hasProperty ("name"))
        return userData.getProperty ("name").toString();
    return userData.getProperty ("user_name").toString();
}

float MySharedData::getUserBalance()
{
    if (!is_Logged_In() || !userData.hasProperty ("balance"))
        return 0.0f;
    return (float) userData.getProperty ("balance");
}

void MySharedData::setUserBalance (int newBalance)
{
    userData.setProperty ("balance", newBalance, nullptr);
}

bool MySharedData::isUserAdmin()
{
    const auto email = getEmail();
    return email.containsIgnoreCase (adminUserName) || email.containsIgnoreCase (adminEmail);
}

juce::ValueTree MySharedData::getProductNode()
{
    return userData.getOrCreateChildWithName (identifierFromName (getCurrentProductName()), nullptr);
}

juce::Rectangle<int> MySharedData::getSavedBounds (const juce::String& windowName)
{
    const auto type = identifierFromName (windowName);
    if (type.isEmpty())
        return {};

    const auto node = userData.getOrCreateChildWithName (type, nullptr);
    return {0, 0, (int) node.getProperty ("width", 0), (int) node.getProperty ("height", 0)};
}

void MySharedData::setSavedBounds (const juce::String& windowName, juce::Rectangle<int> bounds)
{
    const auto type = identifierFromName (windowName);
    if (type.isEmpty())
        return;

    auto node = userData.getOrCreateChildWithName (type, nullptr);
    node.setProperty ("width", bounds.getWidth(), nullptr);
    node.setProperty ("height", bounds.getHeight(), nullptr);
}

//==============================================================================
juce::File MySharedData::getSettingsFile (const juce::String& settingsName)
{
    return userSettingsFolder.getChildFile (juce::File::createLegalFileName (settingsName) + ".settings");
}

juce::ValueTree MySharedData::getSettingsFor (const juce::String& settingsName)
{
    if (settingsName.isEmpty())
        return juce::ValueTree ("settings"); // nothing to share or store under an empty name

    const juce::ScopedLock lock (settingsLock);

    auto settings = allSettings.getChildWithName (settingsName);
    if (settings.isValid())
        return settings;

    settings = juce::ValueTree (settingsName);

    juce::ValueTree stored;
    const auto file = getSettingsFile (settingsName);
    if (SafeFiles::readValueTreeFile (file, stored) == SafeFiles::ReadResult::ok)
    {
        settings.copyPropertiesAndChildrenFrom (stored, nullptr);
        juce::MemoryOutputStream bytes;
        stored.writeToStream (bytes);
        knownSettingsFiles[file.getFullPathName()] = bytes.getMemoryBlock();
    }

    allSettings.appendChild (settings, nullptr);
    return settings;
}

bool MySharedData::saveSettingsFor (const juce::String& settingsName)
{
    if (settingsName.isEmpty())
        return false;

    return writeSettingsFile (getSettingsFile (settingsName), getSettingsFor (settingsName));
}

namespace
{
/** What tells one child apart from the others of its type: its "id", else its "name", then how many of
    its type with the same of these come before it (for children with neither, that is its place among
    them). */
juce::String identityOf (const juce::ValueTree& child)
{
    for (const auto* property : {"id", "name"})
        if (const auto* value = child.getPropertyPointer (property))
            return juce::String (property) + "=" + value->toString();
    return {};
}

using Identity = std::pair<juce::String, juce::String>;

/** The children of tree in order, each with its type and identity. */
std::vector<std::pair<Identity, juce::ValueTree>> identifiedChildren (const juce::ValueTree& tree)
{
    std::vector<std::pair<Identity, juce::ValueTree>> children;
    std::map<Identity, int> seen;
    for (const auto& child : tree)
    {
        const Identity identity{child.getType().toString(), identityOf (child)};
        const auto occurrence = seen[identity]++;
        children.push_back ({{identity.first, identity.second + "#" + juce::String (occurrence)}, child});
    }
    return children;
}

std::map<Identity, juce::ValueTree> byIdentity (const std::vector<std::pair<Identity, juce::ValueTree>>& children)
{
    return {children.begin(), children.end()};
}

/** Carries into target what changed from base to ours: properties set, changed or removed, and children
    (matched by type and what identifies them, see identityOf) added, changed or removed. What target
    holds that ours did not change stays: another program's changes survive this one's, even where it
    removed or added children before the ones this program changed. */
void applyChanges (juce::ValueTree target, const juce::ValueTree& base, const juce::ValueTree& ours)
{
    for (int i = 0; i < ours.getNumProperties(); ++i)
    {
        const auto name = ours.getPropertyName (i);
        const auto* before = base.getPropertyPointer (name);
        if (before == nullptr || ! before->equalsWithSameType (ours[name]))
            target.setProperty (name, ours[name], nullptr);
    }
    for (int i = 0; i < base.getNumProperties(); ++i)
        if (! ours.hasProperty (base.getPropertyName (i)))
            target.removeProperty (base.getPropertyName (i), nullptr);

    const auto ordered = identifiedChildren (ours);
    const auto was = byIdentity (identifiedChildren (base)), now = byIdentity (ordered), there = byIdentity (identifiedChildren (target));
    for (const auto& [identity, before] : was)
        if (now.count (identity) == 0)
            if (const auto found = there.find (identity); found != there.end())
                target.removeChild (found->second, nullptr);

    // A child this program added goes after the one it follows here (at the front when it leads).
    juce::ValueTree previous;
    for (const auto& [identity, child] : ordered)
    {
        const auto before = was.find (identity);
        const auto found = there.find (identity);
        if (found != there.end())
        {
            if (before == was.end() || ! child.isEquivalentTo (before->second))
                applyChanges (found->second, before != was.end() ? before->second : juce::ValueTree (child.getType()), child);
            previous = found->second;
        }
        else if (before == was.end() || ! child.isEquivalentTo (before->second))
        {
            const auto at = previous.isValid() ? target.indexOf (previous) + 1 : 0;
            previous = child.createCopy();
            target.addChild (previous, at, nullptr);
        }
    }
}

juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}
} // namespace

bool MySharedData::writeSettingsFile (const juce::File& file, const juce::ValueTree& settings)
{
    const auto ours = bytesOf (settings);

    const juce::ScopedLock lock (settingsLock);
    // Other programs of ours (another host, the stand-alone) keep the same files: among them, reading
    // what is there, merging and writing is one step.
    juce::InterProcessLock between ("QuintaraSynthSettings");
    const bool locked = between.enter (2000);

    // What this process changed since it last read or wrote the file goes onto what the file holds now;
    // what another program changed meanwhile stays. A file that is missing or unreadable (kept aside)
    // takes this process's settings whole.
    const auto path = file.getFullPathName();
    juce::MemoryBlock onDisk;
    juce::ValueTree merged;
    const bool read = file.existsAsFile() && file.loadFileAsData (onDisk);
    // The file holds what this process last read or wrote, and its settings are that too (an instance going
    // away without a change, the usual case): there is nothing to merge and nothing to write, and reading
    // the file's tree twice to find that out cost more than the rest of the instance's destruction.
    if (read)
        if (const auto known = knownSettingsFiles.find (path);
            known != knownSettingsFiles.end() && known->second == ours && onDisk == ours)
        {
            if (locked)
                between.exit();
            return true;
        }
    if (read)
    {
        if (const auto current = SafeFiles::readValueTree (onDisk.getData(), onDisk.getSize()); current.isValid())
        {
            merged = juce::ValueTree (settings.getType());
            merged.copyPropertiesAndChildrenFrom (current, nullptr);
            const auto known = knownSettingsFiles.find (path);
            const auto base = known != knownSettingsFiles.end()
                                  ? SafeFiles::readValueTree (known->second.getData(), known->second.getSize())
                                  : juce::ValueTree (settings.getType());
            applyChanges (merged, base, settings);
        }
        else if (onDisk.getSize() > 0)
        {
            SafeFiles::keepAside (file);
        }
    }

    const auto bytes = merged.isValid() ? bytesOf (merged) : ours;
    bool written = bytes == onDisk && file.existsAsFile();
    if (! written)
        written = SafeFiles::replaceFileAtomically (file, bytes.getData(), bytes.getSize());
    if (written)
        knownSettingsFiles[path] = ours;

    if (locked)
        between.exit();
    return written;
}

//==============================================================================
void MySharedData::registerInstance (InternalPlugin* processor)
{
    const juce::ScopedLock lock (instancesLock);
    if (processor != nullptr)
        instances.addIfNotAlreadyThere (processor);
}

void MySharedData::deregisterInstance (InternalPlugin* processor)
{
    const juce::ScopedLock lock (instancesLock);
    instances.removeAllInstancesOf (processor);

    if (focusedInstance.get() == processor)
        focusedInstance.processor = nullptr;
}

juce::Array<InternalPlugin*> MySharedData::getInstances() const
{
    const juce::ScopedLock lock (instancesLock);
    return instances;
}

void MySharedData::setFocused (InternalPlugin* processor)
{
    // Under the lock: a processor being destroyed waits in deregisterInstance until this is done.
    const juce::ScopedLock lock (instancesLock);

    // Only a live (registered) processor can be referred to; anything else means no focus.
    focusedInstance.processor = instances.contains (processor) ? processor : nullptr;

    for (auto* instance : instances)
        instance->globalFocusChanged();
}

juce::ApplicationCommandManager& MySharedData::getCommandManager()
{
    if (commandManager == nullptr)
    {
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
        commandManager->registerAllCommandsForTarget (this);
        commandManager->setFirstCommandTarget (this);
    }
    return *commandManager;
}

void MySharedData::refreshStyleSheet()
{
    if (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (&StyleSheet::getShared());
}

void MySharedData::refreshStyleSheetWhereDisplayed()
{
#if JUCE_LINUX || JUCE_BSD
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;
#endif
    refreshStyleSheet();
}

//==============================================================================
void MySharedData::setAudioSetup (double sampleRate, int blockSize) noexcept
{
    sharedSampleRate.store (sampleRate, std::memory_order_relaxed);
    sharedBlockSize.store (blockSize, std::memory_order_relaxed);
}

int MySharedData::getMeasureLengthSamples (const CustomPlayHead& playHead, double sampleRate)
{
    const auto position = *playHead.getPosition();
    const auto timeSignature = position.getTimeSignature();

    if (!(sampleRate > 0.0) || !std::isfinite (sampleRate) || !timeSignature)
        return 44100;

    const auto beats = juce::jlimit (2, 20, timeSignature->numerator);

    // A tempo of 0 or less (or none) counts as 120 beats per minute.
    const auto bpm = position.getBpm().orFallback (0.0);
    const auto secondsPerBeat = bpm > 0.0 && std::isfinite (bpm) ? 60.0 / bpm : 0.5;

    const auto samples = sampleRate * secondsPerBeat * beats;
    return (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), samples);
}

//==============================================================================
RecentMidi::RecentMidi() noexcept
{
    const auto placeholder = packMidi (juce::MidiMessage::noteOn (1, 1, 1.0f));
    for (auto& slot : slots)
        slot.store (placeholder, std::memory_order_relaxed);
}

void RecentMidi::addRecentMidi (const juce::MidiMessage& message) noexcept
{
    const auto packed = packMidi (message);
    if (packed == 0)
        return;

    // Only the instance's audio thread writes; the index is published after the slot.
    const auto at = index.load (std::memory_order_relaxed);
    slots[(size_t) at].store (packed, std::memory_order_relaxed);
    index.store ((at + 1) % size, std::memory_order_release);
}

juce::Array<juce::MidiMessage> RecentMidi::getRecentMidi() const
{
    juce::Array<juce::MidiMessage> messages;
    for (const auto& slot : slots)
        messages.add (unpackMidi (slot.load (std::memory_order_relaxed)));
    return messages;
}

InternalPlugin* MySharedData::instanceOf (const juce::Component* control)
{
    for (auto* c = control; c != nullptr; c = c->getParentComponent())
        if (auto* editor = dynamic_cast<const juce::AudioProcessorEditor*> (c))
            if (auto* plugin = dynamic_cast<InternalPlugin*> (editor->getAudioProcessor()))
            {
                // A processor inside an instance (a slot's effect) shows its controls in the instance's window.
                if (! plugin->isMasterProcessor())
                    if (auto* master = plugin->masterPlugin.get())
                        return master;
                return plugin;
            }
    return nullptr;
}

LinkState& MySharedData::linkStateFor (const juce::Component* control)
{
    if (auto* instance = instanceOf (control))
        return instance->linkState;
    return *this;
}

bool MySharedData::waitForInstallerCheck (int timeoutMs)
{
    return installerCheck == nullptr || installerCheck->waitForThreadToExit (timeoutMs);
}

//==============================================================================
void MySharedData::checkForNewInstallers()
{
    installNewArchives();
    clearUpdates();
}

void MySharedData::clearUpdates()
{
    for (const auto& update : userUpdatesFolder->findChildFiles (juce::File::findFiles, false, "*"))
        update.deleteFile();
}

void MySharedData::installNewArchives()
{
    const auto root = userRootFolder.get();
    const auto installed = root.getChildFile ("Installed");

    if (LibraryManager::wasStopped (LibraryManager::finishInterruptedInstalls()))
        return;

    for (const auto& archive : root.findChildFiles (juce::File::findFiles, false, "*.zip"))
    {
        if (juce::Thread::currentThreadShouldExit())
            return;
        if (!archive.hasFileExtension (".zip"))
            continue;

        // Unreadable (perhaps still being downloaded): left where it is for the next start.
        if (juce::ZipFile (archive).getNumEntries() == 0)
            continue;

        // The same checked install as a pack from the store: whole or not at all, never over a file the
        // user has. Installed once: afterwards the archive moves out of the way; one that is refused is
        // kept aside under a name no later start takes up again.
        const auto result = LibraryManager::installPresetArchive (archive);
        if (result.failed() && ! LibraryManager::failedForTheArchive (result))
            continue; // stopped, or no room or a file in the way: tried again at the next start
        if (result.failed())
        {
            archive.moveFileTo (archive.getSiblingFile (archive.getFileName() + ".refused").getNonexistentSibling());
            continue;
        }
        if (installed.createDirectory())
            archive.moveFileTo (installed.getChildFile (archive.getFileName()).getNonexistentSibling());
    }
}

//==============================================================================
void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand);
    commands.add (downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

bool MySharedData::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    switch (info.commandID)
    {
        case managePluginsCommand:
            if (ScreenAccess::canShow ("Window", "Manage Plugins"))
                new PluginListWindow(); // owns itself
            return true;
        case downloadPluginsCommand:
            if (ScreenAccess::canShow ("Web page", productsPageAddress))
                juce::URL (productsPageAddress).launchInDefaultBrowser();
            return true;
        default:
            return false;
    }
}

//==============================================================================
juce::AudioDeviceManager* MySharedData::getDeviceManager()
{
    // Two managers would disagree about the device: the wrapper's is the one that plays.
    if (auto* wrapper = WrapperDevices::current())
        return wrapper;

    if (deviceManager == nullptr)
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        deviceManager->addChangeListener (this);
    }
    return deviceManager.get();
}

void MySharedData::initAudioDevice (int numInputChannels, int numOutputChannels)
{
    // A wrapper's device manager is set up by its wrapper.
    if (WrapperDevices::current() != nullptr)
        return;
    auto* manager = getDeviceManager();
    auto* device = manager->getCurrentAudioDevice();

    if (numInputChannels < 0)
        numInputChannels = device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 1;
    if (numOutputChannels < 0)
        numOutputChannels = device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 2;
    juce::ignoreUnused (numOutputChannels);

    if (numInputChannels > 0 && !juce::RuntimePermissions::isGranted (juce::RuntimePermissions::recordAudio))
        juce::RuntimePermissions::request (juce::RuntimePermissions::recordAudio, [] (bool) {});

    const auto settings = getSettingsFor (getCurrentProductName());
    if (settings.hasProperty ("audioDevice"))
    {
        // A device's settings are a root and its children; the settings file is read from disk.
        const auto xml = SafeFiles::parseXml (settings.getProperty ("audioDevice").toString(), 8);
        manager->initialise (2, 2, xml.get(), true, {}, nullptr);
    }

    // No device (a machine without audio hardware) is a normal state: the manager reports none.
    if (manager->getCurrentAudioDevice() == nullptr)
        manager->initialise (2, 2, nullptr, true, {}, nullptr);

    // Without a device the shared rate and block size stay what the processors set.
    if (manager->getCurrentAudioDevice() != nullptr)
        takeOverDeviceSetup (manager->getAudioDeviceSetup());
}

void MySharedData::takeOverDeviceSetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // Only remembered: the shared rate is the one the processors run at, which they set when the
    // device prepares them (the synthesizer's is twice the device's). The device's rate written
    // over it would put every modulator and delay time out by that factor.
    audioSetup = setup;
}

void MySharedData::deviceChanged()
{
    const auto setup = deviceManager->getAudioDeviceSetup();
    if (setup.sampleRate == 0.0)
        return;

    takeOverDeviceSetup (setup);
    midiInputs = juce::MidiInput::getAvailableDevices();
    midiOutputs = juce::MidiOutput::getAvailableDevices();

    midiInputBuffers.clear();
    for (int i = 0; i < midiInputs.size(); ++i)
        midiInputBuffers.add (new juce::MidiBuffer());

    midiOutputBuffers.clear();
    for (int i = 0; i < midiOutputs.size(); ++i)
        midiOutputBuffers.add (new juce::MidiBuffer());

    if (auto xml = deviceManager->createStateXml())
    {
        getSettingsFor (getCurrentProductName()).setProperty ("audioDevice", xml->toString(), nullptr);
        saveSettingsFor (getCurrentProductName());
    }
}

void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &knownPluginList)
        savePluginList();
    else if (deviceManager != nullptr && source == deviceManager.get())
        deviceChanged();
}
