#include "shared/ParameterValueObject.h"

#include "shared/MessageThreadDeletion.h"
#include "shared/PointHandover.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
/** Points recorded where nothing may wait, on their way to their value object's recording. */
PointHandover<ParameterValueObject, RealTimeCurve, 1024> handover;
} // namespace

HandedOverPointsTaker::HandedOverPointsTaker()
    : take ([] { ParameterValueObject::takeHandedOverPoints(); })
{
}

namespace
{
/** The units of the pitch and beat property sets, shared by every value (a string each was two allocations
    in each of the thousand-odd values of an instance). */
const juce::String& semitoneUnits()
{
    static const juce::String units ("semis");
    return units;
}

const juce::String& measureUnits()
{
    static const juce::String units ("meas");
    return units;
}
} // namespace

ParameterValueObject::ParameterValueObject()
{
    // curveBuffer and points get their storage when a curve is first built or a point recorded (on the message
    // thread): reserved up front, they were never used in most of the thousand-odd values of an instance.
    pitchProps.maxRange = pitchProps.currentRange = juce::NormalisableRange<float> (-24.0f, 24.0f);
    pitchProps.units = semitoneUnits();
    beatProps.maxRange = beatProps.currentRange = juce::NormalisableRange<float> (0.015625f, 4.0f);
    beatProps.units = measureUnits();

    for (auto& depth : modScalars)
        depth.store (0.0f, std::memory_order_relaxed);
    // The mapping published until one changes is the shared initial one: the unquantised 0 to 1 set above.
}

ParameterValueObject::~ParameterValueObject()
{
    // Nothing reads a value object that goes (its handles and blocks hold it while they read).
    freeMappings (retiredMappings);
    if (auto* last = publishedMapping.load(); last != &initialMapping())
        delete last;

    // Points of this object still on their way are withdrawn, also those behind a slot another thread has
    // claimed and not yet filled: a later take skips them. Whoever handed them over held a reference, so
    // none can arrive from now on.
    if (handedOverPoints.load())
    {
        const std::lock_guard<std::mutex> lock (handover.takers);
        handover.withdraw (this);
    }
}

void juce::ContainerDeletePolicy<ParameterValueObject>::destroy (ParameterValueObject* object)
{
    deleteOnMessageThread (object);
}

ParameterValueObject::StateFlag& ParameterValueObject::StateFlag::operator= (bool newState)
{
    if (state.exchange (newState, std::memory_order_acq_rel) == newState)
        return *this;
    // Told later on the message thread, as a juce::Value tells its listeners; not at all once the value is gone.
    juce::WeakReference<ParameterValueObject> value (&owner);
    const bool isGesture = &owner.gestureValue == this;
    juce::MessageManager::callAsync ([value, isGesture]
                                     {
                                         if (auto* v = value.get())
                                             v->stateChanged (isGesture ? v->gestureValue : v->enabledValue);
                                     });
    return *this;
}

void ParameterValueObject::stateChanged (const StateFlag& flag)
{
    listeners->call ([&] (ParameterValueObject::Listener& l) { l.PVO_StateChanged (*this, flag); });
}

ParameterValueObject::QuantProperties& ParameterValueObject::activeProps()
{
    const auto t = getQuantizeType();
    return t == Beat ? beatProps : (t == Pitch ? pitchProps : unQProps);
}

const ParameterValueObject::QuantProperties& ParameterValueObject::activeProps() const
{
    const auto t = getQuantizeType();
    return t == Beat ? beatProps : (t == Pitch ? pitchProps : unQProps);
}

ParameterValueObject::QuantProperties& ParameterValueObject::defaultProps()
{
    return getBeatQuant() != 0 ? beatProps : (getPitchQuant() == MusicalScales::off ? unQProps : pitchProps);
}

const ParameterValueObject::QuantProperties& ParameterValueObject::defaultProps() const
{
    return getBeatQuant() != 0 ? beatProps : (getPitchQuant() == MusicalScales::off ? unQProps : pitchProps);
}

//==============================================================================================
void ParameterValueObject::setValue (float v, bool notify)
{
    if (v == getValue())
        return;

    value.store (v, std::memory_order_relaxed);
    if (notify)
        callListeners();
}

float ParameterValueObject::getValueProp() const
{
    const auto& r = getCurrentRange();
    const auto span = r.end - r.start;
    return span != 0.0f ? (getValue() - r.start) / span : 0.0f;
}

