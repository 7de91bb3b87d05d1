#include "shared/ParameterReferencer.h"

#include <algorithm>
#include <cmath>
#include <vector>

std::atomic<bool> DawSupportsSyncAutomation{true};

namespace
{
/** The keys of a handle's saved scene, made once: a key made from its text looks the text up in the
    process's string pool under a lock, and a host's save writes a dozen keys for each of some
    hundred and fifty handles (the first thing a host asks of every new instance is its state). */
struct SceneKeys
{
    const juce::Identifier range[3][2] = {{"UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max"},
                                          {"Beat_Prop_CurrentRange_min", "Beat_Prop_CurrentRange_max"},
                                          {"Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max"}};
    const juce::Identifier units{"units"}, qIndex{"QIndex"}, pitchQIndex{"pitch_QIndex"}, pitchQKey{"pitch_QKey"},
        value{"value"}, valueAsPlayed{"value_as_played"},
        automator{"Automator"}, modScalars{"mod_scalars"}, invalid{"invalid"};
};

/** The property sets in the order of SceneKeys::range. */
constexpr QuantizeType setsInSceneOrder[3] = {UnQ, Beat, Pitch};

const SceneKeys& sceneKeys()
{
    static const SceneKeys keys;
    return keys;
}

/** The name of a handle's child in a scene or in the settings: its identifier, or "invalid" when it has none. */
const juce::Identifier& sceneChildName (const MidiParam& p)
{
    return p.getId().isValid() ? p.getId() : sceneKeys().invalid;
}

constexpr int savedModSlots = 8;

/** Keeps the value objects that handles have let go of alive for a while. The audio thread reads a
    handle's value object through the handle without a lock (a host's automation, the modulation
    pass), so a handle re-linked on the message thread may still be read through its old value
    object for the rest of a block; freed at once, that read would land in freed memory. Two seconds
    is far longer than any block. The timer runs only while something waits to be let go. */
class RetiredValueObjects : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    static void retire (juce::ReferenceCountedObjectPtr<ParameterValueObject> object)
    {
        if (object == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return; // no message loop, so no audio callback of ours either: it goes now

        static juce::CriticalSection creation;
        RetiredValueObjects* self;
        {
            const juce::ScopedLock sl (creation);
            if (instance == nullptr)
                instance = new RetiredValueObjects();
            self = instance;
        }
        const juce::ScopedLock sl (self->lock);
        self->waiting.push_back ({std::move (object), juce::Time::getMillisecondCounter()});
        if (!self->isTimerRunning())
            self->startTimer ((int) graceMs);
    }

    static int numWaiting()
    {
        auto* self = instance;
        if (self == nullptr)
            return 0;
        const juce::ScopedLock sl (self->lock);
        return (int) self->waiting.size();
    }

    ~RetiredValueObjects() override
    {
        stopTimer();
        instance = nullptr;
    }

private:
    static constexpr juce::uint32 graceMs = 2000;

    void timerCallback() override
    {
        std::vector<juce::ReferenceCountedObjectPtr<ParameterValueObject>> expired;
        {
            const juce::ScopedLock sl (lock);
            const auto now = juce::Time::getMillisecondCounter();
            auto firstKept = std::find_if (waiting.begin(), waiting.end(),
                                           [now] (const Waiting& w) { return now - w.since < graceMs; });
            for (auto it = waiting.begin(); it != firstKept; ++it)
                expired.push_back (std::move (it->object));
            waiting.erase (waiting.begin(), firstKept);
            // One tick when the oldest left is due, not a steady clock.
            if (waiting.empty())
                stopTimer();
            else
                startTimer ((int) (graceMs - juce::jmin (graceMs, now - waiting.front().since)) + 1);
        }
        // Released outside the lock: a value object's destructor may retire nothing, but it may
        // take other locks of its own.
        expired.clear();
    }

    struct Waiting
    {
        juce::ReferenceCountedObjectPtr<ParameterValueObject> object;
        juce::uint32 since;
    };

