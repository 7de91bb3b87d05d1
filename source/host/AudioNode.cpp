#include "host/AudioNode.h"
#include "dsp/CpuFeatures.h"

#include "ui/Style.h"

#include <algorithm>
#include <cmath>
#include <cstring>

//==============================================================================
RunningRMS::RunningRMS (int windowSize)
{
    if (windowSize > 0)
        applyWindow (windowSize);
}

RunningRMS::~RunningRMS() = default;

void RunningRMS::setWinSize (int windowSize)
{
    if (windowSize < 1 || windowSize == window)
        return;
    applyWindow (windowSize);
}

void RunningRMS::reserve (int maxWindow)
{
    if (maxWindow < 1 || 2 * maxWindow <= sampleRing.size())
        return;
    sampleRing.resize (2 * maxWindow);
    peakDeque.resize (2 * maxWindow);
    // The grown rings start from a clean history.
    const int w = window;
    window = 0;
    applyWindow (w > 0 ? w : maxWindow);
}

void RunningRMS::setWinSizeWithinCapacity (int windowSize)
{
    setWinSize (juce::jmin (windowSize, sampleRing.size() / 2));
}

void RunningRMS::applyWindow (int windowSize)
{
    writeIndex = 0;
    window = windowSize;
    perSample = 1.0 / (double) windowSize;
    sums = {};
    peakIndex.store (0, std::memory_order_relaxed);
    currentRMS = 0.0;
    currentAverage = 0.0;

    if (sampleRing.size() < 2 * windowSize)
    {
        sampleRing.resize (2 * windowSize);
        peakDeque.resize (2 * windowSize);
    }

    juce::FloatVectorOperations::clear (sampleRing.getRawDataPointer(), sampleRing.size());
    zerosInRow = sampleRing.size();
    peakDqClear();
}

namespace
{
double squareCappedAtOne (float x) noexcept
{
    return juce::jmin (1.0, (double) x * (double) x);
}

#pragma GCC diagnostic ignored "-Wpsabi"
typedef double FourDoubles __attribute__ ((vector_size (32)));
typedef float FourFloats __attribute__ ((vector_size (16)));

/** The four lanes of accumulate's main loop in one register where the processor has AVX: lane k takes the same
    terms in the same order as q[k] and s[k] there, so the sums are the same. */
__attribute__ ((target ("avx"))) int accumulateFourWide (const float* x, int count, double* q, double* s) noexcept
{
    FourDoubles squares{}, sums{};
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        FourFloats f;
        std::memcpy (&f, x + i, sizeof (f));
        const FourDoubles d = __builtin_convertvector (f, FourDoubles);
        const FourDoubles square = d * d;
        squares += square < 1.0 ? square : FourDoubles{} + 1.0;
        sums += d;
    }
    for (int k = 0; k < 4; ++k)
    {
        q[k] = squares[k];
        s[k] = sums[k];
    }
    return i;
}

/** Adds the samples of a run and their squares (capped at 1) to two sums. Each term is exact in a double
    (a float's square fits its mantissa), so the terms that leave the window later cancel the ones that came
    in up to the rounding of the sums; four independent lanes let the additions overlap. */
void accumulate (const float* x, int count, double& squares, double& sum) noexcept
{
    const bool wide = allowedSimdLevel() >= SimdLevel::avx;
    double q[4] = {}, s[4] = {};
    int i = 0;
    if (wide)
        i = accumulateFourWide (x, count, q, s);
    else
        for (; i + 4 <= count; i += 4)
            for (int k = 0; k < 4; ++k)
            {
                q[k] += squareCappedAtOne (x[i + k]);
                s[k] += (double) x[i + k];
            }
    for (; i < count; ++i)
    {
        q[0] += squareCappedAtOne (x[i]);
        s[0] += (double) x[i];
    }
    squares += (q[0] + q[1]) + (q[2] + q[3]);
    sum += (s[0] + s[1]) + (s[2] + s[3]);
}

/** The largest magnitude of a run (0 for an empty one), in eight lanes. */
float largestMagnitude (const float* x, int count) noexcept
{
    float m[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            m[k] = juce::jmax (m[k], std::abs (x[i + k]));
    for (; i < count; ++i)
        m[0] = juce::jmax (m[0], std::abs (x[i]));
    return juce::jmax (juce::jmax (juce::jmax (m[0], m[1]), juce::jmax (m[2], m[3])),
                       juce::jmax (juce::jmax (m[4], m[5]), juce::jmax (m[6], m[7])));
}
} // namespace

