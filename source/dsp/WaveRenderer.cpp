#include "dsp/WaveGenerator.h"
#include "dsp/SharedWaveTables.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;

std::atomic<int> renderRequests{0};
} // namespace

int WaveGenerator::getNumRenderRequests() noexcept
{
    return renderRequests.load();
}

WaveGenerator::WaveRenderer::WaveRenderer (WaveGenerator* ownerToUse)
    : juce::Thread ("wave renderer")
    , owner (ownerToUse)
{
    // The shape tables start empty and get their length from the first render: most generators (every voice's
    // after the first with the same settings) take a shared set and never render, and an empty shape composes as
    // silence just as a table of zeros would.
}

WaveGenerator::WaveRenderer::~WaveRenderer()
{
    stopRendering();
}

void WaveGenerator::WaveRenderer::requestRender()
{
    const juce::ScopedLock lock (startLock);
    // An idle renderer whose settings name a set that is alive in the process takes it at once: starting a thread
    // only to look it up cost most of making an instance (four generators in each of twelve voices).
    if (! busy.load() && owner->takeSharedTables())
    {
        abandonRender = false;
        return;
    }
    renderRequests.fetch_add (1);
    renderRequested = true;
    busy = true;
    if (finishing)
    {
        // The thread has decided to end and holds nothing; let it go before starting it again.
        waitForThreadToExit (-1);
        finishing = false;
    }
    if (!isThreadRunning())
        startThread();
}

void WaveGenerator::WaveRenderer::stopRendering()
{
    signalThreadShouldExit();
    // The render looks at the stop request every sample, so this wait is short; a forced kill could leave the
    // table lock held.
    waitForThreadToExit (-1);
    const juce::ScopedLock lock (startLock);
    finishing = false;
}

void WaveGenerator::WaveRenderer::run()
{
    for (;;)
    {
        if (threadShouldExit())
            break;

        if (renderRequested.exchange (false))
        {
            abandonRender = false;
            rebuildWaveforms();
            continue;
        }

        // Only end when no request arrived meanwhile; a request from now on waits for this thread to end.
        const juce::ScopedLock lock (startLock);
        if (!renderRequested.load())
        {
            finishing = true;
            busy = false;
            return;
        }
    }
    busy = false;
}

void WaveGenerator::WaveRenderer::setResolution (int n)
{
    if (n <= 0 || n == resolution.load())
        return;
    resolution = n;
    abandonRender = true; // a render at the old length installs nothing
    requestRender();
}

bool WaveGenerator::WaveRenderer::isReady() const
{
    if (busy.load())
        return false;
    TableReader reader (*owner);
    for (const auto& table : reader->shapes)
        if (table.size() != resolution.load())
            return false;
    return true;
}

float WaveGenerator::WaveRenderer::skewAngle (float angle, float skew)
{
    if (skew != 0.0f)
        angle += skew * std::cos (angle);
    angle = std::fmod (angle, twoPi);
    if (angle < 0.0f)
        angle += twoPi;
    return angle;
}

float WaveGenerator::WaveRenderer::calculateWaveformValue (float angle, int type, juce::Random& noise)
{
    switch (type)
    {
        case waveSine:
            return std::sin (angle);
        case waveFallingSaw:
            return -(std::fmod (angle + pi, twoPi) / pi - 1.0f);
        case waveRisingSaw:
            return std::fmod (angle + pi, twoPi) / pi - 1.0f;
        case waveTriangle:
        {
            const double f = std::fmod (angle + pi / 2.0f, twoPi) / twoPi;
            const double g = f < 0.5 ? 2.0 * f : 1.0 - 2.0 * (f - 0.5);
            return (float) ((g - 0.5) * 2.0);
        }
        case waveSquare:
            return angle < pi ? 1.0f : -1.0f;
        case waveNoise:
            return (noise.nextFloat() - 0.5f) * 2.0f;
        default:
            return 0.0f;
    }
}