    static inline RetiredValueObjects* instance = nullptr;
    juce::CriticalSection lock;
    std::vector<Waiting> waiting;
};
} // namespace

//==============================================================================================
MidiParam::MidiParam (juce::String paramName, juce::NormalisableRange<float> range)
    : juce::RangedAudioParameter (juce::ParameterID (paramName, versionHint), paramName)
    , param (new ParameterValueObject())
{
    param->setQProps (UnQ, range, 0, true);
    setId (paramName);
    if (name.isEmpty())
        setName (paramName); // a name without identifier characters is still shown
    attachTo (param.get());
}

MidiParam::MidiParam (juce::String paramName, juce::ReferenceCountedObjectPtr<ParameterValueObject> p)
    : juce::RangedAudioParameter (juce::ParameterID (paramName, versionHint), paramName)
    , param (p != nullptr ? p : new ParameterValueObject())
{
    if (paramName.isNotEmpty())
        setId (paramName);
    attachTo (param.get());
}

MidiParam::MidiParam (juce::String paramName, MidiParam& other)
    : juce::RangedAudioParameter (
          juce::ParameterID (paramName.isNotEmpty() ? paramName : other.getSceneId(), versionHint), paramName)
{
    if (paramName.isNotEmpty())
        setId (paramName);
    else
        setId (other.id.isValid() ? other.id.toString() : juce::String ("invalid"));
    saveMode = other.saveMode;
    linkToParam (&other, true, true);
    if (param == nullptr)
        attachTo (new ParameterValueObject());
}

MidiParam::~MidiParam()
{
    // First off the value object (which waits for a notification of it in progress), so that
    // nothing can post anything for this handle after the pending posts are cancelled.
    stopPolling();
    detach();
    notifier.cancelPendingUpdate();
    stopTimer();
}

void MidiParam::attachTo (ParameterValueObject* p)
{
    param = p;
    heldValue.store (p, std::memory_order_release);
    if (param != nullptr)
        param->add_PVO_Listener (this); // also relays its gestureValue and enabledValue
}

void MidiParam::detach()
{
    if (param != nullptr)
        param->remove_PVO_Listener (this);
}

//==============================================================================================
void MidiParam::updateValue (float normalised, bool notify, double time)
{
    runPipeline (normalised, notify, false, time);
}

/** The position 0..1 of a plain value within r, chosen among its float neighbours so that it maps back to exactly
    that value where one does. Any thread: r is one published mapping's. */
static float exactPositionIn (const juce::NormalisableRange<float>& r, float plain) noexcept
{
    // A skewed range maps to 0..1 and back with rounding, which can land one float step off.
    const auto from = [&r] (float n) { return r.snapToLegalValue (r.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, n))); };
    const auto n = r.convertTo0to1 (r.snapToLegalValue (plain));
    if (from (n) == plain)
        return n;
    auto below = n, above = n;
    for (int step = 0; step < 8; ++step)
    {
        below = std::nextafter (below, 0.0f);
        above = std::nextafter (above, 1.0f);
        if (from (above) == plain)
            return above;
        if (from (below) == plain)
            return below;
    }
    return n;
}

void MidiParam::runPipeline (float x, bool notify, bool deferNotify, double time)
{
    if (param == nullptr || !std::isfinite (x))
        return;

    lastUpdateTime.store (juce::Time::getMillisecondCounter());
    lastUpdateInput.store (x);

    const auto v = inverted ? 1.0f - x : x;
    // From one published mapping: a host's automation runs this on the audio thread while a restore on the host's
    // thread may be changing the ranges and the quantisation. The stored position must map back to exactly the
    // quantised value, or each pass through the pipeline (a restore, a range change) would move it by a float step.
    const auto n = param->readMapping (
        [v] (const ParameterValueObject::Mapping& map)
        {
            const auto& r = map.widest;
            return exactPositionIn (r, map.quantize (r.snapToLegalValue (r.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v)))));
        });
    const auto old = getValue();
    param->normalisedValue.store (n);
    param->positionValue.store (getValueOfPosition (n));

    const auto m = getModulatedValueFor (n);
    if (m == param->getValue())
        return;

    param->setValue (m, notify && !deferNotify);

    // This may run on the audio thread (a host's automation, a learned message, an effect correcting
    // its own value): the point is handed over without a lock and joins the recording on the message thread.
    // When too many points wait, this one is dropped (and counted): the value above stands either way.
    if (param->isRecording.load (std::memory_order_relaxed))
        param->handOverRealTimePoint (m, time);

    if (onValueChange)
        onValueChange();

    if (!notify)
        return;

    if (deferNotify)
    {
        // Only a learned message defers, and a learner that holds one is polled when woken: no post from here.
        pendingFlags.fetch_or (pendingMidiChange | (old != n ? pendingHostValue : 0));
        wakeMessageThread();
        return;
    }

    if (old != n)
        notifyHost();
    sendChangeMessage();
}