// Inlined into its one caller: a meter fed one sample at a time pays for every call.
forcedinline RunningRMS::Sums RunningRMS::addOneByOne (const float* samples, int count, int silentFrom, Sums running) noexcept
{
    // The running values stay in locals for the call: through the members, every sum and index would make a
    // round trip to memory per sample.
    float* ring = sampleRing.getRawDataPointer();
    int* deque = peakDeque.getRawDataPointer();
    const int n = sampleRing.size();
    const int dequeSize = peakDeque.size();
    int write = writeIndex, front = dqFront, back = dqBack;
    double squares = running.squares, sum = running.samples;

    for (int i = 0; i < silentFrom; ++i)
    {
        const float x = samples[i];
        int old = write - window;
        if (old < 0)
            old += n;

        const float leaving = ring[old];
        sum += (double) x - (double) leaving;
        ring[write] = x;

        // The square leaving the sum is worked out again from its sample, exactly as it was when it came in:
        // a ring of the squares would only repeat the sample ring in doubles (300 KB per meter at 192 kHz).
        squares += squareCappedAtOne (x) - squareCappedAtOne (leaving);

        if (front != back && deque[front] == old)
            front = front + 1 >= dequeSize ? 0 : front + 1;
        const float magnitude = std::abs (x);
        while (front != back)
        {
            const int last = back == 0 ? dequeSize - 1 : back - 1;
            if (std::abs (ring[deque[last]]) > magnitude)
                break;
            back = last;
        }
        deque[back] = write;
        back = back + 1 >= dequeSize ? 0 : back + 1;

        write = write + 1 >= n ? 0 : write + 1;
    }

    if (silentFrom < count)
    {
        for (int i = silentFrom; i < count; ++i)
        {
            ring[write] = samples[i];
            write = write + 1 >= n ? 0 : write + 1;
        }
        const int newest = write == 0 ? n - 1 : write - 1;
        front = 0;
        back = dequeSize > 1 ? 1 : 0;
        deque[0] = newest;
    }

    writeIndex = write;
    dqFront = front;
    dqBack = back;
    peakIndex.store (deque[front], std::memory_order_relaxed);
    return {squares, sum};
}

// Inlined into both public calls, so that a single sample's call drops the block's branches altogether.
forcedinline void RunningRMS::append (const float* samples, int count) noexcept
{
    if (sampleRing.isEmpty() || window < 1 || samples == nullptr || count <= 0)
        return;
    jassert (peakDeque.size() == sampleRing.size() && sampleRing.size() >= 2 * window);

    // Silence is the most common input of all (a synthesizer's input, a gap between notes). A zero that
    // comes in while the whole window is zero changes neither sum and leaves itself the only peak: from
    // the first such sample on, the block is only stored.
    int lastNonZero = count - 1;
    while (lastNonZero >= 0 && samples[lastNonZero] == 0.0f)
        --lastNonZero;
    const int zerosBefore = lastNonZero < 0 ? zerosInRow : 0;
    const int silentFrom = juce::jmin (count, lastNonZero + 1 + juce::jmax (0, window - zerosBefore));
    const int n = sampleRing.size();
    zerosInRow = lastNonZero < 0 ? juce::jmin (n, zerosInRow + count) : juce::jmin (n, count - 1 - lastNonZero);

    // The sums travel by value: held by reference across the block's call, they would live in memory
    // through every sample of the one-by-one loop as well.
    Sums s = count < shortestBlock ? addOneByOne (samples, count, silentFrom, sums) : addBlock (samples, count, sums);

    // A silent window measures exactly nothing, whatever rounding the sums gathered while it emptied.
    const bool silent = zerosInRow >= window;
    s.squares = juce::jlimit (0.0, silent ? 0.0 : (double) window, s.squares);
    s.samples = silent ? 0.0 : s.samples;
    sums = s;
    currentRMS = std::sqrt (s.squares * perSample);
    currentAverage = s.samples * perSample;
}

void RunningRMS::addSample (float x) noexcept
{
    append (&x, 1);
}

void RunningRMS::addSamples (const float* samples, int count) noexcept
{
    append (samples, count);
}