void WaveGenerator::WaveRenderer::rebuildWaveforms()
{
    // One set of settings for the whole render, so that the set published is the one its settings name.
    const auto settings = owner->captureSettings();
    bool claimed = false;
    if (settings.isShareable())
    {
        if (auto shared = SharedWaveTables::instance().findOrClaim (settings, claimed, [this] { return shouldStop(); }))
        {
            owner->publish (std::move (shared));
            owner->sendChangeMessage();
            return;
        }
        if (! claimed)
            return; // stopped while another generator rendered these settings
    }

    std::shared_ptr<const WaveTables> made;
    if (renderShapes (settings))
    {
        const juce::ScopedLock lock (owner->tableLock);
        owner->composePendingWave (settings);
        made = owner->buildFromPendingWave (settings.bandLimited);
        owner->pendingWave.clear();
    }

    if (made == nullptr || shouldStop())
    {
        if (claimed)
            SharedWaveTables::instance().release (settings);
        return;
    }
    if (claimed)
        SharedWaveTables::instance().fulfil (settings, made);
    // Outside the table lock: publishing may wait a moment for readers of the replaced set.
    owner->publish (std::move (made));
    owner->sendChangeMessage();
}

bool WaveGenerator::WaveRenderer::renderShapes (const ShapeSettings& settings)
{
    minBlep.setLimitingFreq (settings.overtoneDepth / 128.0f * 0.5f);

    const float master = settings.masterPitchOffset;
    const float synced = settings.syncPitchOffset;
    const float ratio = std::pow (2.0f, (12.0f * std::log2 (synced) - 12.0f * std::log2 (master)) / 12.0f);
    const bool limited = settings.bandLimited;

    minBlep.clear();
    const int N = settings.resolution;
    const int filteredLength = minBlep.filteredBlep.getNumSamples();
    juce::Array<MinBlepGenerator::BlepOffset> steps;

    for (int s = 0; s < numWaveTypes; ++s)
    {
        if (shouldStop())
            return false;

        auto& table = waveTables[(size_t) s];
        table.resize (N);
        steps.clearQuick();

        float previous = 0.0f;
        float last = 0.0f;
        for (int j = 0; j < N; ++j)
        {
            if (shouldStop())
                return false;
            float angle = std::fmod (ratio * ((float) j / (float) N * twoPi), twoPi);
            angle = skewAngle (angle, settings.skew);
            const float value = calculateWaveformValue (angle, s, noise);
            if (j >= 1 && limited && std::abs (previous - value) >= 0.1)
                steps.add ({(float) -j, 1.0f, previous - value, 0.0f});
            table.setUnchecked (j, value);
            previous = last = value;
        }

        if (!limited || N < 1)
            continue;

        const float first = table.getFirst();
        if (std::abs (last - first) >= 0.1)
            steps.add ({0.0f, 1.0f, last - first, 0.0f});

        // Every jump of the table gets its correction (not only the first few the step queue would take),
        // so high tone offsets stay band-limited. Corrections that run past the end continue at the start.
        minBlep.addBlepArray (steps);
        const int maxPasses = 2 + filteredLength / N + 1;
        for (int pass = 0; !minBlep.isClear(); ++pass)
        {
            if (shouldStop())
                return false;
            if (pass > maxPasses)
            {
                minBlep.clear();
                break;
            }
            minBlep.processBlock (table.getRawDataPointer(), N);
        }
    }
    return !shouldStop();
}

void WaveGenerator::WaveRenderer::exportWave()
{
    auto file = juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("out.wav");
    juce::TemporaryFile temp (file);
    {
        std::unique_ptr<juce::OutputStream> stream (temp.getFile().createOutputStream());
        if (stream == nullptr)
            return;
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        if (writer == nullptr)
            return;
        stream.release(); // the writer owns it now

        const auto& sine = waveTables[0];
        const float* channels[] = {sine.getRawDataPointer()};
        writer->writeFromFloatArrays (channels, 1, sine.size());
    }
    temp.overwriteTargetFileWithTemporary();
}
