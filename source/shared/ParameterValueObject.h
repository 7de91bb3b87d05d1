#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <utility>
#include <memory>

#include "shared/MessageThreadPoller.h"
#include "shared/Quantization.h"

/** Which quantise property set of a value is active. */
enum QuantizeType : int
{
    UnQ = 0,
    Beat = 1,
    Pitch = 2
};

class ParameterValueObject;

/** Takes the automation points handed over by the value objects into their recordings, at the message
    thread's next poll after one was handed over. One for the process, held by every value object. */
struct HandedOverPointsTaker
{
    HandedOverPointsTaker();
    PolledAction take;
};

/** A value object tells its listeners on the message thread: when the last reference goes on another
    thread (a restore re-linking handles on its own thread), it is deleted on the message thread,
    so that no notification of it can be running while it goes. */
template <>
struct juce::ContainerDeletePolicy<ParameterValueObject>
{
    static void destroy (ParameterValueObject* object);
};

/** One recorded automation point. */
struct RealTimeCurve
{
    float value = 0.0f;
    double time = 0.0; // in samples
};

/** The shared value behind one or more parameter handles.

    Two controls are linked exactly when their handles hold the same value object. It keeps the
    plain value that signal processing reads, the unmodulated normalised position, three quantise
    property sets (unquantised, beat and pitch), the modulation of the current block, one modulation
    depth per modulator slot and the look of buttons bound to it.

    Threads: the audio thread writes the modulation fields and the modulated value during a block;
    the message thread writes user values and quantisation settings. Scalars shared between the two
    are atomics. The per-sample buffers are made off the audio thread, before anything is added to them: the
    modulation buffer when the value first gets a depth (or prepareModulation()), the visual one for a master's
    values; the audio thread only reads whether they are there and never allocates. */
