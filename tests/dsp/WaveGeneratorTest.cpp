#include <gtest/gtest.h>

#include "dsp/WaveGenerator.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;

bool waitForTables (WaveGenerator& generator, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (generator.renderer.isReady())
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}

/** A generator with the given shape settings and its tables rendered. */
WaveGenerator::Ptr makeGenerator (int type, bool bandLimited = true, int resolution = 1024)
{
    WaveGenerator::Ptr generator (new WaveGenerator());
    generator->waveType = type;
    generator->bandLimited = bandLimited;
    generator->renderer.setResolution (resolution);
    generator->triggerRefresh();
    EXPECT_TRUE (waitForTables (*generator));
    return generator;
}

void expectFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample (c, i);
            ASSERT_TRUE (std::isfinite (v));
            ASSERT_TRUE (v == 0.0f || std::abs (v) >= std::numeric_limits<float>::min());
        }
}

/** Level in dB, relative to the fundamental, of the loudest spectral component that is neither DC nor a
    harmonic of the played frequency. */
float worstInharmonicLevel (const std::vector<float>& signal, double frequency, double sampleRate)
{
    constexpr int order = 15;
    constexpr int size = 1 << order;
    std::vector<float> data (2 * size, 0.0f);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::blackmanHarris, false);
    std::copy (signal.end() - size, signal.end(), data.begin());
    window.multiplyWithWindowingTable (data.data(), size);
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const double binWidth = sampleRate / size;
    auto peakNear = [&] (double f)
    {
        const int centre = (int) std::round (f / binWidth);
        float peak = 0.0f;
        for (int b = juce::jmax (0, centre - 6); b <= juce::jmin (size / 2, centre + 6); ++b)
            peak = juce::jmax (peak, data[(size_t) b]);
        return peak;
    };
    const float fundamental = peakNear (frequency);

    float worst = 0.0f;
    for (int b = 8; b < size / 2; ++b)
    {
        const double f = b * binWidth;
        const double harmonic = std::round (f / frequency);
        if (harmonic >= 1.0 && std::abs (f - harmonic * frequency) <= 8 * binWidth)
            continue;
        worst = juce::jmax (worst, data[(size_t) b]);
    }
    return juce::Decibels::gainToDecibels (worst / fundamental, -200.0f);
}

std::vector<float> play (WaveGenerator& generator, double frequency, double sampleRate, int numSamples)
{
    generator.prepareToPlay ((float) sampleRate);
    generator.setCurrentFreq ((float) (twoPi * frequency / sampleRate));
    generator.resetPitch (0.0f);
    juce::AudioBuffer<float> block (1, 512);
    std::vector<float> out;
    while ((int) out.size() < numSamples)
    {
        generator.renderWave (block);
        expectFinite (block);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return out;
}
} // namespace

TEST (WaveGenerator, FirstRenderInstallsSquareAndShorterCopies)
{
    WaveGenerator generator;
    {
        // Right after construction the table is either still the silent start table or already the square.
        const auto first = generator.currentWave.toArray();
        ASSERT_EQ (first.size(), 1024);
        EXPECT_TRUE (first[256] == 0.0f || first[256] > 0.9f);
    }
    ASSERT_TRUE (waitForTables (generator));
    EXPECT_EQ (generator.currentWave.size(), 1024);
    EXPECT_EQ (generator.currentWaveEighth.size(), 128);
    EXPECT_EQ (generator.currentWaveSixtyFourth.size(), 16);
    EXPECT_NEAR (generator.getValueAt (twoPi * 0.25f), 1.0f, 0.05f);
    EXPECT_NEAR (generator.getValueAt (twoPi * 0.75f), -1.0f, 0.05f);
    EXPECT_EQ (generator.getValueAt (twoPi), generator.getValueAt (0.0f));
    EXPECT_EQ (generator.currentWave[5000], 0.0f);
    EXPECT_NEAR (generator.currentWaveEighth[32], 1.0f, 0.2f); // a quarter into the cycle, in phase
}