RunningRMS::Sums RunningRMS::addBlock (const float* samples, int count, Sums running) noexcept
{
    float* ring = sampleRing.getRawDataPointer();
    int* deque = peakDeque.getRawDataPointer();
    const int n = sampleRing.size();
    const int dequeSize = peakDeque.size();
    const int w = window;
    const int oldWrite = writeIndex;
    const int newWrite = (int) (((juce::int64) oldWrite + count) % n);
    const int newest = newWrite == 0 ? n - 1 : newWrite - 1;
    auto next = [dequeSize] (int i) { return i + 1 >= dequeSize ? 0 : i + 1; };
    auto previous = [dequeSize] (int i) { return i == 0 ? dequeSize - 1 : i - 1; };

    // A window that ends silent needs no sums (they are zero) and holds only its newest sample as peak.
    const bool endsSilent = zerosInRow >= w;

    // The sums change by what enters minus what leaves, taken from the ring before the block overwrites it (the
    // ring holds twice the window, so the leaving run and the written one never meet). A block as long as the
    // window replaces the sums outright, shedding whatever rounding they carried.
    if (! endsSilent)
    {
        if (count >= w)
        {
            running = {};
            accumulate (samples + count - w, w, running.squares, running.samples);
        }
        else
        {
            double inSquares = 0.0, inSum = 0.0, outSquares = 0.0, outSum = 0.0;
            accumulate (samples, count, inSquares, inSum);
            int old = oldWrite - w;
            if (old < 0)
                old += n;
            const int untilEnd = juce::jmin (count, n - old);
            accumulate (ring + old, untilEnd, outSquares, outSum);
            accumulate (ring, count - untilEnd, outSquares, outSum);
            running.squares += inSquares - outSquares;
            running.samples += inSum - outSum;
        }
    }

    // Only the last ring's worth of a block longer than the ring stays.
    {
        const int kept = juce::jmin (count, n);
        const float* source = samples + (count - kept);
        int start = newWrite - kept;
        if (start < 0)
            start += n;
        const int untilEnd = juce::jmin (kept, n - start);
        std::copy (source, source + untilEnd, ring + start);
        std::copy (source + untilEnd, source + kept, ring);
    }
    writeIndex = newWrite;

    if (endsSilent)
    {
        dqFront = 0;
        dqBack = dequeSize > 1 ? 1 : 0;
        deque[0] = newest;
        peakIndex.store (newest, std::memory_order_relaxed);
        return running;
    }

    // Positions that have left the window go from the front (all of them, when the block fills the window).
    int front = dqFront, back = dqBack;
    if (count >= w)
        front = back;
    else
        while (front != back)
        {
            int age = newest - deque[front];
            if (age < 0)
                age += n;
            if (age < w)
                break;
            front = next (front);
        }

    // The block's part of the window keeps the samples louder than every later one: from the newest back,
    // each that beats all before it in this walk. Runs whose largest magnitude beats none are skipped
    // whole, so a walk over noise reads most of the block only through the vectorised maxima. The
    // positions are found newest first and go below the front (free, as the deque and the block's
    // part together never exceed the window and the deque holds twice that), oldest ending lowest.
    constexpr int runLength = 64;
    const int firstInWindow = count - juce::jmin (count, w);
    float loudest = -1.0f;
    int slot = front, found = 0;
    for (int end = count; end > firstInWindow; end -= runLength)
    {
        const int begin = juce::jmax (firstInWindow, end - runLength);
        if (largestMagnitude (samples + begin, end - begin) <= loudest)
            continue;
        for (int i = end - 1; i >= begin; --i)
        {
            const float magnitude = std::abs (samples[i]);
            if (magnitude <= loudest)
                continue;
            loudest = magnitude;
            int position = newest - (count - 1 - i);
            if (position < 0)
                position += n;
            slot = previous (slot);
            deque[slot] = position;
            ++found;
        }
    }

    // Earlier positions no louder than the block's loudest can never be the peak again; the block's follow them.
    while (front != back && std::abs (ring[deque[previous (back)]]) <= loudest)
        back = previous (back);
    for (int k = 0; k < found; ++k, slot = next (slot))
    {
        deque[back] = deque[slot];
        back = next (back);
    }

    dqFront = front;
    dqBack = back;
    peakIndex.store (deque[front], std::memory_order_relaxed);
    return running;
}

float RunningRMS::getCurrentPeak() const noexcept
{
    const int i = peakIndex.load (std::memory_order_relaxed);
    if (i < 0 || i >= sampleRing.size())
        return 0.0f;
    return std::abs (sampleRing.getUnchecked (i));
}

