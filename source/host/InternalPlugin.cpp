#include "host/InternalPlugin.h"

#include "content/PresetThreads.h"
#include "editor/AP_Editor.h"
#include "editor/Screen.h"
#include "host/EffectHost.h"
#include "host/ProcessorViews.h"
#include "host/SlotEffectSupport.h"
#include "host/WindowsCloseFirst.h"
#include "host/pluginManager.h"
#include "modulation_ui/AutoModLayout.h"
#include "shared/CooperativeStop.h"
#include "shared/ScreenAccess.h"
#include "ui/SettingsWindow.h"
#include "ui/Style.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

thread_local InternalPlugin* activeMasterPlugin = nullptr;
std::atomic<bool> InternalPlugin::refreshingUserData{false};

namespace
{
const juce::Colour enabledGold{0xffffd700};
const juce::Colour liveLightBlue{0xffadd8e6};
} // namespace

//==================================================================================================
InternalPlugin::BusesProperties InternalPlugin::stereoInOut()
{
    return BusesProperties()
        .withInput ("In", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

InternalPlugin::InternalPlugin()
    : InternalPlugin (stereoInOut())
{
}

InternalPlugin::InternalPlugin (const juce::AudioProcessor::BusesProperties& buses)
    : juce::AudioPluginInstance (buses)
{
    construct();
}

void InternalPlugin::construct()
{
    if (activeMasterPlugin != nullptr)
        masterPlugin = activeMasterPlugin;

    changeGate.openWhenWhole();

    MySharedData::refreshStyleSheetWhereDisplayed();
    auto* style = &StyleSheet::getShared();

    inNode.setName (getName());
    outNode.setName (getName());

    mixParam.setMaxRange (0.0f, 100.0f);
    mixParam.setUnits ("%");
    mixParam.setParamValue (100.0f);
    mixParam.setDefaultValue (1.0f, true);

    liveParam.buttonMode = 1;
    liveParam.getParam()->integerSteps = true;
    liveParam.setName ("Live");
    if (style != nullptr)
        liveParam.getParam()->setIconPath (style->midiLearnIcon.getPath());
    liveParam.getParam()->setColor (liveLightBlue, false);
    liveParam.setParamValue (0.0f);
    changeGate.listenTo (liveParam);

    enabledParam.setName ("Enabled");
    enabledParam.setMaxRange (0.0f, 1.0f);
    enabledParam.buttonMode = 1;
    enabledParam.saveMode = 1;
    enabledParam.getParam()->integerSteps = true;
    if (style != nullptr)
    {
        enabledParam.getParam()->setIconPath (style->powerIcon.getPath());
        enabledParam.getParam()->setOnIconPath (style->powerOnIcon.getPath());
    }
    enabledParam.getParam()->setColor (enabledGold, false);
    enabledParam.setParamValue (1.0f);
    enabledParam.setDefaultValue (1.0f, true);
    changeGate.listenTo (enabledParam);

    recordLength.setQProps (Beat, juce::NormalisableRange<float> (0.25f, 4.0f, 0.0f, 0.2559580f), 0, false);
    recordLength.setUnits ("meas");
    recordLength.setBeatQuant (3);
    recordLength.setSkewFactorFromMidPoint (1.0);
    recordLength.setParamValue (1.0f);
    recordLength.valueNames = juce::StringArray ({"1/4", "1/2", "1", "2", "4"});
    recordLength.valueNamesAreNumbers = true;
    recordLength.displayPrefix = "1/";
    changeGate.listenTo (recordLength);

    recordSync.getParam()->integerSteps = true;
    if (style != nullptr)
    {
        recordSync.getParam()->setIconPath (style->metronomeIcon.getPath());
        recordSync.getParam()->setOnIconPath (style->metronomeIcon.getPath());
    }
    recordSync.getParam()->setColor (enabledGold, false);
    recordSync.setParamValue (0.0f);
    changeGate.listenTo (recordSync);

    pluginType = -1;
    loadSaveThread = std::make_unique<PlugLoadSave> (this);
    presetSearcher = std::make_unique<PresetSearcher> (this);
    loadsDefaultPreset = true;

    for (auto* broadcaster : std::initializer_list<juce::ChangeBroadcaster*> {&webClient, &loadRequest, &saveRequest})
        changeGate.listenTo (*broadcaster);

    {
        const juce::ScopedLock sl (modulators.getLock());
        modulators.add (createModulator (0));
        syncModStates();
    }
    handModulatorsOver();

    API_Adaptor::setUserData (sharedData->getUserData());
    sharedData->registerInstance (this);
}

InternalPlugin::~InternalPlugin()
{
    sharedData->deregisterInstance (this);

    presetSearcher.reset();
    presetScanner.reset();

    if (effectsHost != nullptr)
        changeGate.stopListeningTo (*effectsHost);
    askLoadSaveThreadToStop (3000);

    masterReference.clear();

    for (auto* broadcaster : std::initializer_list<juce::ChangeBroadcaster*> {&liveParam, &enabledParam, &recordLength, &recordSync,
                                                                              &webClient, &loadRequest, &saveRequest})
        changeGate.stopListeningTo (*broadcaster);
    metaTree.removeListener (this);
    stateTree.removeListener (this);
    audioThreadRequests.poll.cancel();

    if (isMaster)
        saveSettings();

    // Floating panels and windows point into the processor: they must not outlive it, whatever
    // deletes it (a host, a slot replacing its effect, a restore rebuilding the chain). Another
    // instance's panels stay open.
    // The factory's processors have closed them already, before their own parts went.
    closeWindowsOf (*this);

    clearMods();

    // Registered handles belong to the host's parameter list from registration on: the array lets
    // go of them so that each is deleted once, by the processor base.
    for (auto* hostParam : getParameters())
        if (auto* p = dynamic_cast<MidiParam*> (hostParam))
        {
            p->removeListener (this);
            params.removeObject (p, false);
        }
}

void closeWindowsOf (InternalPlugin& processor)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! (mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager()))
        return;
    Screen::closeAllOf (&processor);
    PluginWindow::closeCurrentlyOpenWindowsFor (&processor);
    ProcessorViews::clearViewsOf (&processor);
}