void ParameterValueObject::setValueProp (float p)
{
    const auto& r = getCurrentRange();
    setValue (p * (r.end - r.start) + r.start, true);
}

float ParameterValueObject::getDefaultValue() const
{
    return defaultProps().defaultValue;
}

void ParameterValueObject::setDefaultValue (float v, bool isNormalised)
{
    if (!isNormalised)
    {
        const auto& r = getMaxRange();
        const auto span = r.end - r.start;
        v = span != 0.0f ? (v - r.start) / span : 0.0f;
    }
    if (std::isfinite (v))
        defaultProps().defaultValue = v;
}

//==============================================================================================
float ParameterValueObject::Mapping::valueOf (float normalised, bool wholeSteps) const noexcept
{
    // Any thread. The position is the widest range's; the narrowed range and the quantisation keep the value
    // inside what the user chose, and the widest range has the last word.
    auto m = widest.snapToLegalValue (widest.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
    m = narrowed.snapToLegalValue (m);
    m = quantize (m);
    m = widest.snapToLegalValue (m);
    if (wholeSteps)
        m = (float) Q_Functions::truncateWhole (m);
    return std::isfinite (m) ? m : widest.start;
}

ParameterValueObject::PublishedMapping& ParameterValueObject::initialMapping() noexcept
{
    static PublishedMapping initial;
    return initial;
}

void ParameterValueObject::publishMapping()
{
    // Never the audio thread: a publication is made here, and those no reader can hold any more are freed.
    auto* fresh = new PublishedMapping();
    {
        const auto& props = activeProps();
        auto& m = fresh->mapping;
        m.widest = props.maxRange;
        m.narrowed = props.currentRange;
        m.beatQuant = getBeatQuant();
        m.pitchQuant = getPitchQuant();
        m.qKey = pitchProps.qKey;
    }

    PublishedMapping* unreachable = nullptr;
    {
        // Writers (a restore on a host's thread, the message thread) take turns; readers never wait for them.
        const juce::SpinLock::ScopedLockType writing (mappingWriteLock);
        auto* replaced = publishedMapping.exchange (fresh, std::memory_order_seq_cst);
        if (replaced != &initialMapping())
        {
            replaced->older = retiredMappings;
            retiredMappings = replaced;
        }
        // A reader counted from now on reads `fresh`; with none counted, none holds a replaced one.
        if (mappingReaders.load (std::memory_order_seq_cst) == 0)
            std::swap (unreachable, retiredMappings);
    }
    freeMappings (unreachable);
}

void ParameterValueObject::freeMappings (PublishedMapping* first) noexcept
{
    while (first != nullptr)
        delete std::exchange (first, first->older);
}

// Every change of a range, skew, interval, quantisation or base key below runs on a thread that may allocate (the
// message thread, a host's thread restoring, a loading thread), never the audio thread, and publishes the mapping
// before it returns.
void ParameterValueObject::setMaxRange (float start, float end)
{
    auto& props = activeProps();
    props.maxRange.start = props.currentRange.start = start;
    props.maxRange.end = props.currentRange.end = end;
    publishMapping();
}

void ParameterValueObject::setRange (float start, float end)
{
    auto& r = activeProps().currentRange;
    r.start = start;
    r.end = end;
    publishMapping();
}

void ParameterValueObject::setNarrowedRange (QuantizeType t, float start, float end)
{
    auto& props = t == Pitch ? pitchProps : (t == Beat ? beatProps : unQProps);
    props.currentRange = props.maxRange;
    const auto lo = props.maxRange.start, hi = props.maxRange.end;
    start = juce::jlimit (lo, hi, start);
    end = juce::jlimit (lo, hi, end);
    if (start < end)
    {
        props.currentRange.start = start;
        props.currentRange.end = end;
    }
    publishMapping();
}

void ParameterValueObject::resetToMaxRange()
{
    auto& props = activeProps();
    props.currentRange = props.maxRange;
    publishMapping();
}

void ParameterValueObject::resetRanges()
{
    unQProps.maxRange = unQProps.currentRange = juce::NormalisableRange<float> (0.0f, 1.0f);
    quantizeType = UnQ;
    publishMapping();
}

void ParameterValueObject::setSkewFactor (double s)
{
    activeProps().maxRange.skew = (float) s;
    publishMapping();
}

bool ParameterValueObject::setSkewFromMidPoint (double mid)
{
    auto& r = activeProps().maxRange;
    const auto proportion = (mid - r.start) / (double) (r.end - r.start);
    if (!(proportion > 0.0 && proportion < 1.0))
        return false;
    r.symmetricSkew = false;
    r.skew = (float) (std::log (0.5) / std::log (proportion));
    publishMapping();
    return true;
}

void ParameterValueObject::setInterval (float interval)
{
    auto& props = activeProps();
    props.maxRange.interval = props.currentRange.interval = interval;
    publishMapping();
}

void ParameterValueObject::copyRanges (ParameterValueObject& other)
{
    if (&other == this)
        return;
    pitchProps = other.pitchProps;
    unQProps = other.unQProps;
    beatProps = other.beatProps;
    publishMapping();
}

//==============================================================================================
void ParameterValueObject::setQProps (QuantizeType t, juce::NormalisableRange<float> r, int key, bool keySelectable)
{
    switch (t)
    {
        case UnQ:
            unQProps.maxRange = unQProps.currentRange = r;
            break;
        case Beat:
            beatProps.available = true;
            beatProps.units = "meas";
            beatProps.maxRange = beatProps.currentRange = r;
            break;
        case Pitch:
            pitchProps.available = true;
            pitchProps.units = "semis";
            pitchProps.maxRange = pitchProps.currentRange = r;
            pitchProps.qKey = key;
            pitchProps.keySelectable = keySelectable;
            break;
        default:
            break;
    }
    publishMapping();
}

const ParameterValueObject::QuantProperties& ParameterValueObject::getQProps (QuantizeType t) const
{
    return t == Pitch ? pitchProps : (t == Beat ? beatProps : unQProps);
}

void ParameterValueObject::clampAfterQuantSwitch()
{
    const auto& r = getCurrentRange();
    const auto current = getValue();
    const auto v = current < r.start ? r.start : juce::jmin (current, juce::jmax (r.start, r.end));
    if (v != current)
    {
        value.store (v, std::memory_order_relaxed);
        callListeners();
    }
}

void ParameterValueObject::setBeatQuant (int b)
{
    if (b == BeatQuantizations::allInts || b == BeatQuantizations::allIntsAlt)
    {
        integerSteps = true;
        return;
    }

    beatQuant = b;
    if (b != 0)
    {
        quantizeType = Beat;
        beatProps.available = true;
        pitchQuant = MusicalScales::off;
        beatProps.units = "meas";
        setCurrentUnits ("meas");
    }
    else
    {
        quantizeType = UnQ;
        setCurrentUnits (unQProps.units);
    }
    publishMapping();
    clampAfterQuantSwitch();
}

void ParameterValueObject::setPitchQuant (int s)
{
    pitchQuant = s;
    if (s == MusicalScales::off)
    {
        quantizeType = UnQ;
        setCurrentUnits (unQProps.units);
    }
    else
    {
        pitchProps.available = true;
        quantizeType = Pitch;
        pitchProps.units = "semis";
        setCurrentUnits ("semis");
        pitchProps.currentRange.start = pitchProps.maxRange.start;
        pitchProps.currentRange.end = pitchProps.maxRange.end;
        beatQuant = 0;
    }
    publishMapping();
    clampAfterQuantSwitch();
}

void ParameterValueObject::setQKey (int key)
{
    pitchProps.qKey = key;
    publishMapping();
}

float ParameterValueObject::quantize (float v, int beat, int scale, int key) noexcept
{
    if (beat != 0)
        return (float) Q_Functions::Quantize (v, beat);
    return Q_Functions::quantizePitch (v, scale, key);
}

float ParameterValueObject::quantizeValue (float v) const
{
    return quantize (v, getBeatQuant(), getPitchQuant(), pitchProps.qKey);
}

void ParameterValueObject::setCurrentUnits (juce::String u)
{
    if (u != currentUnits)
    {
        currentUnits = u;
        unQProps.units = u;
    }
}

//==============================================================================================
void ParameterValueObject::add_PVO_Listener (Listener* l)
{
    if (l != nullptr)
        listeners->add (l); // ListenerList ignores duplicates
}

void ParameterValueObject::remove_PVO_Listener (Listener* l)
{
    listeners->remove (l);
}

void ParameterValueObject::callListeners()
{
    // ListenerList walks from the last added to the first and copes with removals during the walk.
    if (!listeners->isEmpty())
        listeners->call ([this] (Listener& l) { l.PVO_Changed (*this); });
}

void ParameterValueObject::sendMessage (bool synchronous)
{
    if (listeners->isEmpty())
        return;
    if (synchronous)
    {
        callListeners();
        return;
    }
    // A value that is gone by then is not told about.
    juce::WeakReference<ParameterValueObject> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (auto* v = self.get())
                                             v->handleAsyncUpdate();
                                     });
}

