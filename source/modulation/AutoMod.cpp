#include "modulation/AutoMod.h"

#include "modulation_ui/BlankModUI.h"
#include "shared/MessageThreadDeletion.h"
#include "ui/Style.h"

namespace
{
/** Counts modulators made in this process; each new one turns its hue a tenth further. */
std::atomic<int> modulatorsMade{0};

constexpr int modulatorColourId = 10020;

juce::Path makeRangeIcon (bool bipolar)
{
    juce::Path p;
    auto line = [&p] (float x1, float y1, float x2, float y2)
    {
        p.startNewSubPath (x1, y1);
        p.lineTo (x2, y2);
    };

    if (bipolar)
    {
        line (0, 0, 0, 20);
        line (0, 10, 16, 10);
        line (7, 3, 13, 3);
        line (10, 0, 10, 6);
        line (6, 16, 14, 16);
    }
    else
    {
        p.startNewSubPath (0, 0);
        p.lineTo (0, 20);
        p.lineTo (16, 20);
        line (6, 8, 14, 8);
        line (10, 4, 10, 12);
    }
    return p;
}

/** The process's style sheet. */
const StyleSheet* styleSheet()
{
    return &StyleSheet::getShared();
}

void makeSwitch (MidiParam& p)
{
    p.setMaxRange (0.0f, 1.0f);
    p.setRange (0.0f, 1.0f);
    p.getParam()->integerSteps = true;
}
} // namespace

//==============================================================================
AutoMod::ModState::ModState()
{
    // Only the output gets its room: nothing in the processing fills inputSamples (a caller that does so fills it
    // itself, off the audio thread). An instance holds a state per voice and modulator, about 150: an unused room
    // in each cost a page of fresh memory per state whenever an instance was made.
    output.ensureStorageAllocated (room);
}

void AutoMod::ModState::reserve (int maxBlockSize)
{
    if (maxBlockSize <= room)
        return;

    room = maxBlockSize;
    output.ensureStorageAllocated (room);
}

int AutoMod::ModState::prepareOutput() noexcept
{
    const int wanted = juce::jmin (juce::jmax (0, numSamples), room);

    if (output.size() < wanted)
        output.resize (wanted); // within the reserved room: no allocation

    return wanted;
}

float AutoMod::ModState::getLastValue() const noexcept
{
    return output.isEmpty() ? 0.0f : output.getUnchecked (output.size() - 1);
}

void AutoMod::ModState::fillSteady (float v, int count) noexcept
{
    count = juce::jmin (count, output.size());
    if (count <= 0)
        return;
    float* out = output.getRawDataPointer();
    if (lastValueOnly || steadyAccepted)
    {
        out[count - 1] = v;
        steady = true;
        return;
    }
    juce::FloatVectorOperations::fill (out, v, count);
}

void AutoMod::ModState::setLastValue (float v) noexcept
{
    if (output.isEmpty())
        output.add (v); // the room is reserved, so this never allocates
    else
        output.setUnchecked (output.size() - 1, v);
}

//==============================================================================
AutoMod::CurrentState& AutoMod::CurrentState::operator= (ModState::Ptr s)
{
    owner.retainAndPublish (std::move (s));
    return *this;
}

//==============================================================================
AutoMod::AutoMod()
    : syncParam ("Sync", juce::NormalisableRange<float> (0.0f, 1.0f))
    , rangeParam ("Range", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    valueQueue.setTotalSize (valueQueueSize);
    history.insertMultiple (0, 0.0f, historyLength);

    const int made = ++modulatorsMade;
    auto& lf = StyleSheet::getShared();
    colour = lf.findColour (modulatorColourId)
                 .withSaturation (0.9f)
                 .withAlpha (1.0f)
                 .withBrightness (0.9f)
                 .withRotatedHue ((float) ((double) made * 0.1));

    makeSwitch (syncParam);
    {
        const auto* sheet = styleSheet();
        const auto syncIcon = sheet != nullptr ? sheet->syncIcon.getPath() : juce::Path();
        syncParam.getParam()->setIconPath (syncIcon);
        syncParam.getParam()->setOnIconPath (syncIcon);
        syncParam.getParam()->setColor (juce::Colours::gold, false);
    }

    makeSwitch (rangeParam);
    // The icons are the same for every modulator: drawn once for the process.
    static const juce::Path unipolarIcon = makeRangeIcon (false), bipolarIcon = makeRangeIcon (true);
    rangeParam.getParam()->setIconPath (unipolarIcon);
    rangeParam.getParam()->setOnIconPath (bipolarIcon);
    rangeParam.getParam()->setColor (juce::Colours::white, true);
    rangeParam.setDefaultValue (1.0f, true);
    rangeParam.setValue (1.0f);
}

