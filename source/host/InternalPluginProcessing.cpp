#include "host/EffectHost.h"
#include "host/InternalPlugin.h"
#include "host/SlotEffectSupport.h"

#include "content/ShippedPresets.h"

#include "dsp/CpuFeatures.h"
#include "dsp/WaveGenerator.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>

#if defined(__SSE2__)
 #include <immintrin.h>
#endif

namespace
{
void multiplyByRamp (float* data, int n, float start, float end) noexcept
{
    const float inc = (end - start) / (float) n;
    if (inc == 0.0f)
    {
        juce::FloatVectorOperations::multiply (data, start, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        data[i] *= start + (float) i * inc;
}

void addWithRamp (float* dest, const float* src, int n, float start, float end) noexcept
{
    const float inc = (end - start) / (float) n;
    if (inc == 0.0f)
    {
        juce::FloatVectorOperations::addWithMultiply (dest, src, start, n);
        return;
    }
    for (int i = 0; i < n; ++i)
        dest[i] += src[i] * (start + (float) i * inc);
}

/** Wet ramps g0 -> g1 over the block, dry the complement: a linear crossfade. */
void crossfade (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry, float g0, float g1)
{
    const int n = wet.getNumSamples();
    if (n <= 0)
        return;
    const bool wetIsClear = wet.hasBeenCleared();
    for (int ch = 0; ch < wet.getNumChannels(); ++ch)
    {
        auto* data = wet.getWritePointer (ch);
        if (! wetIsClear)
            multiplyByRamp (data, n, g0, g1);
        if (ch < dry.getNumChannels())
            addWithRamp (data, dry.getReadPointer (ch), juce::jmin (n, dry.getNumSamples()), 1.0f - g0, 1.0f - g1);
    }
}

/** The value a MIDI event carries for the activity display, or -1 when it carries none. */
float midiEventLevel (const juce::MidiMessage& m)
{
    if (m.isNoteOn())
        return m.getFloatVelocity();
    if (m.isController())
        return (float) m.getControllerValue() / 127.0f;
    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;
    if (m.isAftertouch())
        return (float) m.getAfterTouchValue() / 127.0f;
    return -1.0f;
}

/** The delay, in host samples, of sound made at the oversampled rate on its way down to the host's
    rate: a master's input is silent (the synthesizer's), so what it plays passes only this way. Found
    with an impulse through an oversampler like the processor's (allocates: preparation only). */
int latencyOfTheWayDown (size_t stages, int hostBlock)
{
    juce::dsp::Oversampling<float> probe (1, stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    probe.initProcessing ((size_t) hostBlock);
    juce::AudioBuffer<float> host (1, hostBlock);
    float peak = 0.0f;
    int where = 0;
    for (int block = 0; block * hostBlock < 4096; ++block)
    {
        host.clear();
        juce::dsp::AudioBlock<float> hostView (host);
        auto up = probe.processSamplesUp (hostView);
        up.clear();
        if (block == 0)
            up.setSample (0, 0, 1.0f);
        probe.processSamplesDown (hostView);
        for (int i = 0; i < hostBlock; ++i)
            if (std::abs (host.getSample (0, i)) > peak)
            {
                peak = std::abs (host.getSample (0, i));
                where = block * hostBlock + i;
            }
    }
    return where;
}

/** Copies MIDI from one time line to another whose samples are `factor` times as many (factor 1:
    as it is; a negative factor divides). Into storage reserved in prepareToPlay: nothing allocates. */
void copyMidiRescaled (juce::MidiBuffer& dest, const juce::MidiBuffer& source, int factor, int numDestSamples)
{
    dest.clear();
    for (const auto meta : source)
    {
        int position = factor >= 1 ? meta.samplePosition * factor : meta.samplePosition / -factor;
        if (numDestSamples > 0)
            position = juce::jlimit (0, numDestSamples - 1, position);
        dest.addEvent (meta.data, meta.numBytes, position);
    }
}

/** Whether no two channels of the buffer share their samples (a buffer may refer to one channel twice). */
bool hasDistinctChannels (const juce::AudioBuffer<float>& buffer) noexcept
{
    const float* const* channels = buffer.getArrayOfReadPointers();
    for (int a = 1; a < buffer.getNumChannels(); ++a)
        for (int b = 0; b < a; ++b)
            if (channels[a] == channels[b])
                return false;
    return true;
}

/** Whether every sample of the buffer is zero. */
bool isSilent (const juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (data[i] != 0.0f)
                return false;
    }
    return true;
}

/** Whether a host's play head tells where in the song the block starts (a position in quarter notes). */
bool hostHasSongPosition (juce::AudioPlayHead& hostPlayHead)
{
    const auto position = hostPlayHead.getPosition();
    return position.hasValue() && position->getPpqPosition().hasValue();
}

/** The master's soft clip of n samples in place. */
void softClipSamples (float* data, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    if (processorHasSse2())
    {
        // softClip without branches, four samples at a time, with the same operations on the same values: the
        // magnitude held at 1.5 (a NaN taken there too), less the square of what it exceeds 1 by, given the
        // sign of x; samples within 1 pass as they are.
        const __m128 one = _mm_set1_ps (1.0f), limit = _mm_set1_ps (1.5f), zero = _mm_setzero_ps();
        const __m128 signBit = _mm_set1_ps (-0.0f);
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x = _mm_loadu_ps (data + i);
            const __m128 m = _mm_andnot_ps (signBit, x);
            const __m128 held = _mm_min_ps (m, limit);
            const __m128 over = _mm_max_ps (_mm_sub_ps (held, one), zero);
            const __m128 bent = _mm_sub_ps (held, _mm_mul_ps (over, over));
            const __m128 negative = _mm_cmplt_ps (x, zero);
            const __m128 clipped = _mm_or_ps (bent, _mm_and_ps (negative, signBit));
            const __m128 outside = _mm_cmpnle_ps (m, one);
            _mm_storeu_ps (data + i, _mm_or_ps (_mm_and_ps (outside, clipped), _mm_andnot_ps (outside, x)));
        }
    }
#endif
    for (; i < n; ++i)
        data[i] = InternalPlugin::softClip (data[i]);
}
} // namespace

float InternalPlugin::softClip (float x) noexcept
{
    const float m = std::abs (x);
    if (m <= 1.0f)
        return x;
    const float s = x < 0.0f ? -1.0f : 1.0f;
    if (m < 1.5f)
        return s * (m - (m - 1.0f) * (m - 1.0f));
    return s * 1.25f;
}


void InternalPlugin::updateSyncAutomationForHost (int hostType)
{
    if (hostType == deferredGestureHostType)
        DawSupportsSyncAutomation = false;
}

//==================================================================================================
void InternalPlugin::prepareToPlay (double rate, int hostBlock)
{
    // The set-up everything this prepare makes (the default preset's voices below included) works at, told before
    // anything is made: a host's wrapper has told the base the same by now. Block first: a reader that sees the
    // rate sees a block of this prepare or of an earlier one, never none.
    preparedHostBlock.store (juce::jmax (1, hostBlock), std::memory_order_release);
    preparedHostRate.store (juce::jmax (44100.0, rate), std::memory_order_release);

    // A master that has loaded nothing loads its default preset here and now, before the callback lock (as a host's
    // restore runs: it prepares what it loads), when the preset is built in: its first block then plays it. Asked
    // for from the first blocks instead, the preset would land on the message thread a moment after them (on a busy
    // machine a second or more) and change the sound of the notes already playing. A host that restores a project
    // has set its state by now, or sets it after this, before notes come. Another copy of the preset (the user's,
    // one to download) is still asked for by the first blocks.
    if (isMaster && loadsDefaultPreset && ! stateRestored.load() && ! restorePending.load() && ! defaultPresetRequested.load()
        && getCurrentPresetName().isEmpty() && ShippedPresets::isShipped (getPresetFile (defaultPresetName)))
    {
        defaultPresetRequested.store (true);
        loadDefaultPreset();
    }

    const juce::ScopedLock sl (getCallbackLock());

    rate = juce::jmax (44100.0, rate);
    hostBlock = juce::jmax (1, hostBlock);
    sampleRate = (float) rate;

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != 4 * hostBlock)
        workBuffer.setSize (2, 4 * hostBlock);

