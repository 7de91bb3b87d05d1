// Every control of the synthesizer moved where a host moves it (setValueNotifyingHost on the
// processor's own parameter, no message pumping while it plays) and heard in the rendered output:
// in-process and through the built VST3, with one table of rows for both.
#include "SynthTestSupport.h"

#include "host/EffectHost.h"

#include <cstring>
#include <limits>
#include <map>
#include <thread>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int warmUpMs = 100;
constexpr int a3 = 57, a4 = 69;

//==================================================================================================
/** A stereo render; time 0 is the first note-on. */
struct Take
{
    std::vector<float> left, right;
    bool clean = true;

    int sampleAt (int ms) const { return (int) ((double) ms * rate / 1000.0); }

    std::vector<float> mid (int fromMs, int toMs) const
    {
        std::vector<float> out;
        for (int i = sampleAt (fromMs); i < juce::jmin ((int) left.size(), sampleAt (toMs)); ++i)
            out.push_back (0.5f * (left[(size_t) i] + right[(size_t) i]));
        return out;
    }
};

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (sum / (double) x.size());
}

double toDb (double x)
{
    return 20.0 * std::log10 (x + 1.0e-9);
}

/** What a row moves its parameter into: a note at a time, the move at a time, what is measured. */
struct Scenario
{
    int note = a3;
    int moveAtMs = 400; // 0: before the note starts
    int releaseAtMs = -1;
    int legatoNote = -1; // a second note played while the first is held
    int legatoAtMs = 0;
    int lengthMs = 1000;
    int fromMs = 600, toMs = 1000;
    bool waitForTables = false; // a wave shape changes: its tables are rebuilt on their own thread
};

using Measure = std::function<std::vector<double> (const Take&, const Scenario&)>;
using Check = std::function<::testing::AssertionResult (const std::vector<double>& base, const std::vector<double>& moved)>;

//==================================================================================================
// Measures
Measure levelDb()
{
    return [] (const Take& t, const Scenario& s) { return std::vector<double>{toDb (rms (t.mid (s.fromMs, s.toMs)))}; };
}

Measure leftOverRightDb()
{
    return [] (const Take& t, const Scenario& s)
    {
        double l = 0.0, r = 0.0;
        for (int i = t.sampleAt (s.fromMs); i < t.sampleAt (s.toMs); ++i)
        {
            l += (double) t.left[(size_t) i] * t.left[(size_t) i];
            r += (double) t.right[(size_t) i] * t.right[(size_t) i];
        }
        return std::vector<double>{10.0 * std::log10 ((l + 1.0e-12) / (r + 1.0e-12))};
    };
}

Measure sideToMid()
{
    return [] (const Take& t, const Scenario& s)
    {
        double side = 0.0, mid = 0.0;
        for (int i = t.sampleAt (s.fromMs); i < t.sampleAt (s.toMs); ++i)
        {
            const double l = t.left[(size_t) i], r = t.right[(size_t) i];
            side += (l - r) * (l - r);
            mid += (l + r) * (l + r);
        }
        return std::vector<double>{std::sqrt (side / (mid + 1.0e-12))};
    };
}

Measure pitchHz()
{
    return [] (const Take& t, const Scenario& s)
    {
        const auto x = t.mid (s.fromMs, s.toMs);
        int order = 10;
        while ((1 << (order + 1)) <= (int) x.size() && order < 15)
            ++order;
        const int n = 1 << order;
        return std::vector<double>{quintara::test::strongestPartialHz (x.data() + (x.size() - (size_t) n), n, rate, order)};
    };
}

/** The level in dB of every 10 ms of the window (a couple of periods of the note). */
Measure levelTrace()
{
    return [] (const Take& t, const Scenario& s)
    {
        std::vector<double> trace;
        for (int ms = s.fromMs; ms + 10 <= s.toMs; ms += 10)
            trace.push_back (toDb (rms (t.mid (ms, ms + 10))));
        return trace;
    };
}