TEST (WaveRenderer, ShapesWithoutBandLimiting)
{
    auto generator = makeGenerator (waveSquare, false);
    const auto square = generator->getShapeTable (waveSquare);
    ASSERT_EQ (square.size(), 1024);
    for (int j = 0; j < 1024; ++j)
        ASSERT_EQ (square[j], j < 512 ? 1.0f : -1.0f) << j;

    const auto falling = generator->getShapeTable (waveFallingSaw);
    EXPECT_EQ (falling[0], 0.0f);
    EXPECT_NEAR (falling[511], -1.0f, 0.01f);
    EXPECT_NEAR (falling[512], 1.0f, 0.01f);
    const auto rising = generator->getShapeTable (waveRisingSaw);
    EXPECT_NEAR (rising[256], 0.5f, 0.01f);
    const auto triangle = generator->getShapeTable (waveTriangle);
    EXPECT_NEAR (triangle[0], 0.0f, 1.0e-5f);
    EXPECT_NEAR (triangle[256], 1.0f, 1.0e-5f);
    EXPECT_NEAR (triangle[768], -1.0f, 1.0e-5f);
    const auto noise = generator->getShapeTable (waveNoise);
    float lo = 1.0f, hi = -1.0f;
    for (float v : noise)
    {
        lo = juce::jmin (lo, v);
        hi = juce::jmax (hi, v);
    }
    EXPECT_LT (lo, -0.9f);
    EXPECT_GT (hi, 0.9f);
    EXPECT_GE (lo, -1.0f);
    EXPECT_LE (hi, 1.0f);
}

TEST (WaveRenderer, BandLimitedJumpsStartAtTheJumpAndWrapAround)
{
    auto generator = makeGenerator (waveSquare, true);
    const auto table = generator->currentWave.toArray();
    // At each jump the sample still holds about the old level; the new level is reached over what follows.
    EXPECT_NEAR (table[512], 1.0f, 0.05f);
    EXPECT_NEAR (table[0], -1.0f, 0.05f);
    EXPECT_NEAR (table[512 + 100], -1.0f, 0.05f);
    EXPECT_NEAR (table[100], 1.0f, 0.05f);
    // The correction of the start's jump was added at the end and completed at the start: no seam.
    float largestStep = 0.0f;
    for (int j = 0; j < 1024; ++j)
        largestStep = juce::jmax (largestStep, std::abs (table[(j + 1) % 1024] - table[j]));
    EXPECT_LT (largestStep, 1.0f);
}

TEST (WaveRenderer, SineIsUnchangedByBandLimiting)
{
    auto limited = makeGenerator (waveSine, true);
    auto plain = makeGenerator (waveSine, false);
    EXPECT_EQ (limited->currentWave.toArray(), plain->currentWave.toArray());
}

TEST (WaveRenderer, ToneOffsetBakesSyncedCyclesIntoTheTable)
{
    WaveGenerator::Ptr generator (new WaveGenerator());
    ASSERT_TRUE (waitForTables (*generator));
    juce::ValueTree scene ("osc");
    scene.setProperty ("waveType", (int) waveSine, nullptr);
    scene.setProperty ("toneOffset", 12.0, nullptr);
    generator->loadScene (scene);
    ASSERT_TRUE (waitForTables (*generator));
    EXPECT_NEAR (generator->getToneOffset(), 12.0f, 1.0e-4f);

    const auto table = generator->currentWave.toArray();
    for (int j = 0; j < 1024; j += 37)
        EXPECT_NEAR (table[j], std::sin (2.0f * twoPi * (float) j / 1024.0f), 1.0e-3f) << j;
}

TEST (WaveRenderer, ManyJumpsAreAllBandLimited)
{
    // Three octaves up a square has 16 jumps per table: more than the step queue's 11; every one of them is
    // softened the same way.
    WaveGenerator::Ptr generator (new WaveGenerator());
    generator->syncPitchOffset = 8.0f;
    generator->triggerRefresh();
    ASSERT_TRUE (waitForTables (*generator));
    const auto table = generator->currentWave.toArray();
    for (int jump = 1; jump < 16; ++jump)
    {
        const int j = jump * 64;
        EXPECT_NEAR (table[j + 1] - table[j], table[65] - table[64], 0.05f) << jump;
    }
}