//==================================================================================================
void InternalPlugin::setAsMasterProcessor (bool shouldBeMaster)
{
    // From outside, on a whole processor: the role comes with publication.
    takeMasterRole (shouldBeMaster);
    publish();
}

void InternalPlugin::publish()
{
    if (published.exchange (true, std::memory_order_acq_rel))
        return;
    changeGate.openWithInnerOnes();
    if (isMaster)
        presetSearcher->startDeepRefresh();
}

namespace
{
/** The gates of processors made off the message thread and not yet opened, in the order they were made, with the
    thread that made each. */
struct WaitingGates
{
    std::mutex lock;
    std::vector<std::pair<juce::Thread::ThreadID, void*>> gates;
};

WaitingGates& waitingGates()
{
    static WaitingGates waiting;
    return waiting;
}
} // namespace

InternalPlugin::ChangeGate::~ChangeGate()
{
    auto& waiting = waitingGates();
    const std::lock_guard<std::mutex> sl (waiting.lock);
    auto& gates = waiting.gates;
    gates.erase (std::remove_if (gates.begin(), gates.end(), [this] (const auto& g) { return g.second == this; }), gates.end());
}

void InternalPlugin::ChangeGate::openWhenWhole()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        open();
        return;
    }
    auto& waiting = waitingGates();
    const std::lock_guard<std::mutex> sl (waiting.lock);
    waiting.gates.emplace_back (juce::Thread::getCurrentThreadId(), this);
}