/** How often the level trace crosses its own mean: twice per period of a wobble. */
Measure wobbleCrossings()
{
    return [] (const Take& t, const Scenario& s)
    {
        const auto trace = levelTrace() (t, s);
        double mean = 0.0;
        for (auto v : trace)
            mean += v / (double) trace.size();
        int crossings = 0;
        for (size_t i = 1; i < trace.size(); ++i)
            crossings += (trace[i - 1] < mean) != (trace[i] < mean) ? 1 : 0;
        return std::vector<double>{(double) crossings};
    };
}

/** The spread of the level trace in dB. */
Measure wobbleDb()
{
    return [] (const Take& t, const Scenario& s)
    {
        const auto trace = levelTrace() (t, s);
        double mean = 0.0, var = 0.0;
        for (auto v : trace)
            mean += v / (double) trace.size();
        for (auto v : trace)
            var += (v - mean) * (v - mean) / (double) trace.size();
        return std::vector<double>{std::sqrt (var)};
    };
}

constexpr int spectrumOrder = 13, spectrumSize = 1 << spectrumOrder;

/** Magnitudes of the last 2^13 samples of the window, Hann-windowed; bin k is k x rate / 2^13 Hz. */
std::vector<float> magnitudes (const Take& t, const Scenario& s)
{
    auto x = t.mid (s.fromMs, s.toMs);
    std::vector<float> data ((size_t) (2 * spectrumSize), 0.0f);
    const int count = juce::jmin (spectrumSize, (int) x.size());
    for (int i = 0; i < count; ++i)
        data[(size_t) i] = x[x.size() - (size_t) count + (size_t) i]
                           * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1)));
    juce::dsp::FFT fft (spectrumOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());
    data.resize ((size_t) spectrumSize / 2);
    return data;
}

/** Magnitudes in dB (against the strongest, floored at -60) of the partials up to 5 kHz. */
Measure spectrumDb()
{
    return [] (const Take& t, const Scenario& s)
    {
        const auto data = magnitudes (t, s);
        const int top = (int) (5000.0 * spectrumSize / rate);
        float peak = 1.0e-12f;
        for (int k = 1; k < top; ++k)
            peak = juce::jmax (peak, data[(size_t) k]);
        std::vector<double> out;
        for (int k = 1; k < top; ++k)
            out.push_back (juce::jmax (-60.0, toDb (data[(size_t) k] / peak)));
        return out;
    };
}

/** The share of the window's power above 5 kHz, in dB. */
Measure highBandDb()
{
    return [] (const Take& t, const Scenario& s)
    {
        const auto data = magnitudes (t, s);
        double high = 0.0, all = 1.0e-12;
        for (int k = 1; k < (int) data.size(); ++k)
        {
            const double p = (double) data[(size_t) k] * data[(size_t) k];
            all += p;
            if (k * rate / spectrumSize > 5000.0)
                high += p;
        }
        return std::vector<double>{10.0 * std::log10 (high / all + 1.0e-12)};
    };
}

//==================================================================================================
// Checks
Check higherBy (double dB)
{
    return [dB] (const std::vector<double>& a, const std::vector<double>& b) -> ::testing::AssertionResult
    {
        if (b[0] > a[0] + dB)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << b[0] << " is not above " << a[0] << " by " << dB;
    };
}

Check lowerBy (double dB)
{
    return [dB] (const std::vector<double>& a, const std::vector<double>& b) -> ::testing::AssertionResult
    {
        if (b[0] < a[0] - dB)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << b[0] << " is not below " << a[0] << " by " << dB;
    };
}

Check ratioNear (double ratio, double tolerance)
{
    return [ratio, tolerance] (const std::vector<double>& a, const std::vector<double>& b) -> ::testing::AssertionResult
    {
        if (a[0] > 0.0 && std::abs (b[0] / a[0] - ratio) < tolerance * ratio)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << b[0] << " / " << a[0] << " is not " << ratio;
    };
}

