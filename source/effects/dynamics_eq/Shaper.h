#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

#include "dsp/FilterBand.h"
#include "dsp/Limiter.h"
#include "dsp/LockFreeQueue.h"
#include "dsp/TripleBuffer.h"
#include "host/AudioNode.h"
#include "host/InternalPlugin.h"
#include "shared/MessageThreadPoller.h"
#include "synth/FFT.h"

/**
    "Lumbrac" (type 19): a transfer-curve dynamics shaper. A level detector follows the band between the two
    crossovers, and every sample gets the gain that moves its detected level onto a drawn input-to-output curve
    (two banks of control nodes, A and B, which "Morph" blends). The parts below and above the band are added
    back unchanged (or muted by the audition switch); pre gain, drive, post gain or automatic make-up and a peak
    limiter complete the chain.

    Threads:
    - audio thread: processing, the detector and the queues to the editor. It reads the transfer tables through a
      triple buffer, so it never sees a table being written and never waits.
    - message thread and load-save thread: the node banks (each under its own reentrant lock) and the tables. A
      table change is made on the writers' copy of both tables and published whole.
*/
class LumbracAP : public InternalPlugin
{
public:
    static constexpr INTERNAL_PLUGIN_TYPE typeNumber = 19;
    static constexpr int tableSize = 1000;
    /** Banks hold at most this many nodes; a scene asking for more is cut to it. */
    static constexpr int maxNodes = 64;
    static constexpr float lowestLevelDb = -60.0f;
    /** The automatic make-up never raises the output by more than this. */
    static constexpr float maxMakeupDb = 24.0f;
    static constexpr float maxMakeupGain = 15.848932f; // +24 dB
    /** The editor's zoom keeps the history rate (points per second) within these. */
    static constexpr float minHistoryRate = 20.0f, maxHistoryRate = 2000.0f;

    enum ParamIndex
    {
        enabledIndex = 0,
        mixIndex,
        preGainIndex,
        loCrossoverIndex,
        hiCrossoverIndex,
        morphIndex,
        driveIndex,
        attackIndex,
        releaseIndex,
        smoothIndex,
        postGainIndex,
        autoMakeupIndex,
        autoReleaseIndex,
        usePeakIndex
    };

    /** One control node of a curve. */
    class ControlNode
    {
    public:
        ControlNode (float inDb = -60.0f, float outDb = -60.0f);

        bool active = false;
        float curve_x = 0.5f;
        float curve_y = 0.5f;
        int curveType = 1;
        MidiParam in_dB{"none", juce::NormalisableRange<float> (-60.0f, 0.0f)};
        MidiParam out_dB{"none", juce::NormalisableRange<float> (-60.0f, 0.0f)};

        /** The node's 0 to 1 positions: linear in dB. */
        float inPosition() const { return (in_dB.getParamValue() + 60.0f) / 60.0f; }
        float outPosition() const { return (out_dB.getParamValue() + 60.0f) / 60.0f; }

        JUCE_DECLARE_NON_COPYABLE (ControlNode)
    };

    /** Orders nodes by input level. */
    struct ControlPtSorter
    {
        static int compareElements (ControlNode* a, ControlNode* b)
        {
            const float x = a->in_dB.getParamValue(), y = b->in_dB.getParamValue();
            return x < y ? -1 : (y < x ? 1 : 0);
        }
    };

    using NodeBank = juce::OwnedArray<ControlNode, juce::CriticalSection>;

    /** Both transfer tables: entry i belongs to the input level -60 + 60 i / 999 dB and holds minus the output
        level in dB there. */
    struct Tables
    {
        std::array<float, tableSize> a{}, b{};
    };

    LumbracAP();
    ~LumbracAP() override;

    const juce::String getName() const override { return "Lumbrac"; }
    bool hasEditor() const override { return true; }
    void releaseResources() override {}
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareToPlay_internal (double sampleRate, int blockSize) override;
    void processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;
    juce::Component* createNativeUI() override;
    void loadScene (juce::ValueTree tree) override;
    void saveScene (juce::ValueTree tree) override;

    /** The transfer curve editor; the caller owns it. */
    juce::Component* createGraph();