class ParameterValueObject : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;
    using QuantizeType = ::QuantizeType;

    /** Samples of modulation held per block; longer blocks are modulated from the last sample. */
    static constexpr int modBufferSize = 2048;
    /** Modulator slots with a depth; depths of higher slots read as 0 and cannot be set. */
    static constexpr int maxModSlots = 64;

    struct QuantProperties
    {
        bool available = false;
        juce::NormalisableRange<float> maxRange{0.0f, 1.0f};
        juce::NormalisableRange<float> currentRange{0.0f, 1.0f};
        int qKey = 0;
        bool keySelectable = false;
        juce::String units;
        float defaultValue = 0.0f;
    };

    /** A flag of the value (a gesture in progress, enabled) that tells the value's listeners on the message
        thread when it changes, as a juce::Value would: without one's source, listener lists and updater,
        which were most of what making a value cost. Set it where a juce::Value could be set. */
    class StateFlag
    {
    public:
        StateFlag (ParameterValueObject& o, bool initial) noexcept
            : owner (o)
            , state (initial)
        {
        }
        juce::var getValue() const { return get(); }
        bool get() const noexcept { return state.load (std::memory_order_acquire); }
        StateFlag& operator= (bool newState);
        bool refersToSameSourceAs (const StateFlag& other) const noexcept { return this == &other; }

    private:
        ParameterValueObject& owner;
        std::atomic<bool> state;
        JUCE_DECLARE_NON_COPYABLE (StateFlag)
    };

    class Listener
    {
    public:
        virtual ~Listener() {}
        virtual void PVO_Changed (ParameterValueObject&) = 0;
        /** gestureValue or enabledValue changed (told on the message thread). */
        virtual void PVO_StateChanged (ParameterValueObject&, const StateFlag&) {}
    };

    /** Guarded, so that handles may be added and removed on any thread: a removal waits for a
        notification in progress, and after it the listener is never called again. */
    using ListenerList = juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>>;

    struct RealTimeDataSorter
    {
        static int compareElements (const RealTimeCurve& a, const RealTimeCurve& b)
        {
            return a.time < b.time ? -1 : (b.time < a.time ? 1 : 0);
        }
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    // Value ------------------------------------------------------------------------------------
    float getValue() const noexcept { return value.load (std::memory_order_relaxed); }
    void setValue (float v, bool notify);
    float getValueProp() const;
    void setValueProp (float p);
    float getDefaultValue() const;
    void setDefaultValue (float v, bool isNormalised);

    /** What turns a position into the value played: the active set's widest and narrowed ranges (with their
        conversion functions: a frequency's mel scale, a switch's snap to 0 or 1) and the quantisation. */
    struct Mapping
    {
        juce::NormalisableRange<float> widest, narrowed;
        int beatQuant = 0;
        int pitchQuant = MusicalScales::off;
        int qKey = 0;
        float quantize (float v) const noexcept { return ParameterValueObject::quantize (v, beatQuant, pitchQuant, qKey); }
        /** The value a position gives: snapped to both ranges, quantised, in whole numbers where asked, never
            anything but a finite value. Any thread; no lock, no allocation. */
        float valueOf (float normalised, bool wholeSteps) const noexcept;
    };
    /** Calls read (const Mapping&) with the mapping as last published and returns what it returns. Any thread, the
        audio thread included: no lock, no wait, no allocation (read must not allocate either). A restore or an
        editor changes ranges and quantisation on its own thread while blocks read them; the mapping handed to read
        is one whole publication, never half of one change and half of another, and stays until read returns.
        Every member function below that changes a range, skew, interval, quantisation or base key publishes
        before it returns, and nothing else can change them: the property sets are private and handed out
        read-only. */
    template <typename Read>
    auto readMapping (Read&& read) const noexcept
    {
        const MappingReadScope scope (*this);
        return read (scope.mapping());
    }
    /** The quantisation of a value by a beat set, else a pitch scale and key. Any thread. */
    static float quantize (float v, int beatQuant, int pitchQuant, int qKey) noexcept;

    // Ranges (changes: any thread but the audio thread, one at a time; see readMapping) ----------
    const juce::NormalisableRange<float>& getMaxRange() const { return activeProps().maxRange; }
    const juce::NormalisableRange<float>& getCurrentRange() const { return activeProps().currentRange; }
    void setMaxRange (float start, float end);
    void setRange (float start, float end);
    /** Narrows set t's range to start..end kept inside its widest range, or widens it to the widest when that
        leaves nothing (a scene's narrowed range, read back). */
    void setNarrowedRange (QuantizeType t, float start, float end);
    void resetToMaxRange();
    void resetRanges();
    void setSkewFactor (double s);
    /** Skews the active widest range so that mid sits in the middle; false (and nothing changes) when mid is
        not inside it. */
    bool setSkewFromMidPoint (double mid);
    /** The step of the active set's widest and narrowed ranges (0 for none). */
    void setInterval (float interval);
    void copyRanges (ParameterValueObject& other);

    // Quantisation (changes: as ranges) ---------------------------------------------------------
    void setQProps (QuantizeType t, juce::NormalisableRange<float> r, int key, bool keySelectable);
    const QuantProperties& getQProps (QuantizeType t) const;
    void setBeatQuant (int b);
    void setPitchQuant (int s);
    void setQKey (int key);
    int getBeatQuant() const noexcept { return beatQuant.load (std::memory_order_relaxed); }
    int getPitchQuant() const noexcept { return pitchQuant.load (std::memory_order_relaxed); }
    int getQKey() const noexcept { return getQProps (Pitch).qKey; }
    /** Which property set is active. Any thread (an effect's blocks ask how to read the value). */
    QuantizeType getQuantizeType() const noexcept { return quantizeType.load (std::memory_order_relaxed); }
    float quantizeValue (float v) const;
    bool isQuantizing() const { return getQuantizeType() != UnQ; }
    bool isQuantizingBeat() const { return getQuantizeType() == Beat; }
    bool isQuantizingPitch() const { return getQuantizeType() == Pitch; }
    void setCurrentUnits (juce::String u);
    /** The units of the unquantised set. */
    const juce::String& getBaseUnits() const { return unQProps.units; }

    // Listeners --------------------------------------------------------------------------------
    void add_PVO_Listener (Listener*);
    void remove_PVO_Listener (Listener*);
    /** Tells every listener now (synchronous) or later on the message thread (from the message thread's
        queue; nothing is made for it until it is asked for, as most values are never told about that way). */
    void sendMessage (bool synchronous);
    void handleAsyncUpdate();

    // Modulation -------------------------------------------------------------------------------
    /** Depth of modulator slot i; reading a slot beyond the known ones makes it known (as 0). */
    float getModScalar (int i)
    {
        // Every voice asks for every depth each block: a known slot is read at once.
        if (i >= 0 && i < getNumModScalars())
            return modScalars[(size_t) i].load (std::memory_order_relaxed);
        return getUnknownModScalar (i);
    }
    /** Sets a depth; a nonzero depth gives the value its modulation buffer first, unless mayAllocate is false
        (the audio thread), where a value without one is modulated by the block's scalar alone until it is
        given one (prepareModulation). */
    void setModScalar (int i, float depth, bool mayAllocate = true);
    /** Moves on with every depth set on any value object of the process: a reader that keeps which values have
        depths (a voice's modulation pass) looks again when it moved. Any thread. */
    static uint32_t getDepthGeneration() noexcept;
    /** Number of depth slots known so far (at most maxModSlots). */
    int getNumModScalars() const noexcept { return numModScalars.load (std::memory_order_acquire); }
    /** True when a known depth is not zero. */
    bool hasDepth() const noexcept;
    /** Sum of all known depths. */
    float getModScalarSum() const noexcept;
    void clearModBuffer (int n);
    /** Adds depth times n samples of a modulator's output into modBuffer (at most modBufferSize); nothing
        without a buffer (a value that was never given a depth where it could allocate). */
    void addToModBuffer (const float* output, int n, float depth) noexcept;
    /** Gives the value its modulation buffer unless it has one (never the audio thread). Values get one with
        their first nonzero depth: most are never modulated, and an instance holds a thousand-odd of them. */
    void prepareModulation();
    bool hasModulationBuffer() const noexcept { return modBuffer.load (std::memory_order_acquire) != nullptr; }
    /** Gives the value a buffer for the modulation shown in editors (message thread, while its owner does
        not process): only the values of a master processor show theirs, so the others never hold one. */
    void prepareVisualModulation();
    /** Copies the block's modulation for the editors; without a prepared buffer, or for n = 0 (no editor shows the
        samples), only the scalar is kept. */
    void commitVisualModulation (int n);
    /** modBuffer at sample i; blocks longer than the buffer read its last sample. */
    float getModulationAt (int i) const noexcept
    {
        const int at = juce::jlimit (0, modBufferSize - 1, i);
        return at < modBufferWritten ? modBuffer.load (std::memory_order_relaxed)[at] : 0.0f;
    }
    /** modBuffer holds what was added up to this sample; from it on the modulation is zero (audio thread). */
    int getNumModulatedSamples() const noexcept { return modBufferWritten; }

    // Automation points ------------------------------------------------------------------------
    void addRealTimePoint (float v, float time);
    float* buildAutomationCurve (int numSamples, int sampleRate);
    /** Records a point without waiting or allocating, for threads that may do neither (the audio thread, where a
        host applies its automation and a learned message or an effect stores a value). The point joins `points`
        on the message thread at its next poll, or before when the recording is read (`takeHandedOverPoints`,
        which addRealTimePoint and buildAutomationCurve do first). False when too many points of the process wait
        already (1024, about a thirtieth of a second of a busy session): this one is dropped and counted, the value
        stands, and the recording misses that point. */
    bool handOverRealTimePoint (float v, double time) noexcept;
    /** Points refused by handOverRealTimePoint because too many waited, since the process started. */
    static size_t getNumDroppedPoints() noexcept;
    /** Moves the points handed over by every value object into their recordings. Never the audio thread. */
    static void takeHandedOverPoints();

    // Appearance -------------------------------------------------------------------------------
    void setIconPath (const juce::Path& p) { iconPath = p; }
    void setOnIconPath (const juce::Path& p) { onIconPath = p; }
    void setColor (juce::Colour c, bool fullStroke);
    juce::Colour getColor() const { return colour.withAlpha (1.0f); }
    juce::DrawablePath getIcon() const;
    juce::DrawablePath getOnIcon() const;

    // Fields -----------------------------------------------------------------------------------
    juce::Array<float> curveBuffer;
    juce::Path iconPath, onIconPath;
    juce::FillType iconFill{juce::Colour (0x00000000)}, iconStroke{juce::Colour (0xffffffff)};
    juce::FillType onIconFill{juce::Colour (0x00000000)}, onIconStroke{juce::Colour (0xffffffff)};
    juce::Colour colour{0x00ffffff};
    juce::String currentUnits;
    /** Whole-number steps: set on any thread before or while blocks read it. */
    std::atomic<bool> integerSteps{false};
    /** Depth of modulator slot i at index i (normalised units); slots past numModScalars are 0. */
    std::array<std::atomic<float>, maxModSlots> modScalars{};
    std::atomic<float> normalisedValue{0.0f};
    bool recordIndicator = false;
    std::atomic<float> value{0.0f};
    /** The plain value of the position alone, without modulation: what a change of range, skew or quantisation
        keeps. `value` may hold this block's modulation (an effect in a chain slot plays it there). */
    std::atomic<float> positionValue{0.0f};
    /** Armed on one thread, read by the audio thread as it stores values. */
    std::atomic<bool> isRecording{false};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> automationSmoother;
    double lastSampleRate = 0.0;
    std::atomic<float> modValue{0.0f};
    /** The block's modulation (modBufferSize samples once the value was given a depth or prepareModulation()
        was called, null before), valid below getNumModulatedSamples() and zero from there on: the samples
        past that mark are never written until something is added there. Read it through getModulationAt, or
        directly only below the mark. Set once, off the audio thread, and kept until the value goes. */
    std::atomic<float*> modBuffer{nullptr};
    std::atomic<float> visualModValue{0.0f};
    /** modBufferSize samples once prepareVisualModulation() was called, null before. */
    std::unique_ptr<float[]> visualModBuffer;
    std::unique_ptr<ListenerList> listeners{std::make_unique<ListenerList>()};
    /** The value object tells its own listeners when these change (handles are linked and unlinked on
        other threads than the message thread too). */
    StateFlag gestureValue{*this, false};
    StateFlag enabledValue{*this, true};
    juce::Array<RealTimeCurve, juce::CriticalSection> points;

private:
    /** Publishes the mapping for readMapping(): whatever changes a range, skew, interval, quantisation or base key
        calls it before it returns. Never the audio thread (writers take turns on a spin lock). */
    void publishMapping();

    QuantProperties pitchProps, unQProps, beatProps;
    /** Written with the sets above, where the mapping is published; atomic for the blocks that ask which set is
        active and for editors that show the quantisation. */
    std::atomic<QuantizeType> quantizeType{UnQ};
    std::atomic<int> beatQuant{BeatQuantizations::none};
    std::atomic<int> pitchQuant{MusicalScales::off};

    float getUnknownModScalar (int i);
    QuantProperties& activeProps();
    const QuantProperties& activeProps() const;
    QuantProperties& defaultProps();
    const QuantProperties& defaultProps() const;
    void clampAfterQuantSwitch();
    void callListeners();
    /** Adds a point under the points lock unless one of its time is there; false when it was. */
    bool insertPoint (RealTimeCurve point);

    /** Set once a point of this object was handed over: only then has its destruction anything to withdraw. */
    std::atomic<bool> handedOverPoints{false};
    juce::SharedResourcePointer<HandedOverPointsTaker> pointsTaker;

    /** Tells the listeners that a state flag changed (message thread). */
    void stateChanged (const StateFlag& flag);
    /** Owns modBuffer. */
    std::unique_ptr<float[]> modBufferStorage;
    /** Guards making modBuffer, which threads that may allocate do (message, load and restore threads). */
    juce::SpinLock modBufferLock;

    std::atomic<int> numModScalars{0};

    /** A published mapping. Each publication is a new one, never changed after: a reader uses the one it found
        for as long as it counts itself among `mappingReaders`. Those replaced wait in `retiredMappings` (linked by
        `older`) until a publication finds no reader counted; what a reader may still hold is never freed. */
    struct PublishedMapping
    {
        Mapping mapping;
        PublishedMapping* older = nullptr;
    };
    /** What a value object publishes before anything changes its mapping (the unquantised 0 to 1 it starts with),
        shared by every value object of the process and never freed. */
    static PublishedMapping& initialMapping() noexcept;
    /** Frees a list of replaced publications (writers and the destructor only). */
    static void freeMappings (PublishedMapping* first) noexcept;
    /** Counts this object's readers while it exists: any thread, no wait. */
    class MappingReadScope
    {
    public:
        explicit MappingReadScope (const ParameterValueObject& o) noexcept
            : owner (o)
        {
            // Counted before the pointer is read: a publication that sees no reader counted after it replaced
            // the pointer knows that no one can still hold the one it replaced.
            owner.mappingReaders.fetch_add (1, std::memory_order_seq_cst);
            published = owner.publishedMapping.load (std::memory_order_seq_cst);
        }
        ~MappingReadScope() { owner.mappingReaders.fetch_sub (1, std::memory_order_release); }
        const Mapping& mapping() const noexcept { return published->mapping; }

    private:
        const ParameterValueObject& owner;
        const PublishedMapping* published;
        JUCE_DECLARE_NON_COPYABLE (MappingReadScope)
    };
    std::atomic<PublishedMapping*> publishedMapping{&initialMapping()};
    mutable std::atomic<int> mappingReaders{0};
    /** Replaced publications a reader may still hold (under mappingWriteLock). */
    PublishedMapping* retiredMappings = nullptr;
    juce::SpinLock mappingWriteLock;
    /** modBuffer is zero from this sample on, whatever it holds there (audio thread only). */
    int modBufferWritten = 0;
    /** visualModBuffer is zero from this sample on (audio thread only). */
    int visualModWritten = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ParameterValueObject)
    JUCE_DECLARE_NON_COPYABLE (ParameterValueObject)
};