TEST (WaveRenderer, RequestsDuringARenderAreNotLost)
{
    WaveGenerator::Ptr generator (new WaveGenerator());
    generator->renderer.setResolution (65536);
    // Change the shape several times while the long render runs; the last request must win.
    for (int type : {waveTriangle, waveRisingSaw, waveSine})
    {
        generator->waveType = type;
        generator->triggerRefresh();
        juce::Thread::sleep (1);
    }
    ASSERT_TRUE (waitForTables (*generator, 30000));
    EXPECT_EQ (generator->currentWave.size(), 65536);
    EXPECT_NEAR (generator->getValueAt (twoPi * 0.25f), 1.0f, 1.0e-3f);
    EXPECT_NEAR (generator->getValueAt (twoPi * 0.125f), std::sin (twoPi * 0.125f), 1.0e-3f);

    generator->renderer.setResolution (65536); // same length: nothing to do
    EXPECT_TRUE (generator->renderer.isReady());
}

TEST (WaveRenderer, ChangeMessageAfterEachRender)
{
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;

    WaveGenerator::Ptr generator (new WaveGenerator());
    generator->addChangeListener (&counter);
    ASSERT_TRUE (waitForTables (*generator));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_GE (counter.count, 1);
    generator->removeChangeListener (&counter);
}

// Sets are shared by their settings: a generator whose settings name a set another generator holds takes it
// when it asks, on the asking thread, with no render and no thread, whether it asks on construction (the
// settings every generator starts from) or after its settings changed.
TEST (WaveGenerator, SettingsWhoseSetIsAliveTakeItAtOnceWithoutARender)
{
    WaveGenerator::Ptr starter (new WaveGenerator());
    ASSERT_TRUE (waitForTables (*starter));
    const auto first = makeGenerator (waveTriangle, true, 2048);

    WaveGenerator::Ptr fresh (new WaveGenerator());
    EXPECT_TRUE (fresh->renderer.isReady());
    EXPECT_FALSE (fresh->renderer.isThreadRunning());

    fresh->waveType = waveTriangle;
    fresh->bandLimited = true;
    fresh->renderer.setResolution (2048);
    EXPECT_TRUE (fresh->renderer.isReady());
    EXPECT_FALSE (fresh->renderer.isThreadRunning());
    const WaveGenerator::TableReader mine (*fresh), theirs (*first);
    EXPECT_EQ (mine->serial, theirs->serial);
    EXPECT_EQ (mine->currentWave.size(), 2048);
}

// Readers on other threads read continuously while tables are replaced: no reader may ever see a freed or
// half-built table, and no value other than the two shapes' values.
TEST (WaveGenerator, ReadersNeverSeeATableBeingReplaced)
{
    WaveGenerator::Ptr generator (new WaveGenerator());
    generator->bandLimited = false;
    ASSERT_TRUE (waitForTables (*generator));
    std::atomic<bool> stop{false};
    std::atomic<bool> bad{false};
    std::thread reader (
        [&]
        {
            juce::AudioBuffer<float> block (2, 64);
            generator->prepareToPlay (48000.0f);
            generator->setCurrentFreq (0.37f);
            while (!stop.load())
            {
                const float v = generator->getValueAt (1.0f);
                if (!(v == 1.0f || std::abs (v - std::sin (1.0f)) < 1.0e-3f || v == 0.0f))
                    bad = true;
                generator->renderWave (block);
                WaveGenerator::TableReader tables (*generator);
                if (tables->currentWave.size() != 1024 || tables->currentWaveEighth.size() != 128)
                    bad = true;
            }
        });

    for (int i = 0; i < 40; ++i)
    {
        generator->waveType = i % 2 == 0 ? waveSine : waveSquare;
        generator->triggerRefresh();
        ASSERT_TRUE (waitForTables (*generator));
    }
    stop = true;
    reader.join();
    EXPECT_FALSE (bad.load());
}