void ParameterValueObject::handleAsyncUpdate()
{
    callListeners();
}

//==============================================================================================
float ParameterValueObject::getUnknownModScalar (int i)
{
    if (i < 0 || i >= maxModSlots)
        return 0.0f;

    // Reading an unknown slot makes it known, as a zero depth; nothing is allocated.
    auto known = numModScalars.load (std::memory_order_acquire);
    while (known <= i && !numModScalars.compare_exchange_weak (known, i + 1))
    {
    }
    return modScalars[(size_t) i].load (std::memory_order_relaxed);
}

namespace
{
std::atomic<uint32_t>& depthGeneration() noexcept
{
    static std::atomic<uint32_t> generation{0};
    return generation;
}
} // namespace

uint32_t ParameterValueObject::getDepthGeneration() noexcept
{
    return depthGeneration().load (std::memory_order_acquire);
}

void ParameterValueObject::setModScalar (int i, float depth, bool mayAllocate)
{
    if (i < 0 || i >= maxModSlots)
        return;
    if (!std::isfinite (depth))
        depth = 0.0f;
    // The buffer is there before the depth that makes the audio thread add to it.
    if (depth != 0.0f && mayAllocate)
        prepareModulation();

    modScalars[(size_t) i].store (depth, std::memory_order_relaxed);
    auto known = numModScalars.load (std::memory_order_acquire);
    while (known <= i && !numModScalars.compare_exchange_weak (known, i + 1))
    {
    }
    depthGeneration().fetch_add (1, std::memory_order_release);
}