void InternalPlugin::ChangeGate::openWithInnerOnes()
{
    auto& waiting = waitingGates();
    const std::lock_guard<std::mutex> sl (waiting.lock);
    auto& gates = waiting.gates;
    const auto own = std::find_if (gates.begin(), gates.end(), [this] (const auto& g) { return g.second == this; });
    if (own == gates.end())
    {
        open();
        return;
    }
    // The ones made inside this processor were made on the thread that made it, which may not be this one.
    const auto thread = own->first;
    // Under the list's lock: a gate leaves it only as its processor goes. Opening posts and calls nothing.
    for (auto g = own; g != gates.end(); ++g)
        if (g->first == thread)
            static_cast<ChangeGate*> (g->second)->open();
    gates.erase (std::remove_if (own, gates.end(), [thread] (const auto& g) { return g.first == thread; }), gates.end());
}

void InternalPlugin::ChangeGate::open()
{
    juce::Array<juce::ChangeBroadcaster*> again;
    {
        const juce::ScopedLock sl (lock);
        if (isOpen)
            return;
        isOpen = true;
        again.swapWith (held);
    }
    // The broadcasters are the processor's own or what it holds: all there as long as it is.
    for (auto* broadcaster : again)
        broadcaster->sendChangeMessage();
}

void InternalPlugin::ChangeGate::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    {
        const juce::ScopedLock sl (lock);
        if (! isOpen)
        {
            held.addIfNotAlreadyThere (source);
            return;
        }
    }
    owner.changeListenerCallback (source);
}

void InternalPlugin::takeMasterRole (bool shouldBeMaster)
{
    const bool wasMaster = isMaster;
    isMaster = shouldBeMaster;
    if (shouldBeMaster)
        sharedData->registerInstance (this);

    for (auto* p : params)
        p->acceptsModulation = true;

    if (isMaster && effectsHost == nullptr)
    {
        auto chain = std::make_unique<EffectsHost> (this, 4);
        chain->setName ("FXHost");
        chain->setDisplayName ("Effects Host");
        const juce::ScopedLock sl (getCallbackLock());
        effectsHost = std::move (chain);
    }

    // Hosts read the latency when they load the plug-in, before they prepare it.
    reportMasterLatency (*this);
    if (loadSettingsIfNeeded() && isPublished())
        sendChangeMessage();
    if (isMaster && ! wasMaster && isPublished())
        presetSearcher->startDeepRefresh();
}

void InternalPlugin::initParams()
{
    // The host's list holds the array's handles in array order: host parameter i is handle i.
    for (auto* p : params)
    {
        if (p->getParameterIndex() >= 0)
            continue;
        juce::AudioProcessor::addParameter (p);
        p->addListener (this);
    }

    const auto email = sharedData->getEmail();
    if (email != MySharedData::unregisteredEmail && ! refreshingUserData.exchange (true))
        refreshUserMeta (false);
}

EffectsHost* InternalPlugin::getEffectsHost()
{
    if (isMaster && effectsHost == nullptr)
    {
        auto chain = std::make_unique<EffectsHost> (this);
        const juce::ScopedLock sl (getCallbackLock());
        effectsHost = std::move (chain);
    }
    return effectsHost.get();
}

bool InternalPlugin::loadSettingsIfNeeded()
{
    if (! isMaster || settingsTree.getNumProperties() > 0)
        return false;
    settingsTree.setProperty ("loaded", 1, nullptr);
    loadSettings();
    return true;
}

void InternalPlugin::stopLoadThreads()
{
    askLoadSaveThreadToStop (3000);
}

void InternalPlugin::askLoadSaveThreadToStop (int timeoutMs)
{
    if (loadSaveThread == nullptr || ! loadSaveThread->isThreadRunning())
        return;
    // A job checks for the request between its steps; killing it could leave a lock held, so it
    // is given the time it needs.
    loadSaveThread->signalThreadShouldExit();
    if (! loadSaveThread->waitForThreadToExit (timeoutMs))
        loadSaveThread->waitForThreadToExit (-1);
}