float MidiParam::getModulatedValueFor (float normalised) const noexcept
{
    return getValueOfPosition (normalised + getParam()->modValue.load());
}

float MidiParam::getValueOfPosition (float normalised) const noexcept
{
    // Any thread, the audio thread's blocks included: from the value's published mapping, never from the ranges a
    // restore or an editor may be changing on another thread at the same moment.
    const auto* value = getParam();
    const bool wholeSteps = value->integerSteps.load (std::memory_order_relaxed);
    return value->readMapping ([normalised, wholeSteps] (const ParameterValueObject::Mapping& map)
                               { return map.valueOf (normalised, wholeSteps); });
}

void MidiParam::notifyHost()
{
    // A value set before the parameter joins a processor (in its owner's constructor, or a voice's filter built on
    // a restoring host's thread) has no host to tell; its message would reach the message thread while this
    // thread still adds the parameter to its processor. The index is written by the thread that sets it here.
    if (! hasHostIndex())
        return;
    pendingFlags.fetch_or (pendingHostValue);
    notifier.triggerAsyncUpdate();
}

void MidiParam::deliverAudioThreadChanges()
{
    if (pendingFlags.load() != 0)
        deliverPendingNotifications();
}

void MidiParam::deliverPendingNotifications()
{
    const auto flags = pendingFlags.exchange (0);

    if ((flags & pendingMidiChange) != 0)
    {
        // What a learned MIDI message changed on the audio thread reaches the host as one gesture,
        // the linked handles and listeners through the value object, and the widgets by change message.
        startGesture();
        if ((flags & pendingHostValue) != 0)
            sendValueChangedMessageToListeners (getValue());
        endGesture();

        if (param != nullptr)
        {
            deliveringMidiChange = true;
            param->sendMessage (true);
            deliveringMidiChange = false;
        }
        sendChangeMessage();
    }
    else if ((flags & pendingHostValue) != 0)
        sendValueChangedMessageToListeners (getValue());
}

void MidiParam::setParamValue (float plain)
{
    updateValue (plainToInput (plain), true, 0.0);
}

float MidiParam::plainToInput (float plain) const
{
    const auto n = exactNormalised (plain);
    return inverted ? 1.0f - n : n;
}

float MidiParam::exactNormalised (float plain) const
{
    if (param == nullptr)
        return exactPositionIn ({0.0f, 1.0f}, plain);
    return param->readMapping ([plain] (const ParameterValueObject::Mapping& map) { return exactPositionIn (map.widest, plain); });
}

float MidiParam::getParamValue() const
{
    const auto* value = getParam();
    return value != nullptr ? value->getValue() : 0.0f;
}

float MidiParam::getParamValueProp() const
{
    // Effects read this on the audio thread: from the published mapping, never the ranges a restore is changing.
    if (param == nullptr)
        return 0.0f;
    const auto plain = param->getValue();
    return param->readMapping ([plain] (const ParameterValueObject::Mapping& map)
                               { return map.widest.convertTo0to1 (map.widest.snapToLegalValue (plain)); });
}

float MidiParam::quantizeValue (float v) const
{
    return param != nullptr ? param->quantizeValue (v) : v;
}