Check differsBy (double meanDb)
{
    return [meanDb] (const std::vector<double>& a, const std::vector<double>& b) -> ::testing::AssertionResult
    {
        double sum = 0.0;
        const size_t n = juce::jmin (a.size(), b.size());
        for (size_t i = 0; i < n; ++i)
            sum += std::abs (a[i] - b[i]);
        const double mean = n > 0 ? sum / (double) n : 0.0;
        if (mean > meanDb)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "differs by " << mean << " dB on average, not over " << meanDb;
    };
}

//==================================================================================================
/** The settings a row starts from: host parameters (plain values) and what only the processor's own
    interface sets (waves, filter type, mono playing, effects in the chain). */
struct Fixture
{
    std::vector<std::pair<int, float>> plain;
    std::function<void (QuintaraSynthAP&)> setup;
    /** Effects in the chain load on the message thread after a restore. */
    bool loadsEffects = false;
    bool empty() const { return plain.empty() && ! setup; }
};

struct Row
{
    int index;
    float plainTarget;
    Scenario scenario;
    Fixture fixture;
    Measure measure;
    Check check;
};

/** The shape of every parameter, from a synthesizer made as the plug-in makes it. It goes when the tests
    end, while the message manager still runs (its chain's slots take the message-manager lock as they go:
    left to the end of the process, that lock would wait forever). */
QuintaraSynthAP& reference()
{
    static std::unique_ptr<QuintaraSynthAP> synth;
    struct Release : ::testing::Environment
    {
        void TearDown() override { synth.reset(); }
    };
    if (synth == nullptr)
    {
        synth = makeSynth();
        ::testing::AddGlobalTestEnvironment (new Release());
    }
    return *synth;
}

float position (int index, float plain)
{
    auto& p = *reference().params[index];
    return juce::jlimit (0.0f, 1.0f, p.convertTo0to1 (plain));
}

void applyFixture (QuintaraSynthAP& synth, const Fixture& f)
{
    if (f.setup)
        f.setup (synth);
    for (const auto& [index, plain] : f.plain)
        synth.params[index]->setValueNotifyingHost (position (index, plain));
}

void loadEffectIntoSlot (QuintaraSynthAP& synth, int slot, const char* name, int type)
{
    auto description = nativeDescription (name, type);
    synth.getEffectsHost()->getPluginRef (slot)->loadPlugin (description, true);
    EXPECT_TRUE (pumpUntil ([&] { return synth.getEffectsHost()->getPlugin (slot) != nullptr; }, 10000));
    // A picked effect arrives with its default preset, restored on its own thread: the fixture moves it
    // once that is done, as a user would after picking it.
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            auto* holder = synth.getEffectsHost()->getEffect (slot);
            auto* fx = holder != nullptr ? holder->getInternalEffect() : nullptr;
            return fx != nullptr && ! synth.getEffectsHost()->getPluginRef (slot)->isLoading() && ! fx->isLoading()
                   && ! fx->isRestorePending() && ! fx->getLoadSaveThread()->isThreadRunning()
                   && (fx->getCurrentPresetName().isNotEmpty() || ! fx->loadsDefaultPreset);
        },
        10000));
}

//==================================================================================================
/** Plays a row's scenario: warm-up, the note, the move of `index` to `target` (none when NaN). */
Take play (juce::AudioProcessor& p, const Scenario& s, int index, float target)
{
    Take t;
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    const int warmUp = (int) (warmUpMs * rate / 1000.0);
    const int total = warmUp + (int) (s.lengthMs * rate / 1000.0);
    auto at = [&] (int ms) { return warmUp + (int) (ms * rate / 1000.0); };
    bool moved = std::isnan (target);
    for (int start = 0; start < total; start += blockSize)
    {
        b.clear();
        m.clear();
        const int end = start + blockSize;
        auto event = [&] (int ms, const juce::MidiMessage& message)
        {
            const int when = at (ms);
            if (when >= start && when < end)
                m.addEvent (message, when - start);
        };
        event (0, juce::MidiMessage::noteOn (1, s.note, (juce::uint8) 100));
        if (s.legatoNote >= 0)
        {
            event (s.legatoAtMs, juce::MidiMessage::noteOn (1, s.legatoNote, (juce::uint8) 100));
            event (s.legatoAtMs + 1, juce::MidiMessage::noteOff (1, s.note));
        }
        if (s.releaseAtMs >= 0)
        {
            event (s.releaseAtMs, juce::MidiMessage::noteOff (1, s.note));
            if (s.legatoNote >= 0)
                event (s.releaseAtMs, juce::MidiMessage::noteOff (1, s.legatoNote));
        }

        bool movedNow = false;
        if (! moved && at (s.moveAtMs) < end)
        {
            p.getParameters()[index]->setValueNotifyingHost (target);
            moved = movedNow = true;
        }

        p.processBlock (b, m);
        if (movedNow && s.waitForTables)
            waitForTables (p);
        for (int i = 0; i < blockSize; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = b.getSample (ch, i);
                if (! std::isfinite (x) || (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL))
                    t.clean = false;
            }
            if (start + i >= warmUp)
            {
                t.left.push_back (b.getSample (0, i));
                t.right.push_back (b.getSample (1, i));
            }
        }
    }
    return t;
}