    // The modulation pass's record of which parameters it modulates, read again at its first block.
    routedParams.assign ((size_t) params.size(), 1);
    routedCount = -1;
    unmodulatedValues.assign ((size_t) params.size(), {std::numeric_limits<float>::quiet_NaN(), 0.0f});

    setRateAndBufferSizeDetails (rate, hostBlock);

    const int factor = isMaster ? juce::jmax (1, oversamplingFactor) : 1;
    const double effectiveRate = rate * factor;
    const int effectiveBlock = hostBlock * factor;

    loadFade.stepsToTarget = (int) (effectiveRate / 100.0);
    loadFade.setCurrentAndTarget (-100.0f);
    fadeLevel.store (-100.0f);

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != 2 * effectiveBlock)
        dryBuffer.setSize (2, 2 * effectiveBlock);

    mixRamp.stepsToTarget = (int) std::floor (rate * 0.005);
    mixRamp.setCurrentAndTarget (mixRamp.target);

    // Longer host blocks are run in pieces of this size: the work and dry buffers and the
    // per-sample modulation buffers then always have room.
    maxChunkSize = juce::jmax (1, juce::jmin (hostBlock, ParameterValueObject::modBufferSize / factor));

    for (auto* m : {&processedMidi, &chunkMidi, &chunkMidiOut, &modMidiIn, &modMidiOut, &chainScratchMidi})
        m->ensureSize (blockMidiRoom);

    // What this instance's modulators and the processors inside it count time by (a processor inside another
    // follows its owner's play head, and so its owner's rate).
    if (&getInstancePlayHead() == &instancePlayHead)
        instancePlayHead.setProcessingSetup (effectiveRate, effectiveBlock);

    inNode.prepare (effectiveRate);
    outNode.prepare (effectiveRate);
    // A processor inside another (a chain slot's effect, a voice's filter, an effect's analyser, LFO or
    // stage) is brought in by its owner: its gain stages start at their level. Fading them in from silence
    // would be heard as a gap each time an effect is loaded while the music plays. Only the master fades
    // in from silence, at its first block.
    if (! isMaster)
    {
        inNode.settleAtTargets();
        outNode.settleAtTargets();
    }

    if (isMaster)
    {
        // A value given a depth where nothing may allocate (the audio thread) gets its buffer here. The
        // per-sample copies of the modulation for editors (prepareVisualModulation) are not made here: the
        // editors show each value's modulation of the block (its scalar, which every value keeps), and an 8 KB
        // buffer made and zeroed for each of a master's values was most of what preparing an instance touched.
        for (auto* p : params)
        {
            auto* value = p->getParam();
            if (value->hasDepth())
                value->prepareModulation();
        }
        if (oversamplingFactor >= 2)
        {
            const auto stages = (size_t) (int) (float) std::log2 ((double) oversamplingFactor);
            // Whole-sample latency, so that the host can line notes up with the audio exactly.
            oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
                2, stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
            oversampler->initProcessing ((size_t) hostBlock);
            // The whole up-sampled buffer: a block of silent input after enough silence is not filtered, only
            // cleared there. An up-sampling of no samples hands out where that buffer lies without running the
            // filter (up-sampling a silent host block to reach it cost more than the rest of the preparation).
            float silence[2] = {};
            float* silentChannels[2] = {silence, silence + 1};
            const auto start = oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (silentChannels, 2, 0));
            if (start.getNumChannels() == 2)
            {
                upsampledChannels = {start.getChannelPointer (0), start.getChannelPointer (1)};
                fullUpsampledBlock = juce::dsp::AudioBlock<float> (upsampledChannels.data(), 2,
                                                                  (size_t) hostBlock * (size_t) oversamplingFactor);
            }
            else
            {
                fullUpsampledBlock = {};
            }
            oversampler->reset();
            decimator = HalfBandDecimator();
            if (stages == 1)
                decimator.prepare (2, hostBlock);
            // The up-sampling filter is no longer than twice the way up and down at the oversampled rate.
            silentInputHistory = 4 * (int) std::ceil (oversampler->getLatencyInSamples()) + 2 * oversamplingFactor + 8;
            silentInputSamples = silentInputHistory;
        }

        updateSyncAutomationForHost ((int) juce::PluginHostType().type);

        sharedData->setAudioSetup (effectiveRate, effectiveBlock);

        if (effectsHost == nullptr)
            effectsHost = std::make_unique<EffectsHost> (this);
    }

    if (effectsHost != nullptr)
    {
        effectsHost->prepareToPlay (effectiveRate, effectiveBlock);
        changeGate.listenTo (*effectsHost);
    }

    prepareToPlay_internal (effectiveRate, effectiveBlock);
    keyboardState.reset();
    reportMasterLatency (*this);
    waitForModulatorTables();
}

