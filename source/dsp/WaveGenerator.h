#pragma once

#include "dsp/MinBlepGenerator.h"
#include "dsp/Resampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The oscillator shapes; the number is what is stored and passed on. */
enum WaveType : int
{
    waveSine = 0,
    waveFallingSaw = 1,
    waveRisingSaw = 2,
    waveTriangle = 3,
    waveSquare = 4,
    waveNoise = 5
};

/** The wave-table oscillator: a single-cycle table of one of six shapes read at a phase angle, with a phase
    offset, a skew warp and a tone offset baked into the table as hard sync, optional minBLEP band limiting,
    volume and a pan law with smoothed channel gains.

    Tables are built by the oscillator's "wave renderer" thread, together with copies at 1/8 and 1/64 of their
    length, and published as one immutable set through an atomic pointer. A set depends on the shape settings
    alone, so generators with the same settings share one: it is rendered once per process and freed with the
    last generator that holds it, always on a renderer's or the owner's thread. Readers (the audio thread, views)
    never lock, wait or allocate: they hold a `TableReader` while they read, and replaced sets are freed on the
    renderer's side once no reader can still see them.
*/
class WaveGenerator : public juce::ChangeBroadcaster, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<WaveGenerator>;

    static constexpr int numWaveTypes = 6;

    /** One published set of tables; never changed after it is published. */
    struct WaveTables
    {
        juce::Array<float> currentWave;                      // the table that is played
        juce::Array<float> currentWaveEighth;                // the same at 1/8 of its length
        juce::Array<float> currentWaveSixtyFourth;           // the same at 1/64 of its length
        std::array<juce::Array<float>, numWaveTypes> shapes; // every shape of the render, for drawing

        /** Different for every set ever published (by any generator): tells a reader that caches something
            of a table whether it still has the same table, whatever its address. */
        juce::uint32 serial = 0;

        /** The highest frequency each of the three played tables holds, in cycles per table sample: its
            highest partial within 90 dB of the strongest (0.5 when not measured). A reader that knows it can
            leave out anti-aliasing that would have nothing to remove. */
        float currentWaveBandwidth = 0.5f;
        float eighthBandwidth = 0.5f;
        float sixtyFourthBandwidth = 0.5f;

        /** Versions of currentWave for playing at audio rates, when the oscillator is band-limited: entry k
            keeps the harmonics up to harmonicLimits[k] (halving from one entry to the next), so that a
            reader picks the first entry whose harmonics all stay below the output's Nyquist frequency. */
        std::vector<juce::Array<float>> bandLimitedLevels;
        std::vector<int> harmonicLimits;

        /** The table to play at a phase step (radians per output sample): the richest band-limited level
            without partials at or above Nyquist, or currentWave when there are no levels. */
        const juce::Array<float>& tableForAngleChange (float angleChange) const noexcept;

        /** The richest band-limited level whose highest harmonic, at a fundamental of `cycles` cycles per
            sample, lies at or below `highest` cycles per sample (the level of the fundamental alone when none
            does); currentWave when there are no levels. */
        const juce::Array<float>& levelForFrequency (float cycles, float highest) const noexcept;
    };

    /** What a set of tables is rendered from: generators whose settings are equal share one set. */
    struct ShapeSettings
    {
        int resolution = 0;
        int waveType = 0;
        float blendAmount = 0.0f;
        int blendWaveType = 0;
        float overtoneDepth = 0.0f;
        float masterPitchOffset = 1.0f;
        float syncPitchOffset = 1.0f;
        bool bandLimited = true;
        float skew = 0.0f;

        bool operator< (const ShapeSettings& other) const noexcept;
        /** Noise is random and a setting that is not a number matches nothing: such sets are not shared. */
        bool isShareable() const noexcept;
    };

    /** Keeps the published tables alive while it exists; cheap, lock-free and allocation-free. */
    class TableReader
    {
    public:
        explicit TableReader (const WaveGenerator& generator) noexcept;
        ~TableReader() noexcept;
        const WaveTables& operator*() const noexcept { return *tables; }
        const WaveTables* operator->() const noexcept { return tables; }

    private:
        const WaveGenerator& owner;
        const WaveTables* tables;
        JUCE_DECLARE_NON_COPYABLE (TableReader)
    };

    /** A read-only view of one of the published tables; every call reads the newest set safely. For reads of
        more than one value in a row, hold a `TableReader` instead so that all values come from one set. */
    class TableView
    {
    public:
        TableView (const WaveGenerator& generator, juce::Array<float> WaveTables::*table) noexcept
            : owner (generator)
            , member (table)
        {
        }
        int size() const noexcept;
        bool isEmpty() const noexcept { return size() == 0; }
        /** The sample at index, or 0 outside the table. */
        float operator[] (int index) const noexcept;
        float getUnchecked (int index) const noexcept { return operator[] (index); }
        juce::Array<float> toArray() const;
        operator juce::Array<float>() const { return toArray(); }

    private:
        const WaveGenerator& owner;
        juce::Array<float> WaveTables::*member;
    };

    //==============================================================================================
    /** Builds the six tables of one oscillator on a background thread named "wave renderer". */
    class WaveRenderer : public juce::Thread, public juce::ChangeBroadcaster
    {
    public:
        explicit WaveRenderer (WaveGenerator* owner);
        ~WaveRenderer() override;

        void run() override;

        /** One render of all six shapes; hands the result to the owner unless it was stopped. */
        void rebuildWaveforms();

        /** Sets the table length; a render running at the old length is abandoned and a new one starts. */
        void setResolution (int n);

        /** Asks for a render; a request that arrives during a render is served by one more render after it. */
        void requestRender();

        /** Stops the thread (for destruction); waits until it has left the render. */
        void stopRendering();

        /** False while a render is asked for or runs; otherwise whether every shape has `resolution` samples. */
        bool isReady() const;

        static float skewAngle (float angle, float skew);
        /** One sample of a shape at an angle; the noise shape draws from the given generator (each renderer has its
            own: renderers of several instances run at once, and one generator shared by them is written by all). */
        static float calculateWaveformValue (float angle, int type, juce::Random& noise);

        /** Diagnostic: writes the sine table as "out.wav" (mono, 16 bit, 44100 Hz) on the user's desktop. */
        void exportWave();

        std::atomic<int> resolution{1024};
        MinBlepGenerator minBlep;
        std::array<juce::Array<float>, numWaveTypes> waveTables;
        WaveGenerator* owner;

    private:
        bool shouldStop() const { return threadShouldExit() || abandonRender.load(); }
        /** Renders the six shapes into waveTables; false when stopped before the end. */
        bool renderShapes (const ShapeSettings& settings);

        /** The noise shape's source (this renderer's thread). */
        juce::Random noise;
        std::atomic<bool> renderRequested{false};
        std::atomic<bool> abandonRender{false};
        std::atomic<bool> busy{false};
        bool finishing = false;
        juce::CriticalSection startLock;

        friend class WaveGenerator;
        JUCE_DECLARE_NON_COPYABLE (WaveRenderer)
    };

    //==============================================================================================
    WaveGenerator();
    ~WaveGenerator() override;

    /** Asks the renderer to rebuild the tables from the present settings. */
    void triggerRefresh();
    void setBlepOvertoneDepth (float depth);
    void interpolateFrom (Ptr a, Ptr b, float t);

    /** Renderer side: builds the shorter copies of a finished table and publishes the set. */
    void refreshCurrentWaveform();
    /** The settings a render started now would use. */
    ShapeSettings captureSettings() const;
    /** How many sets of tables are alive in this process (shared ones counted once). */
    static int getNumLiveTableSets() noexcept;
    /** How many requests for tables in this process found no live set of their settings and went to a render. */
    static int getNumRenderRequests() noexcept;

    /** Waits, off the audio thread, until `ready()` holds: tables are rendered on their own threads and read as
        silence until then, and a host may render faster than real time from its first block. Bounded, so that a
        starved machine still gets its prepare back. */
    template <typename Ready>
    static void waitForTables (Ready&& ready, int boundMs = 2000)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
        while (! ready() && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (1);
    }
    /** Renderer side: the last step of a render. */
    void refreshWave();

    /** The thread that plays (or one that excludes it: a voice's prepare). */
    void prepareToPlay (float newSampleRate);
    /** Any thread: the angle changes are atomics (a modulator's editor reads those of its generator). */
    void setCurrentFreq (float angleChange);
    /** The thread that plays: where the wave is read; editors draw from getCurrentAngle meanwhile. */
    void setCurrentAngle (float angle) noexcept { currentAngle.store (angle, std::memory_order_relaxed); }
    float getCurrentAngle() const noexcept { return currentAngle.load (std::memory_order_relaxed); }
    float moveAngleForward (float change);
    /** The thread that plays: the phase its notes start from, glided to from the present one. */
    void setPhaseTarget (float angle)
    {
        phaseTarget.store (angle, std::memory_order_relaxed);
        phaseAngleTarget.setTargetValue (angle);
    }
    /** Any thread (a change message, a load, a save): the phase notes start from, as published. The thread that
        plays takes it into phaseAngleTarget as it resets (resetPitch, clear); nothing here touches the smoother. */
    void publishPhaseTarget (float angle) noexcept { phaseTarget.store (angle, std::memory_order_relaxed); }
    float getPhaseTarget() const noexcept { return phaseTarget.load (std::memory_order_relaxed); }
    /** The thread that plays. */
    void resetPitch (float ignored = 0.0f);
    void clear();

    float getCurrentPitchActual() const;
    float getCurrentPitchBase() const;
    float getCurrentBaseAngleChange() const { return baseAngleChange.load (std::memory_order_relaxed) * pitchGlide.getCurrentValue(); }
    float getWaveLengthSamples() const;

    /** The table value at angle (radians, 0 to 2π; 2π reads as 0), from the full table whatever the pitch (the
        LFO reads it this way). Never waits or allocates. */
    float getValueAt (float angle) const noexcept;
    /** The same from the set a reader holds: many values in a row, all from one set, one guard. */
    static float getValueAt (const TableReader& reader, float angle) noexcept { return readTable (reader->currentWave, angle); }
    float skewAngle (float angle) const;
    float getCurrentValue() const;
    bool isMute() const;

    /** Fills the buffer's first two channels from the oscillator (replacing them) and advances the phase. A
        band-limited oscillator reads the table level that keeps every partial below Nyquist at its pitch. */
    void renderWave (juce::AudioBuffer<float>& buffer);
    /** Adds source channel 0 into the destination's first two channels with the pan law and gain ramps. */
    void mixTo (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination);

    /** The pan law's target gain of an output channel (even: left law, odd: right law). */
    float getChannelGainTarget (int channel);

    /** Any thread: writes only atomics (the phase as published), never the smoothers a block runs. */
    void loadScene (juce::ValueTree tree);
    /** Any thread: reads only atomics (the published phase), never the smoothers a block runs. */
    void saveScene (juce::ValueTree tree) const;

    /** Semitones between the synced tone and the master pitch. */
    float getToneOffset() const;
    /** The same of any two ratios: what getToneOffset gives once they are the generator's. */
    static float toneOffsetBetween (float masterPitchOffset, float syncPitchOffset);

    /** Copies one rendered shape table (empty before the first render or for an unknown type). */
    juce::Array<float> getShapeTable (int type) const;

    /** The highest partial of a periodic table within 90 dB of its strongest one, in cycles per sample; 0.5
        (all of the band) for a length that is not a power of two. Allocates: not for the audio thread. */
    static float measureBandwidth (const juce::Array<float>& table);

    //==============================================================================================
    WaveRenderer renderer;

    // Shape settings, read by the renderer thread while it renders.
    std::atomic<int> waveType{waveSquare};
    std::atomic<float> blendAmount{0.0f};
    std::atomic<int> blendWaveType{waveSine};
    std::atomic<float> blepOvertoneDepth{128.0f};
    std::atomic<float> masterPitchOffset{1.0f};
    std::atomic<float> syncPitchOffset{1.0f};
    std::atomic<bool> bandLimited{true};
    std::atomic<float> skew{0.0f};

    TableView currentWave{*this, &WaveTables::currentWave};
    TableView currentWaveEighth{*this, &WaveTables::currentWaveEighth};
    TableView currentWaveSixtyFourth{*this, &WaveTables::currentWaveSixtyFourth};

    SimpleResampler tableResampler;  // renderer side, under tableLock
    juce::Array<float> pendingWave;  // renderer side, under tableLock
    juce::CriticalSection tableLock; // never taken by readers

    // Set by the thread that plays (a voice's block) or, for a modulator's generator, which no block runs, by its
    // change messages and loads; read by editors and saves: atomics.
    std::atomic<float> baseAngleChange{0.0f};
    std::atomic<float> syncAngleChange{0.0f};
    std::atomic<float> currentAngleChange{0.1f};
    /** Written by the thread that plays (once per block; a render loop keeps its own copy) and read by the graphs
        that draw the wave around it: an atomic. */
    std::atomic<float> currentAngle{0.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> pitchGlide;
    float sampleRate = 44100.0f;
    // Set by the thread that plays or a load, read by blocks, saves and editors: atomics.
    std::atomic<float> volume{1.0f};
    std::atomic<float> pan{0.5f};
    float valueOffset = 0.0f;
    /** The phase smoother and gain ramps are the playing thread's alone; other threads read getPhaseTarget. */
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> phaseAngleTarget;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainLeft, gainRight;
    // Set by editors while blocks read them.
    std::atomic<bool> stereo{false};
    std::atomic<bool> hardSync{true};

private:
    void publish (std::shared_ptr<const WaveTables> tables, bool waitForReaders = true);
    /** Publishes the set of the present settings when one is alive in the process (no render, no thread);
        false when the settings are not shared or no such set is alive. The change message goes out at once, or,
        for a generator still being made (nobody can listen yet), from the message thread a moment later, as
        it would after a render. */
    bool takeSharedTables (bool announceLater = false);
    void freeRetiredTables (bool wait);
    /** Blends the rendered shapes as the settings say into pendingWave (under tableLock). */
    void composePendingWave (const ShapeSettings& settings);
    /** The set built from pendingWave (under tableLock); null when there is none. */
    std::unique_ptr<WaveTables> buildFromPendingWave (bool bandLimitedLevels);
    static float readTable (const juce::Array<float>& table, float angle) noexcept;
    static void buildBandLimitedLevels (WaveTables& tables);

    /** What setPhaseTarget or publishPhaseTarget last gave, in radians. */
    std::atomic<float> phaseTarget{0.0f};

    std::atomic<const WaveTables*> published{nullptr};
    /** The generator's own reference to the published set (renderer side, under retiredLock). */
    std::shared_ptr<const WaveTables> current;
    mutable std::atomic<int> activeReaders{0};
    std::vector<std::shared_ptr<const WaveTables>> retired; // swapped-out sets not released yet
    juce::CriticalSection retiredLock;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveGenerator)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenerator)
};