AutoMod::~AutoMod()
{
    masterReference.clear();
}

void juce::ContainerDeletePolicy<AutoMod>::destroy (AutoMod* modulator)
{
    deleteOnMessageThread (modulator);
}

namespace
{
/** States whose last reference went where memory must not be freed, waiting for the message thread. */
std::array<std::atomic<AutoMod::ModState*>, 256> pendingStates{};
/** The poller the reaper is polled by, while there is a reaper: a state left for it wakes it. */
std::atomic<MessageThreadPoller*> reaperPoller{nullptr};
} // namespace

void AutoMod::releaseLater (ModState* state) noexcept
{
    if (state == nullptr)
        return;
    for (auto& slot : pendingStates)
    {
        ModState* expected = nullptr;
        if (slot.compare_exchange_strong (expected, state, std::memory_order_release, std::memory_order_relaxed))
        {
            if (auto* poller = reaperPoller.load())
                poller->wake();
            return;
        }
    }
    // Every slot taken: better freed here than kept for ever.
    delete state;
}

int AutoMod::releasePendingStates()
{
    int freed = 0;
    for (auto& slot : pendingStates)
        if (auto* state = slot.exchange (nullptr, std::memory_order_acquire))
        {
            delete state;
            ++freed;
        }
    return freed;
}

/** Frees the states left behind on the message thread, woken when one is left: at rest it costs the
    message thread nothing. Without a message loop the states wait for the last modulator to go. */
class AutoMod::StateReaper : private MessageThreadPoller::Client
{
public:
    StateReaper()
    {
        poller->add (this);
        reaperPoller.store (&poller.get());
        poller->wake(); // what was left before there was a reaper
    }
    ~StateReaper() override
    {
        reaperPoller.store (nullptr);
        poller->remove (this);
        releasePendingStates();
    }

private:
    void pollFromMessageThread() override { releasePendingStates(); }
    bool isPolledOnlyWhenWoken() const override { return true; }

    juce::SharedResourcePointer<MessageThreadPoller> poller;
};

void AutoMod::processAutomation (AutoMod::ModState*) {}

void AutoMod::loadScene (juce::ValueTree) {}

void AutoMod::saveScene (juce::ValueTree) {}

juce::Component* AutoMod::getEditor()
{
    return new BlankModUI (Ptr (this));
}

void AutoMod::setUpParam (MidiParam& p, const ParamSetup& setup)
{
    p.setName (setup.displayName);
    p.setUnits (setup.units);
    p.setRange (setup.start, setup.end);
    p.setSkewFactor (setup.skew);
    p.setDefaultValue (setup.defaultNormalised, true);
    if (setup.initialIsNormalised)
        p.setValue (setup.initial);
    else
        p.setParamValue (setup.initial);
}

float AutoMod::readFiniteProperty (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    if (!tree.hasProperty (key))
        return fallback;
    const float v = (float) tree.getProperty (key);
    return std::isfinite (v) ? v : fallback;
}

void AutoMod::setType (MOD_TYPE t)
{
    if (t == type)
        return;

    type = t;
    changed = true;
}

void AutoMod::addState (juce::ReferenceCountedObjectPtr<AutoMod::ModState> s)
{
    if (s == nullptr)
        return;

    const juce::ScopedLock sl (stateLock);
    states.addIfNotAlreadyThere (s);
}

void AutoMod::removeState (juce::ReferenceCountedObjectPtr<AutoMod::ModState> s)
{
    if (s == nullptr)
        return;

    const juce::ScopedLock sl (stateLock);
    const int index = states.indexOf (s);
    if (index < 0)
        return;

    // Take the state out of the published pointer before the list lets go of it.
    if (currentState.get() == s.get())
        currentState.current.store (retainedStates.isEmpty() ? nullptr : retainedStates.getLast().get(),
                                    std::memory_order_release);

    states.remove (index);
}

int AutoMod::getNumActiveStates() const
{
    const juce::ScopedLock sl (stateLock);
    return states.size();
}

juce::ReferenceCountedObjectPtr<AutoMod::ModState> AutoMod::getActiveState (int i) const
{
    const juce::ScopedLock sl (stateLock);
    return states[i];
}

juce::ReferenceCountedObjectPtr<AutoMod::ModState> AutoMod::getCurrentState() const
{
    const juce::ScopedLock sl (stateLock);
    return ModState::Ptr (currentState.get());
}