void InternalPlugin::waitForModulatorTables()
{
    if (! isMaster && ! runsOwnModulators)
        return;
    // Without the wait, an LFO's sweep would be missing from the first blocks of a render started at once (a
    // bounce right after a project loads), more or fewer of them as the machine is busy.
    auto ready = [this]
    {
        // Tried, not waited for: this runs under the callback lock, which a slot's change may want after it.
        const juce::ScopedTryLock sl (modulators.getLock());
        if (! sl.isLocked())
            return false;
        for (auto* mod : modulators)
            if (mod != nullptr && mod->enabled && ! mod->isReadyToRun())
                return false;
        return true;
    };
    WaveGenerator::waitForTables (ready);
}

int oversamplerLatency (int factor)
{
    if (factor < 2)
        return 0;
    const auto stages = (size_t) (int) (float) std::log2 ((double) factor);
    // Measured once per stage count and process: the filters' delay is the same for every block size.
    static std::array<std::atomic<int>, 8> measured{};
    auto& slot = measured[juce::jmin<size_t> (stages, measured.size() - 1)];
    int samples = slot.load() - 1;
    if (samples < 0)
    {
        samples = latencyOfTheWayDown (stages, 512);
        slot.store (samples + 1);
    }
    return samples;
}

void reportMasterLatency (InternalPlugin& processor)
{
    if (! processor.isMasterProcessor())
        return;
    const int factor = juce::jmax (1, processor.oversamplingFactor);
    int total = oversamplerLatency (factor);
    // The chain runs at the oversampled rate.
    if (processor.effectsHost != nullptr)
        total += juce::roundToInt ((double) processor.effectsHost->getLatencySamples() / (double) factor);
    if (total != processor.getLatencySamples())
        processor.setLatencySamples (total);
}