void InternalPlugin::launchPresetScanner (int mode)
{
    if (presetScanner == nullptr)
        presetScanner = std::make_unique<Preset_Scanner> (this);
    stopThreadCooperatively (*presetScanner, 10000);
    presetScanner->mode = mode;
    presetScanner->startThread (juce::Thread::Priority::background);
}

//==================================================================================================
void InternalPlugin::setSetting (juce::String settingName, const juce::var& value)
{
    settingsTree.setProperty (settingName, value, nullptr);
}

void InternalPlugin::setDirty (bool)
{
    if (metaTree.isValid())
        sendChangeMessage();
}

void InternalPlugin::focus()
{
    if (sharedData->focusedInstance.get() == this)
        return;
    sharedData->setFocused (this);
    sendChangeMessage();
}

bool InternalPlugin::isFocused() const
{
    return sharedData->focusedInstance.get() == this;
}

void InternalPlugin::refreshUserMeta (bool synchronous)
{
    const auto email = sharedData->getEmail();
    if (email.isEmpty() || email == MySharedData::unregisteredEmail || sharedData->getUserData().hasProperty ("userId"))
        return;
    auto record = webClient.get_VM_UserInfo (email, synchronous);
    // A failed or asynchronous request gives an empty record: nothing to merge.
    if (synchronous && record.isValid())
        sharedData->update_VM_UserData (record);
}

juce::String InternalPlugin::getCurrentPresetName() const
{
    const auto name = metaTree.getProperty ("name").toString();
    return name.isNotEmpty() ? name : stateTree.getProperty ("loaded_preset").toString();
}

void InternalPlugin::showAutomation (MidiParam* param, int modulatorIndex)
{
    if (! ScreenAccess::canShow ("Window", "Mods"))
        return;
    const int index = juce::jmax (0, params.indexOf (param));
    auto* layout = new AutoModLayout (this, index);
    if (modulatorIndex != -1)
    {
        layout->focusedMod = modulatorIndex;
        layout->refreshUI();
    }
    // The overlay and the window own the panel from here on.
    new Screen (new SettingsWindow ("Mods", layout, 1.25f), nullptr, this);
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    return new AP_Editor (createNativeUI(), this);
}

juce::Component* InternalPlugin::createNativeUI()
{
    return new juce::Component (getName());
}

juce::Component* InternalPlugin::getDebugView()
{
    sharedData->debugUI = true;
    return nullptr;
}

namespace
{
/** The master whose play head a processor follows: itself when it is one or has none. */
const InternalPlugin& masterOf (const InternalPlugin& p) noexcept
{
    if (p.isMasterProcessor())
        return p;
    const auto* master = p.masterPlugin.get();
    return master != nullptr ? *master : p;
}
} // namespace

CustomPlayHead& InternalPlugin::getInstancePlayHead() noexcept
{
    return const_cast<CustomPlayHead&> (std::as_const (*this).getInstancePlayHead());
}

const CustomPlayHead& InternalPlugin::getInstancePlayHead() const noexcept
{
    if (isMaster)
        return instancePlayHead;
    // A processor inside an instance (an effect in a slot, a part of such an effect, the analyser, a voice's
    // filter) is handed its instance's play head by whoever holds it; one built inside a master knows it too.
    if (const auto* given = givenInstancePlayHead.load (std::memory_order_acquire))
        return *given;
    return masterOf (*this).instancePlayHead;
}

double InternalPlugin::getProcessingRate() const noexcept
{
    const int factor = isMaster ? juce::jmax (1, oversamplingFactor) : 1;
    const double rate = preparedHostRate.load (std::memory_order_acquire) * factor;
    if (rate > 0.0)
        return rate;
    // Two instances in one process may run at two rates: one not prepared yet takes its own instance's.
    if (const auto instanceRate = getInstancePlayHead().getProcessingRate(); instanceRate > 0.0)
        return instanceRate;
    const auto shared = sharedData->getSampleRate();
    return shared > 0.0 ? shared : 44100.0 * factor;
}