//==============================================================================
LevelMeter::LevelMeter (int windowSize)
{
    reserve (windowSize);
    setWinSizeWithinCapacity (windowSize);
}

void LevelMeter::reserve (int maxWindow)
{
    const int runs = (juce::jmax (1, maxWindow) + runLength - 1) / runLength;
    if (runs <= getCapacity())
        return;
    runSquares.assign ((size_t) runs, 0.0);
    runPeaks.assign ((size_t) runs, 0.0f);
    // The grown ring starts from a clean history over the window it measured.
    setWinSizeWithinCapacity (window > 0 ? window : maxWindow);
}

void LevelMeter::setWinSizeWithinCapacity (int windowSize) noexcept
{
    if (windowSize < 1)
        return;
    window = windowSize;
    runsInWindow = juce::jmin (getCapacity(), (windowSize + runLength - 1) / runLength);
    std::fill (runSquares.begin(), runSquares.begin() + runsInWindow, 0.0);
    std::fill (runPeaks.begin(), runPeaks.begin() + runsInWindow, 0.0f);
    writeRun = 0;
    inRun = 0;
    partialSquares = 0.0;
    partialPeak = 0.0f;
    rms.store (0.0f, std::memory_order_relaxed);
    peak.store (0.0f, std::memory_order_relaxed);
}

void LevelMeter::addSamples (const float* samples, int count) noexcept
{
    if (runsInWindow < 1 || samples == nullptr || count <= 0)
        return;

    bool finishedRun = false;
    for (int done = 0; done < count;)
    {
        const int take = juce::jmin (count - done, runLength - inRun);
        double unusedSum = 0.0;
        accumulate (samples + done, take, partialSquares, unusedSum);
        partialPeak = juce::jmax (partialPeak, largestMagnitude (samples + done, take));
        done += take;
        inRun += take;
        if (inRun == runLength)
        {
            runSquares[(size_t) writeRun] = partialSquares;
            runPeaks[(size_t) writeRun] = partialPeak;
            writeRun = writeRun + 1 >= runsInWindow ? 0 : writeRun + 1;
            inRun = 0;
            partialSquares = 0.0;
            partialPeak = 0.0f;
            finishedRun = true;
        }
    }
    if (finishedRun)
        publish();
}

void LevelMeter::publish() noexcept
{
    // Summed afresh over the window each time: a silent window measures exactly nothing, and no rounding
    // gathers in a running sum.
    double squares = 0.0;
    float loudest = 0.0f;
    for (int r = 0; r < runsInWindow; ++r)
    {
        squares += runSquares[(size_t) r];
        loudest = juce::jmax (loudest, runPeaks[(size_t) r]);
    }
    const double length = (double) runsInWindow * runLength;
    rms.store ((float) std::sqrt (juce::jlimit (0.0, length, squares) / length), std::memory_order_relaxed);
    peak.store (loudest, std::memory_order_relaxed);
}

//==============================================================================
namespace
{
float decibelsToGainOrSilence (float dB)
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}
} // namespace

AudioNode::AudioNode (juce::String nodeName)
    : name (std::move (nodeName))
    , volume ("Volume", juce::NormalisableRange<float> (0.0f, 1.0f))
    , pan ("Pan", juce::NormalisableRange<float> (0.0f, 1.0f))
    , mute ("Mute", juce::NormalisableRange<float> (0.0f, 1.0f))
    , solo ("Solo", juce::NormalisableRange<float> (0.0f, 1.0f))
{
    volume.setMaxRange (-80.0f, 6.0f);
    volume.setUnits ("dB");
    volume.setSkewFactorFromMidPoint (-12.0);
    volume.setParamValue (0.0f);
    volume.setDefaultValue (0.0f, false);

    pan.setMaxRange (-100.0f, 100.0f);
    pan.setUnits ("%");
    pan.setParamValue (0.0f);
    pan.setDefaultValue (0.5f, true);

    mute.getParam()->integerSteps = true;
    mute.buttonMode = 1;
    mute.setParamValue (0.0f);
    mute.setDefaultValue (0.0f, true);

    solo.setName ("S");
    solo.getParam()->integerSteps = true;
    solo.buttonMode = 1;
    solo.setParamValue (0.0f);
    solo.setDefaultValue (0.0f, true);

    // The meters keep their construction window until the owner prepares the node: prepare() grows them to the
    // node's own rate when the node meters. Sizing them for a rate here only filled rings that most nodes
    // (every voice's) never use.

    // The post-gain queues start with room for nothing: nothing is written to them before a view reads the node,
    // and the first reader gives them their full size. The many nodes nobody reads (every voice's, an analyser's
    // own, a chain with no editor) hold neither 80 KB nor a page of their own unused.
    leftQueue = new LockFreeQueue (1);
    rightQueue = new LockFreeQueue (1);

    setIcons();
}