    /** Rebuilds the four crossover filters from the crossover parameters. */
    void rebuildFilters();
    /** Audio thread: a stored "Lo Crossover" above the stored "Hi Crossover" (as the user or the host set
        them) is brought down to it; the modulated values are put in order for the block by rebuildFilters. */
    void keepCrossoversInOrder() noexcept;
    /** Tells the host and the controls of a crossover that the effect moved itself (message thread). */
    void announceCorrection (MidiParam& p);
    /** Runs the detector over the band and fills each channel's gain array (audio thread). */
    void calculateGainArray (juce::AudioBuffer<float>& band);
    /** The gain in dB that the morphed curve gives a linear level, from the tables as last written. */
    float getGainTargetFor (float level, float morph);
    /** The curve of a bank (0 A, 1 B) from its nodes, in 0 to 1 positions of the node parameters. */
    float getValueAt (float position, int bank);
    /** Stores -outputDb as entry index of a bank's table and publishes the tables; an index outside the table
        is ignored. */
    void setGainResponse (int bank, int index, float outputDb);
    /** Stores a whole bank's table at once (minus the output level per entry) and publishes the tables. */
    void setGainResponses (int bank, const float* outputDb, int count);
    /** Rebuilds both tables from the nodes (linear in dB between nodes) and publishes them. */
    void rebuildTablesFromNodes();
    /** Sorts both banks by input level, each under its own lock. */
    void sortControlNodes();

    /** The morph switch: when on, "Morph" blends the banks; when off, "bankB" picks one. Both travel with the
        preset state ("morphEnabled", "bankB"). Any thread but the audio thread. */
    void setMorphEnabled (bool shouldMorph);
    bool isMorphEnabled() const noexcept { return morphEnabled.load(); }
    void setBankBSelected (bool useBankB);
    bool isBankBSelected() const noexcept { return bankB.load(); }

    NodeBank& getBank (int bank) { return bank == 0 ? bankA : bankB_nodes; }

    FFTProcessor analyser;
    std::array<FilterBand, 4> crossovers; // low-band LP at Lo, mid LP at Hi, mid HP at Lo, high-band HP at Hi
    float currentLo = 0.0f, currentHi = 0.0f;
    SimpleLimiter limiter;
    NodeBank bankA, bankB_nodes;
    LockFreeQueue::Ptr inLevelQueue, outLevelQueue, gainQueue, detectorQueue, shapedQueue;
    std::atomic<bool> auditionBand{false};
    std::atomic<float> historyRate{600.0f};
    float lowestLevel = lowestLevelDb;
    int tableBSize = tableSize;

    // Scene-only settings.
    bool useMidSideMode = false;
    int midCompBy = 0, sideCompBy = 2;

private:
    static float levelDbOf (float level) noexcept;
    /** The gain in dB for a detected level in dB from one pair of tables. */
    static float gainDbFor (const Tables& t, float levelDb, float morph) noexcept;
    void publishTables();
    void processChunk (juce::AudioBuffer<float>& block);
    static void rampGain (juce::SmoothedValue<float>& ramp, float target, juce::AudioBuffer<float>& b, int n);
    void writeMeters (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output);
    bool hostIsPlaying() const;
    void applyMorphEnabled (bool shouldMorph);
    /** The rate time constants follow: the shared rate, or the processor's own before a master published one. */
    double timeBaseRate() const;

    /** Keeps the crossovers apart and tells the views, on the message thread, after a parameter moved. A
        move on the message thread posts the reaction at once; a move on another thread (automation on the
        audio thread) only leaves the flag and wakes the poller, which finds it: posting there would allocate and lock. */
    struct ParameterReactions : juce::AsyncUpdater, MessageThreadPoller::Client
    {
        explicit ParameterReactions (LumbracAP& p)
            : owner (p)
        {
            poller->add (this);
        }
        ~ParameterReactions() override { stop(); }
        /** No reaction runs after this returns. */
        void stop()
        {
            poller->remove (this);
            cancelPendingUpdate();
        }
        void handleAsyncUpdate() override;
        void pollFromMessageThread() override
        {
            if (owner.reactionPending.load())
                handleAsyncUpdate();
        }
        bool isPolledOnlyWhenWoken() const override { return true; }
        LumbracAP& owner;
        juce::SharedResourcePointer<MessageThreadPoller> poller;
    };

    TripleBuffer<Tables> tables;
    Tables writerTables;                   // the writers' copy (tableLock)
    juce::CriticalSection tableLock;

    std::atomic<bool> morphEnabled{true}, bankB{false};

    RunningRMS inMeter{1024}, outMeter{1024};
    std::array<RunningRMS, 2> detectors{RunningRMS{1024}, RunningRMS{1024}};
    int meterCounter = 0, historyCounter = 0;
    std::array<float, 2> envelope{}, smoothedGain{};
    std::array<juce::Array<float>, 2> gainArray;
    juce::SmoothedValue<float> preGainRamp, driveRamp, outputRamp;
    juce::AudioBuffer<float> bandSum, inputCopy, work;
    int capacity = 0;
    double inputRms[2] = {0.0, 0.0};

    std::atomic<bool> reactionPending{false};
    std::atomic<int> movedCrossover{-1};
    /** Set by a block that pulled "Lo Crossover" down to "Hi Crossover" on the audio thread. */
    std::atomic<bool> loPulledDown{false};
    /** Set on the message thread while a crossover the effect corrected is announced. */
    bool announcingCorrection = false;
    ParameterReactions parameterReactions{*this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumbracAP)
};