//==============================================================================================
void MidiParam::onMidiMatched (float value, double time)
{
    if (!std::isfinite (value))
        return;

    if (value == 0.0f)
    {
        if (buttonMode == 1 || (buttonMode == 2 && isCurrentlyHeld()))
            return;
    }
    else if (buttonMode == 1)
        value = (param == nullptr || param->getValue() < 0.5f) ? 1.0f : 0.0f;

    // Called on the audio thread: store the value now, tell everybody later on the message thread.
    runPipeline (value, true, true, time);
}

int MidiParam::getMidiValue()
{
    return (int) (getValue() * 127.0f);
}

//==============================================================================================
const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    static const juce::NormalisableRange<float> unitRange{0.0f, 1.0f};
    return param != nullptr ? param->getMaxRange() : unitRange;
}

const juce::NormalisableRange<float>& MidiParam::getMaxRange() const
{
    return param->getMaxRange();
}

const juce::NormalisableRange<float>& MidiParam::getCurrentRange() const
{
    return param->getCurrentRange();
}

void MidiParam::setMaxRange (float start, float end)
{
    if (param != nullptr && std::isfinite (start) && std::isfinite (end) && start < end)
    {
        param->setMaxRange (start, end);
        resyncPosition();
    }
}

void MidiParam::resyncPosition()
{
    // The plain value is what the sound uses: it stays (inside the range) and the position the host
    // sees and the state saves follows it, whatever order range, skew and value were set in.
    if (param == nullptr)
        return;
    // The user's value, not the one played: in a chain slot the played one carries this block's sweep, which
    // would otherwise become the position (and the value saved) at any change of range, skew or quantisation.
    const auto plain = param->positionValue.load();
    if (!std::isfinite (plain))
        return;
    // A position that still gives this value stays where the host or a restore put it. It may lie past the
    // end of a narrowed range, which the value keeps to: moved onto that end, the position would save another
    // value than the one restored, and a project would not come back as it was saved.
    if (getValueOfPosition (param->normalisedValue.load()) == plain)
        return;
    const auto& r = getNormalisableRange();
    const auto kept = juce::jlimit (juce::jmin (r.start, r.end), juce::jmax (r.start, r.end), plain);
    // Through the value pipeline, as a restore sets it: position, value and saved value then agree
    // (the value moves at most a float step), however the processor got there.
    updateValue (plainToInput (kept), false, 0.0);
}

void MidiParam::setRange (float start, float end)
{
    if (param == nullptr || !std::isfinite (start) || !std::isfinite (end) || !(start < end))
        return;

    const auto& current = param->getCurrentRange();
    if (current.start == start && current.end == end)
        return;

    const auto& maxRange = param->getMaxRange();
    if (maxRange.start == 0.0f && maxRange.end == 1.0f)
        param->setMaxRange (start, end);
    if (start < maxRange.start || end > maxRange.end)
        param->setMaxRange (start, end);

    param->setRange (start, end);
    updateValue (plainToInput (juce::jlimit (start, end, param->positionValue.load())), true, 0.0);
    sendChangeMessage();
}

void MidiParam::setSkewFactor (double s)
{
    if (param != nullptr && std::isfinite (s) && s > 0.0)
    {
        param->setSkewFactor (s);
        resyncPosition();
    }
}

void MidiParam::setSkewFactorFromMidPoint (double mid)
{
    if (param == nullptr)
        return;
    if (param->setSkewFromMidPoint (mid))
        resyncPosition();
}

float MidiParam::getSkewedValue (float p) const
{
    const auto s = getNormalisableRange().skew;
    if (s == 1.0f)
        return p;
    if (p == 0.0f)
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, std::pow (p, 1.0f / s));
}

float MidiParam::getUnskewedValue (float x) const
{
    x = juce::jlimit (0.0f, 1.0f, x);
    const auto s = getNormalisableRange().skew;
    if (s == 1.0f || x == 0.0f)
        return x;
    const auto r = juce::jlimit (0.0f, 1.0f, std::pow (x, s));
    return std::isnan (r) ? 0.0f : r;
}