//==================================================================================================
/** The 72 rows. Fixtures make a parameter's effect stand out: the other oscillators silent for an
    oscillator's row, the filter closed for the filter's rows, an effect in the chain for its slot. */
std::vector<Row> controlRows()
{
    constexpr int osc1Volume = 27, osc1Pan = 30, osc1Pitch = 33, osc1Tone = 36, osc1Skew = 39, osc1Phase = 42,
                  osc1Overtones = 45;
    const float quiet = -100.0f;
    auto onlyOscillator = [&] (int o)
    {
        Fixture f;
        for (int other = 0; other < 3; ++other)
            if (other != o)
                f.plain.push_back ({osc1Volume + other, quiet});
        return f;
    };
    auto withWaves = [] (Fixture f, int w0, int w1, int w2)
    {
        f.setup = [w0, w1, w2] (QuintaraSynthAP& s)
        {
            s.setVoiceWave (0, w0);
            s.setVoiceWave (1, w1);
            s.setVoiceWave (2, w2);
        };
        return f;
    };
    // The filter closed at its bottom, moved only by what a row moves.
    const Fixture closedFilter{{{10, 20.0f}, {21, 0.0f}, {14, 0.0f}}, {}};
    // The filter closed and opened by its envelope alone.
    const Fixture envelopeFilter{{{10, 20.0f}, {21, 1.0f}, {14, 0.0f}, {19, 0.0f}}, {}};
    // The filter half-closed and swept by its LFO alone.
    const Fixture lfoFilter{{{10, 300.0f}, {21, 0.0f}, {14, 100.0f}}, {}};

    Scenario during;                     // moved while the note is held
    Scenario before;                     // moved before the note starts
    before.moveAtMs = 0;
    auto window = [] (Scenario s, int from, int to)
    {
        s.fromMs = from;
        s.toMs = to;
        s.lengthMs = juce::jmax (s.lengthMs, to);
        return s;
    };
    auto released = [] (Scenario s, int at)
    {
        s.releaseAtMs = at;
        return s;
    };
    auto tables = [] (Scenario s)
    {
        s.waitForTables = true;
        return s;
    };
    auto onNote = [] (Scenario s, int note)
    {
        s.note = note;
        return s;
    };

    std::vector<Row> rows;
    auto add = [&] (int index, float plain, Scenario s, Fixture f, Measure m, Check c)
    { rows.push_back ({index, plain, s, f, m, c}); };

    add (0, -30.0f, during, {}, levelDb(), lowerBy (20.0));                                     // Volume
    add (1, -6.0f, during, {}, levelDb(), higherBy (6.0));                                      // Voice Gain: the envelope adds to it
    add (2, -100.0f, during, {}, leftOverRightDb(), higherBy (10.0));                           // Pan
    add (3, 6000.0f, before, {}, levelDb(), lowerBy (10.0));                                    // Attack
    add (4, 5000.0f, window (before, 300, 600), {}, levelDb(), higherBy (2.0));                 // Decay
    add (5, 100.0f, during, {}, levelDb(), higherBy (6.0));                                     // Sustain
    add (6, 5.0f, window (released (before, 400), 500, 800), {}, levelDb(), lowerBy (30.0));    // Release
    add (7, 100.0f, window (before, 0, 100), {}, levelTrace(), differsBy (1.0));                // Attack Slope
    add (8, 100.0f, window (before, 110, 250), {{{4, 300.0f}}, {}}, levelTrace(), differsBy (0.5)); // Decay Slope
    add (9, 100.0f, window (released (before, 400), 420, 800), {}, levelTrace(), differsBy (1.0)); // Release Slope
    add (10, 20.0f, during, {{{21, 0.0f}, {14, 0.0f}}, {}}, levelDb(), lowerBy (20.0));         // Filter Freq
    add (11, 12.0f, during, {{{10, 660.0f}, {21, 0.0f}, {14, 0.0f}}, {}}, spectrumDb(), differsBy (0.15)); // Filter Res
    add (12, 24.0f, during,
         {{{10, 660.0f}, {21, 0.0f}, {14, 0.0f}}, [] (QuintaraSynthAP& s) { s.rebuildFilter (7, 1); }},
         levelDb(), higherBy (3.0));                                                             // Filter Gain (peak filter)
    add (13, 10.0f, window (during, 500, 1000), lfoFilter, wobbleCrossings(), higherBy (6.0));  // LFO Freq
    add (14, 0.0f, window (during, 500, 1000), lfoFilter, wobbleDb(), lowerBy (0.5));           // LFO %
    add (15, 100.0f, window (during, 500, 1000), lfoFilter, levelTrace(), differsBy (1.0));     // LFO Warp
    add (16, 180.0f, window (during, 500, 1000), lfoFilter, levelTrace(), differsBy (1.0));     // LFO Phase
    add (17, 6000.0f, window (before, 100, 400), {{{10, 20.0f}, {21, 1.0f}, {14, 0.0f}, {19, 100.0f}}, {}}, levelDb(),
         lowerBy (6.0));                                                                         // Filter Attack
    add (18, 6000.0f, window (before, 300, 600), envelopeFilter, levelDb(), higherBy (6.0));    // Filter Decay
    add (19, 100.0f, during, envelopeFilter, levelDb(), higherBy (6.0));                        // Filter Sustain
    add (20, 6000.0f, window (released (before, 300), 450, 700), {{{10, 20.0f}, {21, 1.0f}, {14, 0.0f}, {19, 100.0f}, {6, 5000.0f}}, {}},
         levelDb(), higherBy (3.0));                                                             // Filter Release (the note's own release long)
    add (21, 0.0f, during, {{{10, 20.0f}, {14, 0.0f}, {19, 100.0f}}, {}}, levelDb(), lowerBy (20.0)); // Filter Amount
    add (22, 100.0f, window (before, 0, 400), {{{10, 20.0f}, {21, 1.0f}, {14, 0.0f}, {17, 400.0f}}, {}},
         levelTrace(), differsBy (1.0));                                                         // Filter Attack Slope
    add (23, 100.0f, window (before, 100, 500), {{{10, 20.0f}, {21, 1.0f}, {14, 0.0f}, {19, 0.0f}, {18, 400.0f}}, {}},
         levelTrace(), differsBy (1.0));                                                         // Filter Decay Slope
    add (24, 100.0f, window (released (before, 300), 320, 700), {{{10, 20.0f}, {21, 1.0f}, {14, 0.0f}, {19, 100.0f}, {20, 400.0f}}, {}},
         levelTrace(), differsBy (1.0));                                                         // Filter Release Slope
    add (25, 100.0f, window (onNote (before, a4), 5, 90), {{{26, 500.0f}}, {}}, pitchHz(), ratioNear (1.05, 0.02)); // Detune Amount
    add (26, 500.0f, window (onNote (before, a4), 100, 250), {{{25, 100.0f}}, {}}, pitchHz(), ratioNear (1.04, 0.02)); // Detune Decay
    for (int o = 0; o < 3; ++o)
        add (osc1Volume + o, quiet, during, onlyOscillator (o), levelDb(), lowerBy (40.0));   // OSC Volume
    for (int o = 0; o < 3; ++o)
        add (osc1Pan + o, -100.0f, during, onlyOscillator (o), leftOverRightDb(), higherBy (10.0)); // OSC Pan
    for (int o = 0; o < 3; ++o)
        add (osc1Pitch + o, 12.0f, during, onlyOscillator (o), pitchHz(), ratioNear (2.0, 0.01)); // OSC Pitch
    for (int o = 0; o < 3; ++o)
        add (osc1Tone + o, 7.0f, tables (during), onlyOscillator (o), spectrumDb(), differsBy (1.0)); // OSC Tone
    for (int o = 0; o < 3; ++o)
        add (osc1Skew + o, 80.0f, tables (during), onlyOscillator (o), spectrumDb(), differsBy (0.2)); // OSC Skew
    {
        // Two oscillators of one pitch and phase: a half turn of one of them cancels or thins the sum.
        Fixture twoSines{{{osc1Volume, quiet}}, {}};
        add (osc1Phase, 180.0f, during, withWaves ({{{osc1Volume + 2, quiet}}, {}}, 0, 0, 0), levelDb(), lowerBy (10.0));
        add (osc1Phase + 1, 180.0f, during, twoSines, levelDb(), lowerBy (20.0));
        add (osc1Phase + 2, 180.0f, during, twoSines, levelDb(), lowerBy (20.0));
    }
    for (int o = 0; o < 3; ++o)
    {
        // A low square through an open filter: the band limit moves from far above hearing into it.
        auto f = withWaves (onlyOscillator (o), 4, 4, 4);
        f.plain.insert (f.plain.end(), {{10, 20000.0f}, {21, 0.0f}, {14, 0.0f}});
        add (osc1Overtones + o, 4.0f, onNote (tables (during), 21), f, highBandDb(), lowerBy (6.0)); // OSC Overtones
    }
    add (48, 9.0f, during, {}, sideToMid(), higherBy (0.1));                                    // Voices (unison spread)
    add (49, 100.0f, during, {{{48, 3.0f}, {50, 0.0f}}, {}}, spectrumDb(), differsBy (2.0));    // Detune (unison)
    add (50, 0.0f, during, {{{48, 3.0f}}, {}}, sideToMid(), lowerBy (0.1));                     // Spread
    add (51, 100.0f, during, {{{48, 9.0f}, {49, 100.0f}, {50, 0.0f}}, {}}, spectrumDb(), differsBy (2.0)); // Curve

    // The chain's first four parameters of each slot, with the auto filter in the slot: its Mix, Freq,
    // Res and Gain (a slot's parameters skip the effect's "Enabled" switch). Their targets are
    // positions: without an effect in the slot they have no range of their own.
    for (int slot = 0; slot < 4; ++slot)
    {
        const int first = QuintaraSynthAP::firstEffectParamIndex + 4 * slot;
        auto inSlot = [slot] (float freq, FilterType type)
        {
            return Fixture{{},
                           [slot, freq, type] (QuintaraSynthAP& s)
                           {
                               loadEffectIntoSlot (s, slot, "AutoFilter", 2);
                               if (auto* fx = dynamic_cast<AutoFilterProcessor*> (s.getEffectsHost()->getEffect (slot)->getInternalEffect()))
                               {
                                   fx->setFilterType (type);
                                   fx->getControlParameter (AutoFilterProcessor::freqIndex)->setParamValue (freq);
                                   fx->getControlParameter (AutoFilterProcessor::resIndex)->setParamValue (0.7f);
                                   fx->getControlParameter (AutoFilterProcessor::lfoAmpIndex)->setParamValue (0.0f);
                               }
                           },
                           true};
        };
        add (first, 0.0f, during, inSlot (60.0f, 1), levelDb(), higherBy (10.0));       // Mix: all dry
        add (first + 1, 1.0f, during, inSlot (60.0f, 1), levelDb(), higherBy (10.0));   // Freq: open
        add (first + 2, 1.0f, during, inSlot (220.0f, 1), levelDb(), higherBy (3.0));   // Res: a peak on the note
        add (first + 3, 1.0f, during, inSlot (220.0f, 7), levelDb(), higherBy (6.0));   // Gain of a peak filter
    }

    add (68, 1.0f, onNote (during, a4), {}, pitchHz(), ratioNear (std::pow (2.0, 2.0 / 12.0), 0.005)); // Pitch Bend
    add (69, 1.0f, during, closedFilter, levelDb(), higherBy (20.0));                           // Mod Wheel
    add (70, 7.0f, onNote (during, a4), {{{68, 1.0f}}, {}}, pitchHz(), ratioNear (std::pow (2.0, 5.0 / 12.0), 0.005)); // Bend Amount
    {
        // Mono playing, a second note held over the first: the glide's speed.
        Scenario legato = window (before, 350, 520);
        legato.legatoNote = a4;
        legato.legatoAtMs = 300;
        add (71, 1.0f, legato, {{}, [] (QuintaraSynthAP& s) { s.setPolyNote (false); }}, pitchHz(), lowerBy (0.0)); // Slide
        rows.back().check = [] (const std::vector<double>& a, const std::vector<double>& b) -> ::testing::AssertionResult
        {
            if (std::abs (a[0] - noteHz (a4)) < 5.0 && b[0] < noteHz (a4) * 0.9)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "fast glide at " << a[0] << " Hz, slow at " << b[0] << " Hz";
        };
    }
    return rows;
}