bool ParameterValueObject::hasDepth() const noexcept
{
    for (int i = 0, n = getNumModScalars(); i < n; ++i)
        if (modScalars[(size_t) i].load (std::memory_order_relaxed) != 0.0f)
            return true;
    return false;
}

float ParameterValueObject::getModScalarSum() const noexcept
{
    float sum = 0.0f;
    const auto n = getNumModScalars();
    for (int i = 0; i < n; ++i)
        sum += modScalars[(size_t) i].load (std::memory_order_relaxed);
    return sum;
}

void ParameterValueObject::clearModBuffer (int n)
{
    modValue.store (0.0f, std::memory_order_relaxed);
    const auto count = juce::jlimit (0, modBufferSize, n);
    // Past the mark the buffer reads as zero: a clear that reaches the mark only moves it back. Most values
    // are never modulated, and the master clears every one of its values each block.
    if (count >= modBufferWritten)
        modBufferWritten = 0;
    else
        std::fill (modBuffer.load (std::memory_order_relaxed), modBuffer.load (std::memory_order_relaxed) + count, 0.0f);
}

void ParameterValueObject::addToModBuffer (const float* output, int n, float depth) noexcept
{
    float* const buffer = modBuffer.load (std::memory_order_acquire);
    if (output == nullptr || buffer == nullptr)
        return;
    // Every voice adds every modulator's block here: in vectors, with the products and sums of the plain loop.
    const auto count = juce::jlimit (0, modBufferSize, n);
    const int onto = juce::jmin (count, modBufferWritten);
    juce::FloatVectorOperations::addWithMultiply (buffer, output, depth, onto);
    // Past the mark the buffer reads as zero: the products are stored there, as adding them to zeros gives.
    if (count > onto)
        juce::FloatVectorOperations::copyWithMultiply (buffer + onto, output + onto, depth, count - onto);
    modBufferWritten = juce::jmax (modBufferWritten, count);
}

void ParameterValueObject::prepareModulation()
{
    if (hasModulationBuffer())
        return;
    const juce::SpinLock::ScopedLockType lock (modBufferLock);
    if (modBufferStorage == nullptr)
    {
        // Left unwritten: nothing reads past the mark of what was added.
        modBufferStorage.reset (new float[(size_t) modBufferSize]);
        modBuffer.store (modBufferStorage.get(), std::memory_order_release);
    }
}

void ParameterValueObject::prepareVisualModulation()
{
    if (visualModBuffer == nullptr)
        visualModBuffer = std::make_unique<float[]> ((size_t) modBufferSize);
}