void AutoMod::publishCurrentLocked (ModState* s) noexcept
{
    if (s == nullptr || currentState.get() == s)
        return;

    // Only a registered state may be published: the list keeps it alive until removeState() takes it
    // back out of the pointer, so an editor never reads a freed state.
    for (auto& registered : states)
        if (registered.get() == s)
        {
            currentState.current.store (s, std::memory_order_release);
            return;
        }
}

void AutoMod::updateQueue (AutoMod::ModState* s)
{
    // Only the displayed state feeds the editors: every other voice's state leaves here without the lock.
    if (s == nullptr || !s->displayed)
        return;

    const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (stateLock);
    if (!tryLock.isLocked() || states.isEmpty())
        return;

    publishCurrentLocked (s);

    const float last = s->getLastValue();
    valueQueue.writeTo (&last, 1); // drops the value when the queue is full
}

void AutoMod::takeWaitingValues()
{
    if (valueQueue.getNumReady() >= 3)
    {
        const int moved = valueQueue.readToArray (&history, historyIndex);
        historyIndex = (historyIndex + moved) % history.size();
    }
}

void AutoMod::appendLatestData (std::vector<float>& out)
{
    takeWaitingValues();
    out.insert (out.end(), history.begin() + historyIndex, history.end());
    out.insert (out.end(), history.begin(), history.begin() + historyIndex);
}

juce::Array<float> AutoMod::getLatestData()
{
    takeWaitingValues();

    juce::Array<float> result;
    result.ensureStorageAllocated (history.size());
    for (int i = historyIndex; i < history.size(); ++i)
        result.add (history.getUnchecked (i));
    for (int i = 0; i < historyIndex; ++i)
        result.add (history.getUnchecked (i));
    return result;
}

juce::Path AutoMod::getIcon() const
{
    const auto* sheet = styleSheet();
    return sheet != nullptr ? sheet->getModIcon ((int) type) : juce::Path();
}

const juce::String& AutoMod::getTypeLabel (int t)
{
    static const juce::String lfo ("LFO"), env ("ENV"), adsr ("ADSR"), seq ("SEQ"), meta ("META"), curve ("CURVE"),
        midi ("MIDI"), none;
    switch (t)
    {
        case LFO:
            return lfo;
        case ENV_FOLLOWER:
            return env;
        case ADSR:
            return adsr;
        case SEQUENCER:
            return seq;
        case META:
            return meta;
        case CURVE:
            return curve;
        case MIDI:
            return midi;
        default:
            return none;
    }
}

double AutoMod::getInstanceSampleRate() const noexcept
{
    if (const auto* playHead = followedPlayHead.load (std::memory_order_acquire))
        if (const auto rate = playHead->getProcessingRate(); rate > 0.0)
            return rate;
    return sharedData->getSampleRate();
}

double AutoMod::getSharedTempo() const noexcept
{
    const auto bpm = getPlayPosition().getBpm();
    return (bpm.hasValue() && *bpm != 0.0) ? *bpm : 120.0;
}

juce::AudioPlayHead::PositionInfo AutoMod::getPlayPosition() const noexcept
{
    if (const auto* playHead = getFollowedPlayHead())
        return *playHead->getPosition();
    juce::AudioPlayHead::PositionInfo standing;
    standing.setTimeSignature (juce::AudioPlayHead::TimeSignature{4, 4});
    standing.setPpqPosition (0.0);
    standing.setPpqPositionOfLastBarStart (0.0);
    standing.setBpm (120.0);
    standing.setIsPlaying (true);
    return standing;
}

int AutoMod::getBeatsPerMeasure() const noexcept
{
    const auto* playHead = getFollowedPlayHead();
    return playHead != nullptr ? playHead->getBeatsPerMeasure() : 4;
}

double AutoMod::getSecondsPerMeasure() const noexcept
{
    const int beats = getBeatsPerMeasure();
    const double secondsPerMeasureAtOneBpm = beats == 0 ? 240.0 : 60.0 * beats;
    return secondsPerMeasureAtOneBpm / getSharedTempo();
}

void AutoMod::makeOwnCurrentState()
{
    retainAndPublish (new ModState());
}

void AutoMod::retainAndPublish (ModState::Ptr s)
{
    const juce::ScopedLock sl (stateLock);

    if (s != nullptr)
        retainedStates.addIfNotAlreadyThere (s);

    currentState.current.store (s.get(), std::memory_order_release);
}