void MidiParam::setDefaultValue (float v, bool isNormalised)
{
    if (param != nullptr)
        param->setDefaultValue (v, isNormalised);
}

float MidiParam::getDefaultProportion() const
{
    return param != nullptr ? param->getDefaultValue() : 0.0f;
}

float MidiParam::getDefaultValue() const
{
    if (param == nullptr)
        return 0.0f;
    const auto& r = getNormalisableRange();
    const auto plain = r.start + juce::jlimit (0.0f, 1.0f, param->getDefaultValue()) * (r.end - r.start);
    const auto n = juce::jlimit (0.0f, 1.0f, r.convertTo0to1 (plain));
    return inverted ? 1.0f - n : n;
}

juce::String MidiParam::getUnits() const
{
    return param != nullptr ? param->currentUnits : juce::String();
}

void MidiParam::setUnits (juce::String u)
{
    if (param == nullptr || u == param->currentUnits || (u == "meas" && !param->getQProps (Beat).available))
        return;
    param->setCurrentUnits (u);
}

bool MidiParam::isQuantizing() const
{
    return param != nullptr && param->isQuantizing();
}

void MidiParam::setBeatQuant (int b)
{
    if (param != nullptr)
    {
        param->setBeatQuant (b);
        resyncPosition(); // another quantise set is another range
    }
}

void MidiParam::setPitchQuant (int s)
{
    if (param != nullptr)
    {
        param->setPitchQuant (s);
        resyncPosition();
    }
}

void MidiParam::setQKey (int key)
{
    if (param != nullptr)
    {
        param->setQKey (key);
        // A pitch-quantised value moves onto the scale of its new key now, as a restore would put it.
        resyncPosition();
    }
}

void MidiParam::setQProps (QuantizeType t, juce::NormalisableRange<float> r, int key, bool keySelectable)
{
    if (param != nullptr)
    {
        param->setQProps (t, r, key, keySelectable);
        resyncPosition();
    }
}

//==============================================================================================
void MidiParam::startGesture()
{
    if (param == nullptr || (bool) param->gestureValue.getValue())
        return;
    if (DawSupportsSyncAutomation.load() && hasHostIndex())
        beginChangeGesture();
    param->gestureValue = true;
}

void MidiParam::endGesture()
{
    if (param == nullptr || !(bool) param->gestureValue.getValue())
        return;
    if (DawSupportsSyncAutomation.load() && hasHostIndex())
        endChangeGesture();
    param->gestureValue = false;
}

bool MidiParam::isGesturing() const
{
    return param != nullptr && (bool) param->gestureValue.getValue();
}

bool MidiParam::isEnabled() const
{
    return param != nullptr && ((bool) param->enabledValue.getValue() || (bool) param->gestureValue.getValue());
}

void MidiParam::setEnabled (bool e)
{
    if (param == nullptr || (bool) param->enabledValue.getValue() == e)
        return;
    param->enabledValue = e;
    sendChangeMessage();
}

void MidiParam::PVO_StateChanged (ParameterValueObject& p, const ParameterValueObject::StateFlag& v)
{
    if (param == nullptr || &p != param.get())
        return;

    if (v.refersToSameSourceAs (param->gestureValue))
    {
        if (!hasHostIndex() || DawSupportsSyncAutomation.load())
            return;

        juce::WeakReference<MidiParam> weakThis (this);
        juce::MessageManager::callAsync (
            [weakThis]
            {
                auto* self = weakThis.get();
                if (self == nullptr || self->param == nullptr)
                    return;
                if ((bool) self->param->gestureValue.getValue())
                    self->beginChangeGesture();
                else
                    self->startTimer (10);
            });
    }
    else if (v.refersToSameSourceAs (param->enabledValue))
        sendChangeMessage();
}

void MidiParam::timerCallback()
{
    if (juce::Time::getMillisecondCounter() - lastUpdateTime.load() >= 100)
    {
        endChangeGesture();
        stopTimer();
    }
}