//==================================================================================================
/** Makes instances for a row and plays it with and without the move. */
struct RowPlayer
{
    std::function<std::unique_ptr<juce::AudioProcessor> (const Fixture&)> makeInstance;
    /** Renders without a move, shared by rows with the same host settings and scenario. */
    std::map<std::string, Take> unmoved{};

    static std::string keyOf (const Row& row)
    {
        if (row.fixture.setup)
            return {};
        std::string key;
        for (const auto& [index, plain] : row.fixture.plain)
            key += std::to_string (index) + "=" + std::to_string (plain) + ";";
        const auto& s = row.scenario;
        for (int v : {s.note, s.releaseAtMs, s.legatoNote, s.legatoAtMs, s.lengthMs})
            key += std::to_string (v) + ",";
        return key;
    }

    ::testing::AssertionResult run (const Row& row)
    {
        const auto target = position (row.index, row.plainTarget);
        const auto key = keyOf (row);
        if (key.empty() || unmoved.count (key) == 0)
        {
            auto base = makeInstance (row.fixture);
            if (base == nullptr)
                return ::testing::AssertionFailure() << "no instance";
            auto take = play (*base, row.scenario, row.index, std::numeric_limits<float>::quiet_NaN());
            unmoved[key] = std::move (take); // the empty key: rows of their own, played afresh
        }
        const auto& a = unmoved[key];
        auto moved = makeInstance (row.fixture);
        if (moved == nullptr)
            return ::testing::AssertionFailure() << "no instance";
        const auto b = play (*moved, row.scenario, row.index, target);
        if (! a.clean || ! b.clean)
            return ::testing::AssertionFailure() << "NaN, infinity or subnormal in the output";
        return row.check (row.measure (a, row.scenario), row.measure (b, row.scenario));
    }
};