AudioNode::~AudioNode() = default;

juce::Path AudioNode::createMuteIcon()
{
    juce::Path p;
    p.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    p.startNewSubPath (3.0f, 17.0f);
    p.lineTo (17.0f, 3.0f);
    return p;
}

void AudioNode::setIcons()
{
    auto& lf = StyleSheet::getShared();
    // Every node of every processor shows the same icon: drawn once for the process.
    static const juce::Path muteIcon = createMuteIcon();
    mute.getParam()->setIconPath (muteIcon);
    mute.getParam()->setColor (lf.findColour (StyleSheet::muteColourId), false);
    solo.getParam()->setColor (lf.findColour (StyleSheet::soloColourId), false);
}

void AudioNode::loadTriggerIcons()
{
    mute.getParam()->setIconPath (createMuteIcon());
}

void AudioNode::prepare (double sampleRate)
{
    if (sampleRate > 0.0)
        preparedRate.store (sampleRate, std::memory_order_relaxed);
    // Nobody reads the levels of a node that does not meter (those inside synth voices, an analyser's own):
    // its meters keep their small construction ring. The queues grow when a view first reads the node.
    if (! isMetering())
        return;
    const int w = (int) sampleRate / 10;
    leftMeter.reserve (w);
    rightMeter.reserve (w);
}

void AudioNode::addMeterReader()
{
    // Each metering node's queues are 80 KB, and a host opening a project makes and prepares many chains whose
    // editor may never open: they are grown here, once, instead of at every instance's prepare. Until this
    // reader is counted the audio thread does not write them, and the count's release publishes the new storage
    // to its acquiring load.
    const std::lock_guard<std::mutex> lock (queueGrowth);
    for (auto* queue : {leftQueue.get(), rightQueue.get()})
        if (queue->getTotalSize() < queueSize)
            queue->setTotalSize (queueSize);
    meterReaders.fetch_add (1, std::memory_order_release);
}

double AudioNode::getRate() const noexcept
{
    // The rate the node was prepared at (its processor's): another instance of the process may run at another.
    const double own = preparedRate.load (std::memory_order_relaxed);
    return own > 0.0 ? own : sharedData->getSampleRate();
}

void AudioNode::refreshIfNeeded()
{
    const int rate = (int) getRate();
    const int w = rate / 10;

    // The meters may hold a shorter window than w (their rings are only grown off the audio thread),
    // so a change is recognised by the rate itself.
    if (cachedBlockSize >= 0 && rate == cachedRate)
        return;

    cachedBlockSize = 0;
    cachedRate = rate;
    // The rings were sized in prepare(); here the window only moves within them.
    if (rate >= 10)
    {
        if (leftMeter.getWindowSize() != w)
            leftMeter.setWinSizeWithinCapacity (w);
        if (rightMeter.getWindowSize() != w)
            rightMeter.setWinSizeWithinCapacity (w);
    }

    const int length = (int) std::floor ((double) rate * fadeSpeed / 1000.0);
    leftRamp.setLength (length);
    rightRamp.setLength (length);
}

void AudioNode::setFadeSpeed (float milliseconds)
{
    fadeSpeed = milliseconds;
    cachedBlockSize = -1; // re-time the ramps now
    refreshIfNeeded();
}

void AudioNode::settleAtTargets()
{
    calculateCurrentVolume();
    leftRamp.setCurrentAndTarget (leftRamp.target);
    rightRamp.setCurrentAndTarget (rightRamp.target);
}

void AudioNode::setTargets (float left, float right)
{
    leftRamp.setTarget (left);
    rightRamp.setTarget (right);
}