//==================================================================================================
void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (sharedData->noAudioProcessing.load())
    {
        midi.clear();
        if (! buffer.hasBeenCleared())
            buffer.clear();
        return;
    }

    if (preparedHostRate.load (std::memory_order_relaxed) <= 0.0 || maxChunkSize <= 0)
        return;
    lastBlock.mark (buffer.getNumSamples(), preparedHostRate.load (std::memory_order_relaxed));

    const int total = buffer.getNumSamples();
    if (total <= maxChunkSize)
    {
        processChunk (buffer, midi);
        return;
    }

    // A block longer than prepared is processed in pieces; each piece's MIDI is moved to its own
    // time line and back, through buffers reserved in prepareToPlay.
    chunkMidiOut.clear();
    for (int start = 0; start < total; start += maxChunkSize)
    {
        const int len = juce::jmin (maxChunkSize, total - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);
        chunkMidi.clear();
        chunkMidi.addEvents (midi, start, len, -start);
        processChunk (piece, chunkMidi);
        chunkMidiOut.addEvents (chunkMidi, 0, len, start);
    }
    midi.swapWith (chunkMidiOut);
    chunkMidiOut.clear();
}

void InternalPlugin::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int hostSamples = buffer.getNumSamples();
    keyboardState.processNextMidiBuffer (midi, 0, hostSamples, true);

    inNode.processAudio (buffer);

    const bool oversampling = isMaster && oversamplingFactor > 1 && oversampler != nullptr && buffer.getNumChannels() > 0;
    juce::AudioBuffer<float>* work = &workBuffer;
    if (oversampling)
    {
        // Reading through write pointers: the host's buffer must count as holding audio.
        buffer.getWritePointer (0);
        // A synthesizer's input is mostly silent: once the up-sampler has only zeros in its history, up-sampling
        // silence gives silence, and its filter is skipped.
        const bool silent = isSilent (buffer);
        const bool historySilent = silentInputSamples >= silentInputHistory;
        silentInputSamples = silent ? juce::jmin (silentInputHistory, silentInputSamples + hostSamples) : 0;
        const size_t upsampledLength = (size_t) hostSamples * (size_t) oversamplingFactor;
        bool silentBlock = false;
        if (silent && historySilent && buffer.getNumChannels() == 2
            && fullUpsampledBlock.getNumChannels() == 2 && upsampledLength <= fullUpsampledBlock.getNumSamples())
        {
            upsampledBlock = fullUpsampledBlock.getSubBlock (0, upsampledLength);
            silentBlock = true;
        }
        else
        {
            juce::dsp::AudioBlock<float> hostBlock (buffer);
            upsampledBlock = oversampler->processSamplesUp (hostBlock);
        }
        float* channels[2] = {upsampledBlock.getChannelPointer (0),
                              upsampledBlock.getChannelPointer (juce::jmin<size_t> (1, upsampledBlock.getNumChannels() - 1))};
        upsampledView.setDataToReferTo (channels, (int) juce::jmin<size_t> (2, upsampledBlock.getNumChannels()),
                                        (int) upsampledBlock.getNumSamples());
        // Silence is cleared through the view, which then says so: the synthesizer does not clear it again, and its
        // first voice writes where it would have added.
        if (silentBlock)
            upsampledView.clear();
        work = &upsampledView;
    }
    else if (hasDistinctChannels (buffer))
    {
        // Processed where it lies: a copy into the work buffer and back would give the same samples.
        work = &buffer;
    }
    else
    {
        workBuffer.makeCopyOf (buffer, true);
    }

    const auto started = std::chrono::steady_clock::now();
    const int n = work->getNumSamples();
    if (n == 0)
        return;

    if (isMaster)
    {
        for (auto* p : params)
            p->getParam()->clearModBuffer (n);

        requestDefaultPresetIfNeeded();

        // The host's play head is read here and only here, inside the block it was given for; everything
        // of this instance reads the copy in its own play head (another instance, on another thread, may be
        // somewhere else). Without a host position (no play head, the host took its own back, or one that
        // tells no place in the song, as JUCE's own player) the own clock runs: one step per host sample at
        // the host's rate, whatever the oversampling.
        auto* hostPlayHead = getPlayHead();
        const bool hostPositioned = hostPlayHead != nullptr && hostHasSongPosition (*hostPlayHead);
        if (! hostPositioned || juce::JUCEApplicationBase::createInstance != nullptr || ! followHostPosition)
            instancePlayHead.moveMarkers (hostSamples, (float) preparedHostRate.load (std::memory_order_relaxed));
        else
            instancePlayHead.updateFromDAW (hostPlayHead);
    }

    // Events keep their place in time: at the oversampled rate their offsets are scaled with it.
    const int rateFactor = oversampling ? juce::jmax (1, n / juce::jmax (1, hostSamples)) : 1;
    copyMidiRescaled (processedMidi, midi, rateFactor, n);

    processMods (*work, midi);

    // The dry signal is read by the mix, by a load fade that has not settled, and by processors that mix
    // themselves; a settled plug-in in a chain (every voice's filter) needs none.
    // Only a restore of the processor's own: one of its chain's effects loading is the slot's business, and the
    // processor's sound goes on meanwhile.
    const bool loading = isRestoringItself();
    const bool fadeSettled = ! loading && ! loadFade.isSmoothing() && loadFade.current == 0.0f && loadFade.target == 0.0f;
    if (isMaster || appliesOwnMix || ! fadeSettled)
        dryBuffer.makeCopyOf (*work, true);

    // A load fades the sound out before anything changes: its restore waits until the fade is done, so until then
    // the processor plays on as it was, under the fade. A master fades itself, to silence; an effect in a chain
    // slot is faded by the slot, to the slot's dry signal (held in time with the effect's delay), and keeps its own
    // level meanwhile. Cleared from the first loading block instead, a synthesizer (whose dry side is silence) or
    // an effect heard wet would be cut, not faded. Once the restore has stopped waiting (faded, or no blocks came
    // in time) it changes what a block reads: every block is cleared then, and the fade keeps it out of hearing.
    const bool slotFades = fadedBySlot.load (std::memory_order_relaxed);
    loadFade.setTarget (loading && ! slotFades ? -100.0f : 0.0f);
    const bool waitedFor = loadSaveThread != nullptr && loadSaveThread->waitingForFade.load();
    const bool playsOnUnderFade = waitedFor && (slotFades ? ! slotWetSilent.load() : isMaster && loadFade.current > -100.0f);
    if (loading && ! playsOnUnderFade)
    {
        if (! work->hasBeenCleared())
            work->clear();
    }
    else
    {
        copyMidiRescaled (processedMidi, midi, rateFactor, n);
        processBlock_internal (*work, processedMidi);
        if (isMaster || appliesOwnMix)
            mixToBuffer (*work);
    }

    const float g0 = fadeGain (loadFade.current);
    const float g1 = fadeGain (loadFade.skip (n));
    fadeLevel.store (loadFade.current);
    if (! (g0 == 1.0f && g1 == 1.0f))
        crossfade (*work, dryBuffer, g0, g1);

    if (effectsHost != nullptr)
    {
        chainScratchMidi.clear();
        effectsHost->processMidi (midi, chainScratchMidi);
        // The chain runs at the rate of the work buffer: its slots hear the events where they fall at that rate
        // (at the host's offsets, an event would land early, at half its time under 2x oversampling).
        copyMidiRescaled (chainScratchMidi, midi, rateFactor, n);
        effectsHost->applyEffects (*work, chainScratchMidi);
        chainScratchMidi.clear();
    }

    outNode.processAudio (*work);

    if (isMaster)
    {
        for (int ch = 0; ch < work->getNumChannels(); ++ch)
            softClipSamples (work->getWritePointer (ch), n);
        // Back to the host's time line.
        copyMidiRescaled (chainScratchMidi, processedMidi, -rateFactor, hostSamples);
        processMidiOut (midi, chainScratchMidi, hostSamples);
        chainScratchMidi.clear();
    }

    // The load is the share of real time the block took: host samples at the host's rate. Timed in nanoseconds:
    // the framework's high-resolution ticks count microseconds, and a short, light block read as no load at all.
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    if (n > 64 && preparedHostRate.load (std::memory_order_relaxed) > 0.0)
        cpuLoad.store ((float) (elapsed / ((double) hostSamples / preparedHostRate.load (std::memory_order_relaxed))), std::memory_order_release);

    if (oversampling)
    {
        if (! buffer.hasBeenCleared())
            buffer.clear();
        buffer.getWritePointer (0);
        const int channels = juce::jmin (buffer.getNumChannels(), (int) upsampledBlock.getNumChannels(), 2);
        if (decimator.isPrepared() && hostSamples <= decimator.getMaxSamples() && channels == 2
            && (int) upsampledBlock.getNumSamples() >= 2 * hostSamples)
        {
            const float* upsampled[2] = {upsampledBlock.getChannelPointer (0), upsampledBlock.getChannelPointer (1)};
            decimator.process (upsampled, buffer.getArrayOfWritePointers(), channels, hostSamples);
        }
        else
        {
            juce::dsp::AudioBlock<float> hostBlock (buffer);
            oversampler->processSamplesDown (hostBlock);
        }
    }
    else if (work != &buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            if (work->getNumChannels() == 0)
                buffer.clear (ch, 0, hostSamples);
            else
                buffer.copyFrom (ch, 0, *work, ch % work->getNumChannels(), 0, juce::jmin (n, hostSamples));
        }
    }

    // The samples only for an open editor; the block's modulation value always (a parameter's own display).
    if (isMaster)
    {
        const int shown = isDisplayed() ? n : 0;
        for (auto* p : params)
            p->getParam()->commitVisualModulation (shown);
    }
}