std::unique_ptr<QuintaraSynthAP> preparedSynth (const Fixture& f)
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    applyFixture (*synth, f);
    if (! f.empty())
    {
        // A block lets the voices follow what the fixture moved; wave shapes it changed are rebuilt on
        // their own threads, and the row must start from the fixture's sound, not the default's.
        juce::AudioBuffer<float> b (2, blockSize);
        juce::MidiBuffer m;
        b.clear();
        synth->processBlock (b, m);
        waitForTables (*synth);
    }
    return synth;
}

/** What a fixture leaves in a synthesizer, as its state. */
juce::MemoryBlock fixtureState (const Fixture& f)
{
    auto synth = preparedSynth (f);
    // The slots' effects load on the message thread; a few blocks let the controls reach what
    // follows them. Then the state is what a restored instance settles to.
    pump (200);
    juce::AudioBuffer<float> b (2, blockSize);
    juce::MidiBuffer m;
    for (int k = 0; k < 4; ++k)
    {
        b.clear();
        synth->processBlock (b, m);
    }
    return stateOf (*synth);
}
} // namespace

TEST (SynthControls, EveryParameterHasARow)
{
    const auto rows = controlRows();
    EXPECT_EQ ((int) rows.size(), QuintaraSynthAP::numSynthParams);
}