float AudioNode::calculateCurrentVolume()
{
    refreshIfNeeded();

    if (mute.getParamValue() != 0.0f)
    {
        setTargets (0.0f, 0.0f);
        return 0.0f;
    }

    const float p = juce::jlimit (0.01f, 0.99f, pan.getValue());
    const float dB = volume.getParamValue();
    // A NaN pan never equals the memo, so a fresh memo (NaN) is always worked out.
    if (! (p == gainMemo.pan && dB == gainMemo.volume && volumeScale == gainMemo.scale))
    {
        const float leftPan = decibelsToGainOrSilence (6.0f - 3.0f / (1.0f - p));
        const float rightPan = decibelsToGainOrSilence (6.0f - 3.0f / p);
        const float gain = decibelsToGainOrSilence (dB);
        gainMemo = { p, dB, volumeScale, gain * leftPan * volumeScale, gain * rightPan * volumeScale, gain * volumeScale };
    }

    setTargets (gainMemo.left, gainMemo.right);
    return gainMemo.gain;
}

void AudioNode::calcCurrentPanAndMuteOnly()
{
    if (mute.getParamValue() != 0.0f)
    {
        setTargets (0.0f, 0.0f);
        return;
    }

    const double p = pan.getValue();
    const double left = p >= 0.5 ? 1.0 : std::pow (10.0, (-12.0 * std::pow (2.0 * (0.5 - p), 3.0)) / 20.0);
    const double right = p <= 0.5 ? 1.0 : std::pow (10.0, (-12.0 * std::pow (2.0 * (p - 0.5), 3.0)) / 20.0);
    setTargets ((float) left, (float) right);
}

void AudioNode::processAudio (juce::AudioBuffer<float>& buffer)
{
    refreshIfNeeded();
    calculateCurrentVolume();

    if (getRate() <= 0.0)
        return;

    const int n = buffer.getNumSamples();
    const float leftStart = leftRamp.current;
    const float leftEnd = leftRamp.skip (n);
    const float rightStart = rightRamp.current;
    const float rightEnd = rightRamp.skip (n);

    if (buffer.getNumChannels() < 1 || n <= 0)
        return;

    // Nothing reads the levels while no view holds a reader: they are not measured. The first block measured
    // after a pause starts from a clean window, so that a meter opened later never shows a level from long ago.
    const bool measuring = isMeasuring();
    if (measuring && ! measuredLastBlock)
        for (auto* meter : {&leftMeter, &rightMeter})
            meter->setWinSizeWithinCapacity (meter->getWindowSize());
    measuredLastBlock = measuring;

    auto runChannel = [&] (int channel, float start, float end, LevelMeter& meter, LockFreeQueue& queue)
    {
        auto* data = buffer.getWritePointer (channel);
        if (! buffer.hasBeenCleared())
        {
            const float inc = (end - start) / (float) n;
            if (inc == 0.0f)
            {
                // Unity gain (most nodes, every voice's) leaves every sample as it is.
                if (start != 1.0f)
                    juce::FloatVectorOperations::multiply (data, start, n);
            }
            else
                for (int i = 0; i < n; ++i)
                    data[i] *= start + (float) i * inc;
        }
        if (! measuring)
            return;
        meter.addSamples (data, n);
        for (int done = 0; done < n; done += queueSize - 1)
            queue.writeTo (data + done, juce::jmin (queueSize - 1, n - done));
    };

    // Reading through a write pointer would clear the buffer's "cleared" flag: keep it as it was.
    const bool wasClear = buffer.hasBeenCleared();
    runChannel (0, leftStart, leftEnd, leftMeter, *leftQueue);
    if (buffer.getNumChannels() >= 2)
        runChannel (1, rightStart, rightEnd, rightMeter, *rightQueue);
    if (wasClear)
        buffer.clear();
}

void AudioNode::processMidi (juce::MidiBuffer& midiIn, juce::MidiBuffer& midiOut)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->processMidi (midiIn, midiOut, {}, -1.0f);
}

float AudioNode::getOutputLevel (int channel) const
{
    switch (channel)
    {
        case 0: return leftMeter.getCurrentRMS();
        case 1: return rightMeter.getCurrentRMS();
        case -1: return 0.5f * (leftMeter.getCurrentRMS() + rightMeter.getCurrentRMS());
        default: return 0.0f;
    }
}

float AudioNode::getPeakLevel (int channel) const
{
    switch (channel)
    {
        case 0: return leftMeter.getCurrentPeak();
        case 1: return rightMeter.getCurrentPeak();
        case -1: return 0.5f * (leftMeter.getCurrentPeak() + rightMeter.getCurrentPeak());
        default: return 0.0f;
    }
}

void AudioNode::loadScene (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->loadScene (tree);
}

void AudioNode::saveScene (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->saveScene (tree);
}

void AudioNode::loadSettings (juce::ValueTree settings)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->loadMap (settings);
}
