#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

#include "shared/MidiLearners.h"
#include "shared/ParameterValueObject.h"

/** Set while the host takes gesture begin and end at the moment the user starts and ends one. The
    processor base clears it inside hosts that need deferred gestures; nothing sets it back. */
extern std::atomic<bool> DawSupportsSyncAutomation;

/** The named handle of one control value: the parameter the host sees and automates, the target of
    MIDI learn and of modulation. Handles that hold the same value object are linked.

    Every change passes through updateValue (invert, convert, quantise, add the block's modulation,
    clamp, store). A change driven by learned MIDI (on the audio thread) stores the value only;
    the host, the value's listeners and the user interface are told afterwards on the message
    thread, when the learner's poll finds the flags it left, so the audio thread never allocates or
    posts. */
class MidiParam : public MidiLearner,
                  public juce::RangedAudioParameter,
                  public ParameterValueObject::Listener,
                  public juce::Timer
{
public:
    /** Version hint of every host parameter identifier. */
    static constexpr int versionHint = 909;

    MidiParam (juce::String paramName, juce::NormalisableRange<float> range);
    MidiParam (juce::String paramName, juce::ReferenceCountedObjectPtr<ParameterValueObject> sharedValue);
    MidiParam (juce::String paramName, MidiParam& other);
    ~MidiParam() override;

    // Learner ---------------------------------------------------------------------------------
    void onMidiMatched (float value, double time) override;
    int getMidiValue() override;

    // Value -----------------------------------------------------------------------------------
    void updateValue (float normalised, bool notify, double time);
    /** The plain value the value pipeline stores for a normalised position plus the block's modulation:
        range, quantisation and whole-number steps applied, never outside the widest range. */
    float getModulatedValueFor (float normalised) const noexcept;
    /** The plain value of a position with no modulation added, through the same range, steps and quantisation.
        Any thread, the audio thread included: reads the value's published mapping (no lock, wait or allocation). */
    float getValueOfPosition (float normalised) const noexcept;
    void setParamValue (float plain);
    float getParamValue() const;
    float getParamValueProp() const;
    float quantizeValue (float v) const;
    void notifyHost();
    /** Any thread: a value not yet told to the host is not told. A host setting a state reads every value
        afterwards; one told later would be read before the state and reach it as an edit over the state's. */
    void forgetHostNotification() noexcept { pendingFlags.fetch_and (~(int) pendingHostValue); }

    // Ranges and units ------------------------------------------------------------------------
    const juce::NormalisableRange<float>& getNormalisableRange() const override;
    /** Read-only: a range changes through the setters below, which publish the value's mapping to the blocks. */
    const juce::NormalisableRange<float>& getMaxRange() const;
    const juce::NormalisableRange<float>& getCurrentRange() const;
    void setMaxRange (float start, float end);
    void setRange (float start, float end);
    void setSkewFactor (double s);
    void setSkewFactorFromMidPoint (double mid);
    float getSkewedValue (float p) const;
    float getUnskewedValue (float x) const;
    /** Stores the default (a plain value, or a linear proportion when isNormalised). */
    void setDefaultValue (float v, bool isNormalised);
    /** The default as a linear proportion of the max range, as the value object keeps it. */
    float getDefaultProportion() const;
    juce::String getUnits() const;
    void setUnits (juce::String u);
    bool isQuantizing() const;
    void setBeatQuant (int b);
    void setPitchQuant (int s);
    void setQKey (int key);
    void setQProps (QuantizeType t, juce::NormalisableRange<float> r, int key, bool keySelectable);

    // Gestures and state ----------------------------------------------------------------------
    void startGesture();
    void endGesture();
    bool isGesturing() const;
    bool isEnabled() const;
    void setEnabled (bool e);

    // Modulation ------------------------------------------------------------------------------
    void setModValue (float m);
    float getModValue() const;
    float getVisualModValue() const;
    bool isAutomating() const;

    // Linking ---------------------------------------------------------------------------------
    /** The value object this handle holds now. Any thread: a restore on a host's thread may link the handle to
        another meanwhile; the one let go of stays valid for a while (see getNumValueObjectsAwaitingRelease). */
    ParameterValueObject* getParam() const noexcept { return heldValue.load (std::memory_order_acquire); }
    void setParam (ParameterValueObject* p, bool copyRanges);
    void linkToParam (MidiParam* other, bool takeName, bool copyRanges);
    /** Value objects that handles have let go of and that are kept for blocks that may still read
        them; each goes a couple of seconds after it was let go. */
    static int getNumValueObjectsAwaitingRelease();
    /** Moves on whenever a handle of the process takes another value object: whoever keeps the value objects of
        handles (a voice, which reads them every block) reads them again when it moved. Any thread. */
    static uint32_t getLinkGeneration() noexcept;
    /** Moves on whenever a host sets a value of any handle of the process (setValue, from whatever thread the host
        uses, its audio thread included). A host's edits tell nobody when they come: the editors' refresh clock
        looks at its controls when this moved, and a control that shows another value than it drew repaints. */
    static uint32_t getHostEditGeneration() noexcept;

    // Persistence -----------------------------------------------------------------------------
    void saveScene (juce::ValueTree parent);
    void loadScene (juce::ValueTree parent);
    void saveSettings (juce::ValueTree settings);
    void loadSettings (juce::ValueTree settings);
    /** The identifier text used for scene and settings children ("invalid" when empty). */
    juce::String getSceneId() const;

    // Host information ------------------------------------------------------------------------
    juce::String getName (int maximumStringLength) const override;
    /** The host's normalised default (skewed, mirrored when inverted). */
    float getDefaultValue() const override;
    float getValueForText (const juce::String& text) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    bool isAutomatable() const override { return true; }
    bool isMetaParameter() const override { return isMeta; }
    juce::String getCurrentValueAsText() const override;
    juce::String getText (float normalised, int maximumStringLength) const override;
    bool isOrientationInverted() const override { return inverted; }
    void setValue (float newValue) override;
    float getValue() const override;

    // Listeners -------------------------------------------------------------------------------
    void PVO_Changed (ParameterValueObject&) override;
    /** The value object tells of changes of its gestureValue and enabledValue here. */
    void PVO_StateChanged (ParameterValueObject&, const ParameterValueObject::StateFlag&) override;
    void timerCallback() override;

    // The learner's name and inversion are the handle's (the host parameter base has its own).
    using MidiLearner::inverted;
    using MidiLearner::name;

    // Fields ----------------------------------------------------------------------------------
    juce::ReferenceCountedObjectPtr<ParameterValueObject> param;
    bool isMeta = false;
    juce::StringArray valueNames;
    bool valueNamesAreNumbers = false;
    juce::Colour modColour{0x00000000};
    std::atomic<bool> acceptsModulation{false};
    int saveMode = 0;
    /** Left out of the restore of its owner's parameters: the owner restores it itself, later. For
        the handles on a chain slot's parameters, which may still point at the slot's previous
        effect or at an empty slot's placeholder when the parameters are restored: a value written
        there would reach the wrong effect, or come back from the host as a stale edit onto the
        right one. */
    bool restoredSeparately = false;
    juce::String displayPrefix;
    std::atomic<juce::uint32> lastUpdateTime{std::numeric_limits<juce::uint32>::max()};
    std::atomic<float> lastUpdateInput{-1.0f};
    bool tintWhenOff = false;
    int buttonMode = 0;
    std::function<void()> onValueChange;

private:
    struct Notifier : public juce::AsyncUpdater
    {
        explicit Notifier (MidiParam& p)
            : owner (p)
        {
        }
        void handleAsyncUpdate() override { owner.deliverPendingNotifications(); }
        MidiParam& owner;
    };

    enum PendingFlags : int
    {
        pendingHostValue = 1,
        pendingMidiChange = 2
    };

    /** The pipeline; with deferNotify the value is stored silently and the notifications wait for
        the message thread. */
    void runPipeline (float normalised, bool notify, bool deferNotify, double time);
    void deliverPendingNotifications();
    void deliverAudioThreadChanges() override;
    /** A plain value as the normalised input updateValue takes (mirrored when inverted). */
    float plainToInput (float plain) const;
    /** The position 0..1 of a plain value, chosen among its float neighbours so that it maps back to
        exactly that value where one does: a restored value then saves the same bytes again. */
    float exactNormalised (float plain) const;
    /** Moves the position to the plain value after a range, skew or quantise set changed. */
    void resyncPosition();
    void attachTo (ParameterValueObject* p);
    void detach();
    bool hasHostIndex() const { return getParameterIndex() >= 0; }
    static float snapToRange (const juce::NormalisableRange<float>& r, float v);

    std::atomic<int> pendingFlags{0};
    /** What `param` holds, for threads other than the one that links the handle (the audio thread, the message
        thread telling the host while a restore links handles on the host's thread). */
    std::atomic<ParameterValueObject*> heldValue{nullptr};
    bool deliveringMidiChange = false;
    Notifier notifier{*this};

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiParam)
    JUCE_DECLARE_NON_COPYABLE (MidiParam)
};

#include "shared/ParamArray.h"