int InternalPlugin::getProcessingBlockSize() const noexcept
{
    const int factor = isMaster ? juce::jmax (1, oversamplingFactor) : 1;
    if (const int block = preparedHostBlock.load (std::memory_order_acquire); block > 0)
        return block * factor;
    if (const auto instanceBlock = getInstancePlayHead().getProcessingBlockSize(); instanceBlock > 0)
        return instanceBlock;
    const auto shared = sharedData->getBlockSize();
    return shared > 0 ? shared : 512 * factor;
}

int InternalPlugin::getMeasureLengthSamples() const
{
    return MySharedData::getMeasureLengthSamples (getInstancePlayHead(), getProcessingRate());
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    // A host's play head may live no longer than the block it was given for (JUCE's own player makes
    // one on the stack of each callback and takes it back with nullptr), so nullptr is taken too:
    // keeping the old pointer let anything that read it later read freed memory.
    if (newPlayHead != getPlayHead())
    {
        givenInstancePlayHead.store (dynamic_cast<CustomPlayHead*> (newPlayHead), std::memory_order_release);
        juce::AudioProcessor::setPlayHead (newPlayHead);

        // A master's own play head never changes. Anything else's modulators follow at once where the list
        // is free (this may run on an audio thread); otherwise the next modulation pass points them.
        if (isMaster)
            return;
        const juce::ScopedTryLock sl (modulators.getLock());
        if (sl.isLocked())
            for (auto* mod : modulators)
                if (mod != nullptr)
                    mod->followPlayHead (&getInstancePlayHead());
    }
}

bool InternalPlugin::rendersOffline() const noexcept
{
    if (isNonRealtime())
        return true;
    auto* master = masterPlugin.get();
    return master != nullptr && master != this && master->isNonRealtime();
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && ! in.isDisabled() && in.size() <= 2;
}

const juce::String InternalPlugin::getParameterName (int index)
{
    auto* p = juce::isPositiveAndBelow (index, params.size()) ? params[index] : nullptr;
    if (p == nullptr)
        return {};
    auto name = p->getName (10);
    if (effectsHost != nullptr)
        for (int slot = 0; slot < 4; ++slot)
            if (effectsHost->getSlotPluginName (slot).isNotEmpty() && effectsHost->slotOwnsParameter (slot, p))
                name = "(" + effectsHost->getSlotPluginName (slot) + ") " + name;
    return name;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.descriptiveName = getName();
    d.fileOrIdentifier = getName();
    d.uniqueId = pluginType;
    d.lastFileModTime = juce::Time (0);
    d.pluginFormatName = "custom";
    d.manufacturerName = "Zidudov Ezadudar";
    d.category = "Native";
    d.version = "9.0.9";
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
    d.isInstrument = getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;
}

bool InternalPlugin::loadEffect (std::unique_ptr<juce::PluginDescription> description)
{
    if (auto* chain = getEffectsHost())
        chain->loadEffect (std::move (description));
    return true;
}

bool InternalPlugin::isLoading()
{
    // The chain is created before the first block (prepareToPlay, setAsMasterProcessor): this runs
    // on the audio thread and must not build one.
    return isRestoringItself() || (effectsHost != nullptr && effectsHost->isLoading());
}

bool InternalPlugin::isRestoringItself()
{
    if (restoringNow.load())
        return true;
    if (loadSaveThread != nullptr && loadSaveThread->isThreadRunning())
    {
        const int m = loadSaveThread->mode.load();
        if (m == restoreMode)
            return true;
    }
    return false;
}

bool InternalPlugin::isSaving()
{
    // Only while a save job runs: a thread that has ended its job, or was started for none, saves nothing.
    return loadSaveThread != nullptr && loadSaveThread->isThreadRunning() && loadSaveThread->mode.load() == savePresetMode;
}