//==============================================================================================
void MidiParam::setModValue (float m)
{
    if (param != nullptr && m != 0.0f && acceptsModulation.load())
        param->modValue.store (param->modValue.load (std::memory_order_relaxed) + m, std::memory_order_relaxed);
}

float MidiParam::getModValue() const
{
    return param != nullptr ? param->modValue.load() : 0.0f;
}

float MidiParam::getVisualModValue() const
{
    return param != nullptr ? param->visualModValue.load() : 0.0f;
}

bool MidiParam::isAutomating() const
{
    return param != nullptr && param->getModScalarSum() != 0.0f;
}

//==============================================================================================
int MidiParam::getNumValueObjectsAwaitingRelease()
{
    return RetiredValueObjects::numWaiting();
}

namespace
{
std::atomic<uint32_t>& linkGeneration() noexcept
{
    static std::atomic<uint32_t> generation{0};
    return generation;
}
} // namespace

uint32_t MidiParam::getLinkGeneration() noexcept
{
    return linkGeneration().load (std::memory_order_acquire);
}

void MidiParam::setParam (ParameterValueObject* p, bool)
{
    if (p == nullptr)
        p = new ParameterValueObject();

    juce::ReferenceCountedObjectPtr<ParameterValueObject> keep (p);
    auto previous = param;
    const auto before = getValue();
    detach();
    attachTo (p);
    linkGeneration().fetch_add (1, std::memory_order_release);
    if (previous != param)
        RetiredValueObjects::retire (std::move (previous));
    // A host parameter that now reads another value object has changed for the host as well: left
    // untold, the host keeps the old value and may later send it back as if it were an edit.
    if (hasHostIndex() && getValue() != before)
        notifyHost();
    sendChangeMessage();
}

void MidiParam::linkToParam (MidiParam* other, bool takeName, bool copyRanges)
{
    if (other == this)
        return;

    if (other != nullptr)
    {
        displayPrefix = other->displayPrefix;
        if (takeName)
            MidiLearner::name = other->MidiLearner::name;
        setParam (other->param.get(), copyRanges);
    }
    else
    {
        setParam (new ParameterValueObject(), true);
        MidiLearner::name = juce::String();
    }
    sendChangeMessage();
}

//==============================================================================================
juce::String MidiParam::getSceneId() const
{
    return id.isValid() ? id.toString() : juce::String ("invalid");
}

void MidiParam::saveScene (juce::ValueTree parent)
{
    if (!parent.isValid() || param == nullptr)
        return;

    const auto& keys = sceneKeys();
    auto child = parent.getOrCreateChildWithName (sceneChildName (*this), nullptr);

    for (int s = 0; s < 3; ++s)
    {
        const auto& props = param->getQProps (setsInSceneOrder[s]);
        // A bound back at its widest is removed, so a narrowing from an earlier save does not come back.
        if (props.currentRange.start != props.maxRange.start)
            child.setProperty (keys.range[s][0], (double) props.currentRange.start, nullptr);
        else
            child.removeProperty (keys.range[s][0], nullptr);

        if (props.currentRange.end != props.maxRange.end)
            child.setProperty (keys.range[s][1], (double) props.currentRange.end, nullptr);
        else
            child.removeProperty (keys.range[s][1], nullptr);
    }

    child.setProperty (keys.units, getUnits(), nullptr);
    child.setProperty (keys.qIndex, param->getBeatQuant(), nullptr);
    child.setProperty (keys.pitchQIndex, param->getPitchQuant(), nullptr);
    // The base key is written only when one was chosen: states without it (older ones, and every
    // parameter left on C) read as C.
    if (param->getQKey() != 0)
        child.setProperty (keys.pitchQKey, param->getQKey(), nullptr);
    else
        child.removeProperty (keys.pitchQKey, nullptr);
    // The plain value the parameter plays, whatever way its handle is turned: inversion belongs to
    // the machine's settings, so a state restored where the handle is turned the other way (another
    // instance, another machine, before the settings were written) still plays as it was left.
    child.setProperty (keys.value, (double) convertFrom0to1 (param->normalisedValue.load()), nullptr);
    // States saved before held an inverted handle's position there, mirrored, and no mark: every value is
    // marked as played, whichever way this handle is turned, since the state may be restored where it is
    // turned the other way. Only a value without the mark is read as a handle's position.
    child.setProperty (keys.valueAsPlayed, true, nullptr);
    child.getOrCreateChildWithName (keys.automator, nullptr);

    juce::Array<juce::var> depths;
    depths.ensureStorageAllocated (savedModSlots);
    for (int i = 0; i < savedModSlots; ++i)
        depths.add ((double) (i < param->getNumModScalars() ? param->getModScalar (i) : 0.0f));
    child.setProperty (keys.modScalars, std::move (depths), nullptr);
}