TEST (WaveGenerator, RenderWaveRampsGainsAndFollowsThePanLaw)
{
    auto generator = makeGenerator (waveSine, false);
    generator->prepareToPlay (48000.0f);
    generator->setCurrentFreq (twoPi * 1000.0f / 48000.0f);
    generator->resetPitch (0.0f);

    juce::AudioBuffer<float> buffer (2, 4800);
    generator->renderWave (buffer);
    expectFinite (buffer);
    EXPECT_NEAR (generator->gainLeft.getCurrentValue(), 1.0f, 1.0e-5f);
    EXPECT_NEAR (generator->gainRight.getCurrentValue(), 1.0f, 1.0e-5f);
    // Early samples are quieter than late ones: the 100 ms ramp from 0.
    EXPECT_LT (buffer.getMagnitude (0, 0, 480), 0.11f);
    EXPECT_GT (buffer.getMagnitude (0, 4320, 480), 0.95f);

    generator->stereo = true;
    generator->renderWave (buffer);
    for (int i = 0; i < 4800; i += 53)
        EXPECT_EQ (buffer.getSample (1, i), -buffer.getSample (0, i));

    generator->pan = 2.0f; // used clamped
    EXPECT_EQ (generator->getChannelGainTarget (0), 0.0f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (generator->getChannelGainTarget (1)), 6.0f - 3.0f / 0.99f, 1.0e-3f);
    EXPECT_FLOAT_EQ (generator->pan, 0.99f);
}

TEST (WaveGenerator, MixToAddsWithRampsAndSkipsWhenSilent)
{
    WaveGenerator generator;
    generator.prepareToPlay (48000.0f);
    juce::AudioBuffer<float> source (1, 480), destination (2, 480);
    source.clear();
    for (int i = 0; i < 480; ++i)
        source.setSample (0, i, 1.0f);
    destination.clear();
    destination.setSample (0, 0, 0.25f);

    generator.volume = 0.0f;
    generator.mixTo (source, destination);
    EXPECT_EQ (destination.getSample (0, 0), 0.25f);
    EXPECT_EQ (destination.getSample (1, 10), 0.0f);

    generator.volume = 1.0f;
    generator.stereo = true;
    generator.mixTo (source, destination);
    EXPECT_EQ (destination.getSample (0, 0), 0.25f); // the ramp starts at 0
    EXPECT_NEAR (destination.getSample (0, 479), 0.1f * 479.0f / 480.0f, 1.0e-4f);
    EXPECT_NEAR (destination.getSample (1, 479), -0.1f * 479.0f / 480.0f, 1.0e-4f);
}

TEST (WaveGenerator, PitchAndPhaseControls)
{
    WaveGenerator generator;
    generator.prepareToPlay (48000.0f);
    generator.syncPitchOffset = 2.0f;
    generator.setCurrentFreq (0.1f);
    EXPECT_FLOAT_EQ (generator.baseAngleChange, 0.1f);
    EXPECT_FLOAT_EQ (generator.currentAngleChange, 0.2f);
    EXPECT_NEAR (generator.getCurrentPitchActual(), 48000.0f * 0.2f / twoPi, 1.0e-2f);
    EXPECT_NEAR (generator.getWaveLengthSamples(), twoPi / 0.2f, 1.0e-3f);

    generator.setPhaseTarget (juce::MathConstants<float>::halfPi);
    generator.resetPitch (0.0f);
    EXPECT_FLOAT_EQ (generator.currentAngle, juce::MathConstants<float>::halfPi);
    EXPECT_FALSE (generator.phaseAngleTarget.isSmoothing());

    generator.setPhaseTarget (1.0f);
    generator.phaseAngleTarget.skip (2399);
    EXPECT_TRUE (generator.phaseAngleTarget.isSmoothing());
    generator.phaseAngleTarget.skip (1);
    EXPECT_FALSE (generator.phaseAngleTarget.isSmoothing());

    EXPECT_NEAR (generator.moveAngleForward (7.0f), std::fmod (juce::MathConstants<float>::halfPi + 7.0f, twoPi),
                 1.0e-5f);
    generator.volume = 0.0f;
    generator.clear();
    EXPECT_TRUE (generator.isMute());
}