//==================================================================================================
void InternalPlugin::mixToBuffer (juce::AudioBuffer<float>& wet)
{
    // Mixed in every block it runs, whatever another thread does meanwhile (a save, a restore playing on under its
    // fade): left out, the wet side would sound alone, at full level, for as long as that takes.
    if (dryBuffer.getNumChannels() == 0)
        return;

    mixRamp.setTarget (mixTarget());

    const int n = wet.getNumSamples();
    const float a0 = mixRamp.current;
    const float a1 = mixRamp.skip (n);
    if (a0 == 1.0f && a1 == 1.0f)
        return; // fully wet: the wet signal as it is
    crossfade (wet, dryBuffer, a0, a1);
}

float InternalPlugin::mixTarget() const
{
    return enabledParam.getParamValue() == 0.0f ? 0.0f : mixParam.getParamValue() / 100.0f;
}

void InternalPlugin::processMidiOut (juce::MidiBuffer& midi, juce::MidiBuffer& processed, int numSamples)
{
    midi.clear();
    midi.addEvents (processed, 0, numSamples, 0);
    writeLevel (midiOutLevel, midi);
}

void InternalPlugin::writeLevel (std::atomic<float>& levelAtomic, const juce::MidiBuffer& midi)
{
    double level = levelAtomic.load (std::memory_order_relaxed);
    if (midi.isEmpty())
    {
        if (level > 0.0)
        {
            level *= 0.9;
            if (level < 0.1)
                level = 0.0;
        }
        levelAtomic.store ((float) level, std::memory_order_relaxed);
        return;
    }

    double value = 0.0;
    for (const auto meta : midi)
    {
        const float v = midiEventLevel (meta.getMessage());
        if (v >= 0.0f)
            value = v;
    }
    level = value > level ? value : value * 0.1 + level * 0.9;
    if (level < 0.05)
        level = 0.0;
    levelAtomic.store ((float) level, std::memory_order_relaxed);
}