namespace
{
float readFinite (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
{
    if (!tree.hasProperty (key))
        return fallback;
    const auto v = (double) tree[key];
    return std::isfinite (v) ? (float) v : fallback;
}

// A narrowed range read from a scene, kept inside the widest range and never empty (the value object sees to
// that); a bound the scene does not hold is the widest range's.
void readCurrentRange (const juce::ValueTree& child, const juce::Identifier (&keys)[2], ParameterValueObject& value,
                       QuantizeType set)
{
    const auto& widest = value.getQProps (set).maxRange;
    value.setNarrowedRange (set, readFinite (child, keys[0], widest.start), readFinite (child, keys[1], widest.end));
}
} // namespace

void MidiParam::loadScene (juce::ValueTree parent)
{
    if (!parent.isValid() || isMetaParameter() || juce::Thread::currentThreadShouldExit() || param == nullptr)
        return;

    const auto& keys = sceneKeys();
    auto child = parent.getOrCreateChildWithName (sceneChildName (*this), nullptr);

    if (!child.hasProperty (keys.value))
    {
        updateValue (getDefaultValue(), true, 0.0);
        return;
    }

    setEnabled (true);
    if (juce::Thread::currentThreadShouldExit())
        return;

    if (saveMode != 2)
    {
        for (int set = 0; set < 3; ++set)
            readCurrentRange (child, keys.range[set], *param, setsInSceneOrder[set]);

        auto q = (int) child.getProperty (keys.qIndex, 0);
        auto s = (int) child.getProperty (keys.pitchQIndex, MusicalScales::off);
        if (q < 0 || q > BeatQuantizations::lastBeat)
            q = param->getBeatQuant();
        if (!MusicalScales::isValidScale (s))
            s = param->getPitchQuant();

        const auto paramName = getName (1024);
        if (getUnits() == "%" && paramName.containsIgnoreCase ("Mix"))
        {
            param->setMaxRange (0.0f, 100.0f);
            setRange (0.0f, 100.0f);
            q = 0;
        }
        else if (paramName.equalsIgnoreCase ("Pan"))
        {
            param->setMaxRange (-100.0f, 100.0f);
            setRange (-100.0f, 100.0f);
            q = 0;
        }

        if (param->getQProps (Beat).available && q != param->getBeatQuant())
            setBeatQuant (q);
        if (param->getQProps (Pitch).available && s != param->getPitchQuant())
            setPitchQuant (s);

        const auto key = (int) child.getProperty (keys.pitchQKey, 0);
        if (juce::isPositiveAndBelow (key, 12) && key != param->getQKey())
            setQKey (key);

        if (child.hasProperty (keys.units))
        {
            const auto units = child[keys.units].toString();
            if (units != getUnits())
                setUnits (units);
        }

        if (const auto& base = param->getQProps (UnQ).currentRange; base.start >= base.end)
            param->resetToMaxRange();
    }

    const auto& r = getNormalisableRange();
    auto v = (double) child[keys.value];
    if (!std::isfinite (v))
        v = r.start + juce::jlimit (0.0f, 1.0f, getDefaultProportion()) * (r.end - r.start);
    const auto plain = (float) juce::jlimit ((double) r.start, (double) r.end, v);
    if ((bool) child.getProperty (keys.valueAsPlayed, false))
        updateValue (plainToInput (plain), true, 0.0);
    else
        updateValue (exactNormalised (plain), true, 0.0); // the handle's position, turned as this handle is

    if (const auto* depths = child[keys.modScalars].getArray())
        for (int i = 0; i < juce::jmin (depths->size(), ParameterValueObject::maxModSlots); ++i)
            param->setModScalar (i, (float) (double) depths->getReference (i));

    notifyHost();
    sendChangeMessage();
}

void MidiParam::saveSettings (juce::ValueTree settingsTree)
{
    if (!settingsTree.isValid())
        return;
    auto child = settingsTree.getOrCreateChildWithName (sceneChildName (*this), nullptr);
    child.setProperty ("inverted", inverted.load(), nullptr);
    if (saveMode == 1 || saveMode == 2)
        saveScene (child);
}

void MidiParam::loadSettings (juce::ValueTree settingsTree)
{
    if (!settingsTree.isValid())
        return;
    auto child = settingsTree.getOrCreateChildWithName (sceneChildName (*this), nullptr);
    loadMap (child);
    inverted = (bool) child.getProperty ("inverted", false);
    if (saveMode == 1 || saveMode == 2)
        loadScene (child);
}

//==============================================================================================
juce::String MidiParam::getName (int) const
{
    return MidiLearner::name;
}

float MidiParam::getValueForText (const juce::String& text) const
{
    auto plain = text.trim().getFloatValue();
    if (!std::isfinite (plain))
        plain = getParamValue();
    return plainToInput (plain);
}

juce::String MidiParam::getLabel() const
{
    return getUnits();
}

int MidiParam::getNumSteps() const
{
    if (isBoolean())
        return 2;
    if (param != nullptr && param->integerSteps)
    {
        const auto& r = param->getMaxRange();
        return (int) (r.end - r.start) + 1;
    }
    if (isQuantizing())
        return 32767;
    return juce::RangedAudioParameter::getNumSteps();
}

bool MidiParam::isDiscrete() const
{
    return isBoolean() || (param != nullptr && param->integerSteps) || isQuantizing();
}

bool MidiParam::isBoolean() const
{
    if (param == nullptr)
        return false;
    const auto& r = param->getMaxRange();
    return r.start == 0.0f && r.end == 1.0f && param->integerSteps;
}

juce::String MidiParam::getCurrentValueAsText() const
{
    return juce::String (getParamValue(), 2);
}

juce::String MidiParam::getText (float normalised, int) const
{
    // The host hands its own (mirrored) position; the text is the plain value that position sets.
    return juce::String (convertFrom0to1 (inverted ? 1.0f - normalised : normalised));
}

namespace
{
std::atomic<uint32_t>& hostEditGeneration() noexcept
{
    static std::atomic<uint32_t> generation{0};
    return generation;
}
} // namespace

uint32_t MidiParam::getHostEditGeneration() noexcept
{
    return hostEditGeneration().load (std::memory_order_acquire);
}

void MidiParam::setValue (float newValue)
{
    if (newValue == getValue())
        return;
    // Stored without telling anyone: this may be the host's audio thread, which must not post a message. The
    // editors' clock sees the generation move and looks at what its controls show.
    updateValue (newValue, false, 0.0);
    hostEditGeneration().fetch_add (1, std::memory_order_release);
}

float MidiParam::getValue() const
{
    // Any thread: the host's wrapper and the message thread ask while a host's restore links handles.
    const auto* value = getParam();
    if (value == nullptr)
        return 0.0f;
    const auto n = value->normalisedValue.load();
    return inverted ? 1.0f - n : n;
}

void MidiParam::PVO_Changed (ParameterValueObject& p)
{
    if (&p != param.get())
        return;

    if (!deliveringMidiChange && lastUpdateInput.load() != p.getValueProp() && p.getModScalarSum() == 0.0f &&
        hasHostIndex())
        notifyHost();
    sendChangeMessage();
}