TEST (WaveGenerator, SceneRoundTripAndDefaults)
{
    WaveGenerator source;
    source.waveType = waveTriangle;
    source.masterPitchOffset = 2.0f;
    source.syncPitchOffset = 2.0f * std::pow (2.0f, 7.0f / 12.0f);
    source.volume = 0.5f;
    source.pan = 0.25f;
    source.skew = 0.3f;
    source.blepOvertoneDepth = 32.0f;
    source.setPhaseTarget (1.25f);
    source.stereo = true;
    source.hardSync = false;
    juce::ValueTree tree ("osc");
    source.saveScene (tree);
    EXPECT_NEAR ((double) tree["toneOffset"], 7.0, 1.0e-4);

    WaveGenerator loaded;
    loaded.loadScene (tree);
    EXPECT_EQ (loaded.waveType.load(), (int) waveTriangle);
    EXPECT_FLOAT_EQ (loaded.masterPitchOffset, 2.0f);
    EXPECT_NEAR (loaded.getToneOffset(), 7.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (loaded.volume, 0.5f);
    EXPECT_FLOAT_EQ (loaded.pan, 0.25f);
    EXPECT_FLOAT_EQ (loaded.skew, 0.3f);
    EXPECT_FLOAT_EQ (loaded.blepOvertoneDepth, 32.0f);
    // The phase is published for the thread that plays, which takes it with its next note.
    EXPECT_FLOAT_EQ (loaded.getPhaseTarget(), 1.25f);
    loaded.resetPitch();
    EXPECT_FLOAT_EQ (loaded.phaseAngleTarget.getTargetValue(), 1.25f);
    EXPECT_FLOAT_EQ (loaded.currentAngle, 1.25f);
    EXPECT_TRUE (loaded.stereo);
    EXPECT_TRUE (loaded.hardSync);

    // Missing keys: sine, depth 64, no tone offset; volume and pan keep their values.
    WaveGenerator blank;
    blank.volume = 0.7f;
    blank.loadScene (juce::ValueTree ("empty"));
    EXPECT_EQ (blank.waveType.load(), (int) waveSine);
    EXPECT_FLOAT_EQ (blank.blepOvertoneDepth, 64.0f);
    EXPECT_FLOAT_EQ (blank.getToneOffset(), 0.0f);
    EXPECT_FLOAT_EQ (blank.volume, 0.7f);

    // Corrupt values are ignored rather than poisoning the oscillator.
    juce::ValueTree corrupt ("bad");
    corrupt.setProperty ("waveType", 42, nullptr);
    corrupt.setProperty ("masterPitchOffset", -3.0, nullptr);
    corrupt.setProperty ("volume", std::numeric_limits<double>::quiet_NaN(), nullptr);
    corrupt.setProperty ("toneOffset", "garbage", nullptr);
    blank.loadScene (corrupt);
    EXPECT_EQ (blank.waveType.load(), (int) waveSine);
    EXPECT_FLOAT_EQ (blank.masterPitchOffset, 1.0f);
    EXPECT_FLOAT_EQ (blank.volume, 0.7f);
    EXPECT_TRUE (std::isfinite (blank.syncPitchOffset.load()));
    ASSERT_TRUE (waitForTables (blank));
}

TEST (WaveGenerator, InterpolateFromBlendsSettingsAndShapes)
{
    WaveGenerator::Ptr a (new WaveGenerator()), b (new WaveGenerator());
    a->waveType = waveSine;
    a->volume = 0.0f;
    b->waveType = waveSquare;
    b->volume = 1.0f;
    WaveGenerator::Ptr target (new WaveGenerator());
    target->bandLimited = false;
    target->interpolateFrom (a, b, 0.25f);
    EXPECT_FLOAT_EQ (target->volume, 0.25f);
    ASSERT_TRUE (waitForTables (*target));
    const float angle = twoPi * 0.125f;
    EXPECT_NEAR (target->getValueAt (angle), 0.75f * std::sin (angle) + 0.25f, 1.0e-3f);

    target->interpolateFrom (a, nullptr, 0.5f); // ignored
    EXPECT_FLOAT_EQ (target->volume, 0.25f);
}

// A band-limited saw played by the oscillator puts no aliased partial within 60 dB of its fundamental.
TEST (WaveGenerator, BandLimitedSawDoesNotAlias)
{
    for (int resolution : {1024, 8192})
        for (double frequency : {440.0, 5000.0})
        {
            auto generator = makeGenerator (waveFallingSaw, true, resolution);
            const auto signal = play (*generator, frequency, 48000.0, 48000);
            EXPECT_LT (worstInharmonicLevel (signal, frequency, 48000.0), -60.0f)
                << frequency << " Hz, table " << resolution;
        }
}

TEST (WaveGenerator, MeasuredBandwidthOfThePlayedTables)
{
    {
        // A sine holds its first partial only, in all three tables; a band-limited square reaches far up.
        auto sine = makeGenerator (waveSine, true, 8192);
        const WaveGenerator::TableReader tables (*sine);
        EXPECT_FLOAT_EQ (tables->currentWaveBandwidth, 1.0f / 8192.0f);
        EXPECT_FLOAT_EQ (tables->eighthBandwidth, 1.0f / 1024.0f);
        EXPECT_FLOAT_EQ (tables->sixtyFourthBandwidth, 1.0f / 128.0f);

        auto square = makeGenerator (waveSquare, true, 8192);
        const WaveGenerator::TableReader squareTables (*square);
        EXPECT_GT (squareTables->currentWaveBandwidth, 0.1f);
        EXPECT_GT (squareTables->eighthBandwidth, 0.1f);
    }

    struct Case
    {
        std::vector<int> partials; // harmonic numbers, each at amplitude 1 except the last at -80 dB
        float expected;
    };
    const Case cases[] = {{{3}, 3.0f / 256.0f}, {{1, 40}, 40.0f / 256.0f}, {{1, 128}, 0.5f}};
    for (const auto& c : cases)
    {
        juce::Array<float> table;
        table.insertMultiple (0, 0.25f, 256); // DC is no frequency
        for (size_t k = 0; k < c.partials.size(); ++k)
        {
            const float amplitude = k + 1 == c.partials.size() && k > 0 ? 1.0e-4f : 1.0f;
            for (int j = 0; j < 256; ++j)
                table.getReference (j) += amplitude * std::cos (twoPi * (float) (c.partials[k] * j) / 256.0f);
        }
        EXPECT_FLOAT_EQ (WaveGenerator::measureBandwidth (table), c.expected) << c.partials.back();
    }

    // A partial 100 dB down does not count; silence holds nothing; an odd length is not measured.
    juce::Array<float> quiet;
    for (int j = 0; j < 256; ++j)
        quiet.add (std::sin (twoPi * (float) j / 256.0f) + 1.0e-5f * std::sin (twoPi * (float) (90 * j) / 256.0f));
    EXPECT_FLOAT_EQ (WaveGenerator::measureBandwidth (quiet), 1.0f / 256.0f);
    juce::Array<float> silent;
    silent.insertMultiple (0, 0.0f, 64);
    EXPECT_EQ (WaveGenerator::measureBandwidth (silent), 0.0f);
    silent.add (1.0f);
    EXPECT_EQ (WaveGenerator::measureBandwidth (silent), 0.5f);
}

// The tone offset is derived from the two pitch ratios the oscillator plays: what a scene restores must save the
// same text again, whatever pitch and tone (a tone a base key quantised to a float's worth off a semitone
// among them) set the ratios.
TEST (WaveGenerator, ASceneRestoredSavesItsToneOffsetAgainUnchanged)
{
    struct Case
    {
        float pitch, tone;
    };
    for (const auto& c : {Case{0.0f, 0.0f}, Case{1.0f, 0.0f}, Case{-7.0f, 0.0f}, Case{0.0f, 1.000000834f}, Case{5.0f, 1.000000834f},
                          Case{-12.0f, 7.0f}, Case{3.0f, 19.0f}, Case{0.37f, 0.61f}})
    {
        SCOPED_TRACE (juce::String (c.pitch) + " semitones, tone " + juce::String (c.tone, 9));
        // As a voice sets them from its parameters.
        WaveGenerator played;
        played.masterPitchOffset = (float) std::pow (2.0, (double) c.pitch / 12.0);
        played.syncPitchOffset = (float) std::pow (2.0, (double) (c.tone + c.pitch) / 12.0);
        juce::ValueTree saved ("osc");
        played.saveScene (saved);

        WaveGenerator restored;
        restored.loadScene (saved);
        juce::ValueTree again ("osc");
        restored.saveScene (again);
        EXPECT_EQ (saved.toXmlString(), again.toXmlString());
        EXPECT_EQ (restored.syncPitchOffset.load(), played.syncPitchOffset.load());
    }
}