//==================================================================================================
void InternalPlugin::requestDefaultPresetIfNeeded()
{
    // Asked for once: the message thread decides whether it is still wanted when it gets there.
    if (! loadsDefaultPreset || stateRestored.load() || defaultPresetRequested.load())
        return;
    if (isLoading() || isSaving() || restorePending.load())
        return;
    defaultPresetRequested.store (true);
    audioThreadRequests.defaultPreset.store (true);
    audioThreadRequests.poll.request();
}

void InternalPlugin::requestPresetStep (int step)
{
    audioThreadRequests.presetSteps.fetch_add (step);
    audioThreadRequests.poll.request();
}

void InternalPlugin::sendChangeMessageFromAnyThread()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        sendChangeMessage();
        return;
    }
    audioThreadRequests.processorChanged.store (true);
    audioThreadRequests.poll.request();
}

void InternalPlugin::AudioThreadRequests::carryOut()
{
    if (processorChanged.exchange (false))
        owner.sendChangeMessage();
    if (modulatorsChanged.exchange (false))
        owner.modChangeBroadcaster.sendChangeMessage();
    if (deferredMerges.exchange (false))
        owner.mergeDeferredRecords();

    if (defaultPreset.exchange (false) && ! owner.stateRestored.load() && owner.getCurrentPresetName().isEmpty())
        owner.loadDefaultPreset();

    for (int steps = presetSteps.exchange (0); steps != 0; steps += steps > 0 ? -1 : 1)
    {
        if (steps > 0)
            owner.nextPreset();
        else
            owner.prevPreset();
    }
}