void ParameterValueObject::commitVisualModulation (int n)
{
    visualModValue.store (modValue.load (std::memory_order_relaxed), std::memory_order_relaxed);
    if (visualModBuffer == nullptr || n <= 0)
        return;
    // Only the part of either buffer that can hold anything but zeros is touched: a master commits all its
    // values every block, and most of them are never modulated.
    const auto count = juce::jlimit (0, modBufferSize, n);
    const int live = juce::jmin (count, modBufferWritten);
    float* visual = visualModBuffer.get();
    const float* buffer = modBuffer.load (std::memory_order_relaxed);
    std::copy (buffer, buffer + live, visual);
    std::fill (visual + live, visual + juce::jmax (live, juce::jmin (count, visualModWritten)), 0.0f);
    visualModWritten = visualModWritten > count ? visualModWritten : live;
}

//==============================================================================================
void ParameterValueObject::addRealTimePoint (float v, float time)
{
    takeHandedOverPoints();
    const juce::ScopedLock sl (points.getLock());
    if (insertPoint ({v, (double) time}))
        value.store (points.getLast().value, std::memory_order_relaxed);
}

bool ParameterValueObject::insertPoint (RealTimeCurve point)
{
    // The recording is kept in time order (only this and buildAutomationCurve change it, both keep the order):
    // a point goes in at its place, where adding and sorting the whole recording each time made taking in a
    // block's points cost the square of the recording's length, all of it with the takers waiting.
    if (! std::isfinite (point.time))
        return false;
    const juce::ScopedLock sl (points.getLock());
    const auto* place = std::lower_bound (points.begin(), points.end(), point.time,
                                          [] (const RealTimeCurve& p, double time) { return p.time < time; });
    if (place != points.end() && place->time == point.time)
        return false;
    points.insert ((int) (place - points.begin()), point);
    return true;
}

bool ParameterValueObject::handOverRealTimePoint (float v, double time) noexcept
{
    handedOverPoints.store (true);
    if (! handover.push (this, {v, time}))
        return false; // counted; the value itself was stored by the caller, only the recording misses it
    pointsTaker->take.request();
    return true;
}

size_t ParameterValueObject::getNumDroppedPoints() noexcept
{
    return handover.getNumDropped();
}

void ParameterValueObject::takeHandedOverPoints()
{
    // A point handed over lands without moving the value: the handle stored that value itself when it recorded
    // it, and may have stored newer ones since.
    const std::lock_guard<std::mutex> lock (handover.takers);
    handover.take ([] (ParameterValueObject* owner, RealTimeCurve point) { owner->insertPoint (point); });
}

float* ParameterValueObject::buildAutomationCurve (int numSamples, int sampleRate)
{
    takeHandedOverPoints();
    numSamples = juce::jmax (0, numSamples);
    if (curveBuffer.size() < numSamples)
        curveBuffer.resize (numSamples);

    const juce::ScopedLock sl (points.getLock());
    RealTimeDataSorter sorter;
    points.sort (sorter);
    while (!points.isEmpty() && points.getFirst().time < 0.0)
        points.remove (0);
    if (!points.isEmpty() && points.getFirst().time > (double) numSamples)
        points.remove (0);

    if ((double) sampleRate != lastSampleRate)
    {
        lastSampleRate = sampleRate;
        automationSmoother.reset ((int) std::floor (sampleRate * 0.0005));
    }

    auto* out = curveBuffer.getRawDataPointer();
    for (int i = 0; i < numSamples; ++i)
    {
        if (!points.isEmpty() && points.getFirst().time <= (double) i)
        {
            automationSmoother.setTargetValue (points.getFirst().value);
            points.remove (0);
        }
        out[i] = automationSmoother.getNextValue();
    }
    return out;
}

//==============================================================================================
void ParameterValueObject::setColor (juce::Colour c, bool fullStroke)
{
    colour = c;
    onIconStroke.setColour (c);
    iconStroke.setColour (fullStroke ? c : c.withMultipliedAlpha (0.33f));
}

static juce::DrawablePath makeIcon (const juce::Path& path, const juce::FillType& fill, const juce::FillType& stroke)
{
    juce::DrawablePath d;
    d.setPath (path);
    d.setFill (fill);
    d.setStrokeFill (stroke);
    d.setStrokeType (juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    return d;
}

juce::DrawablePath ParameterValueObject::getIcon() const
{
    return makeIcon (iconPath, iconFill, iconStroke);
}

juce::DrawablePath ParameterValueObject::getOnIcon() const
{
    return makeIcon (onIconPath, onIconFill, onIconStroke);
}