/** One row of the table per test, so that the rows run side by side. */
class SynthControl : public ::testing::TestWithParam<int>
{
protected:
    static ::testing::AssertionResult play (RowPlayer& player, const Row& row)
    {
        return player.run (row) << "parameter " << row.index << " \"" << reference().params[row.index]->getName (100) << "\"";
    }
};

INSTANTIATE_TEST_SUITE_P (EveryParameter, SynthControl, ::testing::Range (0, QuintaraSynthAP::numSynthParams));

TEST_P (SynthControl, MovedByTheHostChangesTheSound)
{
    const auto rows = controlRows();
    ASSERT_LT ((size_t) GetParam(), rows.size());
    RowPlayer player{[] (const Fixture& f) -> std::unique_ptr<juce::AudioProcessor> { return preparedSynth (f); }};
    EXPECT_TRUE (play (player, rows[(size_t) GetParam()]));
}

#ifdef QUINTARA_SYNTH_VST3_PATH
TEST_P (SynthControl, MovedThroughTheBuiltPluginChangesTheSound)
{
    const auto rows = controlRows();
    ASSERT_LT ((size_t) GetParam(), rows.size());
    const auto& row = rows[(size_t) GetParam()];
    RowPlayer player{[] (const Fixture& f) -> std::unique_ptr<juce::AudioProcessor>
                     {
                         auto plugin = loadBuiltVst3 (rate, blockSize);
                         if (plugin == nullptr)
                             return nullptr;
                         plugin->prepareToPlay (rate, blockSize);
                         // A new instance starts from its default preset, loaded after its first blocks on
                         // the message thread: a host's settings come after that, as a user's do, and are waited
                         // for (on a loaded machine it can come after a second and undo them). A state the host
                         // restores takes its place.
                         if (! f.setup)
                         {
                             EXPECT_TRUE (playUntilDefaultPresetLoaded (*plugin, blockSize)) << "the default preset did not load";
                         }
                         // Host parameters are set as a host sets them; what only the processor's own
                         // interface sets arrives as a project would bring it: as the plug-in's state.
                         for (const auto& [index, plain] : f.plain)
                             plugin->getParameters()[index]->setValueNotifyingHost (position (index, plain));
                         if (f.setup)
                         {
                             const auto wanted = fixtureState (f);
                             const auto hostState = withComponentState (stateOf (*plugin), wanted);
                             plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
                             juce::AudioBuffer<float> b (2, blockSize);
                             juce::MidiBuffer m;
                             const bool settled = pumpUntil (
                                 [&]
                                 {
                                     b.clear();
                                     plugin->processBlock (b, m);
                                     const auto now = componentStateOf (stateOf (*plugin));
                                     return now.getSize() >= wanted.getSize()
                                            && std::memcmp (now.getData(), wanted.getData(), wanted.getSize()) == 0;
                                 },
                                 f.loadsEffects ? 30000 : 3000);
                             EXPECT_TRUE (settled || ! f.loadsEffects)
                                 << "the chain's effects did not load: " << stateDifference (wanted, componentStateOf (stateOf (*plugin)));
                             // The chain's slots finish their restore on the message thread, as a host's
                             // run loop carries it out; until then the processor counts as loading.
                             pumpUntil (
                                 [&]
                                 {
                                     b.clear();
                                     plugin->processBlock (b, m);
                                     return false;
                                 },
                                 500);
                             // Wave shapes the state changed are rebuilt on the oscillators' own
                             // threads, which the built plug-in does not let us watch.
                             std::this_thread::sleep_for (std::chrono::milliseconds (5000));
                         }
                         return plugin;
                     }};
    EXPECT_TRUE (play (player, row));
}
#endif
