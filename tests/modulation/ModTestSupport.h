#pragma once

#include <gtest/gtest.h>

#include "modulation/AutoMod.h"
#include "modulation/WaveGenMod.h"

namespace quintara::test
{
/** A host play head that reports a fixed position. */
struct FakeHostPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

/** Holds the process-wide data with a known sample rate, and an instance's play head at 0 in 4/4 at 120 bpm
    for the modulators to follow (as their processor hands it over). */
class ModulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSampleRate (48000.0);
        setHostPosition (0.0, 120.0, 4);
    }

    void setSampleRate (double rate) { shared->setAudioSetup (rate, 512); }

    void setHostPosition (double ppq, double bpm, int numerator)
    {
        FakeHostPlayHead host;
        host.info.setPpqPosition (ppq);
        host.info.setBpm (bpm);
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature{numerator, 4});
        playHead.updateFromDAW (&host);
    }

    static AutoMod::StatePtr makeState (int numSamples, float inputLevel = 0.0f, bool displayed = false)
    {
        AutoMod::StatePtr s (new AutoMod::ModState());
        s->numSamples = numSamples;
        s->inputLevel = inputLevel;
        s->displayed = displayed;
        return s;
    }

    /** Runs one block of n samples on a state (making room for it) and returns a copy of its first n output
        values. */
    static juce::Array<float> run (AutoMod& mod, const AutoMod::StatePtr& s, int n)
    {
        s->reserve (n);
        s->numSamples = n;
        mod.processAutomation (s.get());
        juce::Array<float> out;
        for (int i = 0; i < juce::jmin (n, s->output.size()); ++i)
            out.add (s->output[i]);
        expectClean (out);
        return out;
    }

    /** Every value is a finite number and none is subnormal. */
    static void expectClean (const juce::Array<float>& values)
    {
        for (auto v : values)
        {
            ASSERT_TRUE (std::isfinite (v)) << v;
            ASSERT_NE (std::fpclassify (v), FP_SUBNORMAL) << v;
        }
    }

    juce::SharedResourcePointer<MySharedData> shared;
    CustomPlayHead playHead;
};

/** Pumps the message loop until cond holds or the timeout passes; returns cond's last answer. */
template <typename Condition>
bool pumpUntil (Condition cond, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!cond())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Waits until every LFO among the modulators has its wave table (rendered in the background). */
inline void waitForTables (std::initializer_list<AutoMod*> mods)
{
    for (auto* m : mods)
    {
        if (auto* lfo = dynamic_cast<WaveGenMod*> (m))
        {
            // Wait for the renderer to be idle, not just for a first table: a refresh asked for while
            // the first render ran replaces that table a moment later.
            ASSERT_TRUE (pumpUntil ([lfo]
                                    { return lfo->generator->renderer.isReady() && lfo->generator->getValueAt (1.0f) != 0.0f; }));
        }
    }
}
} // namespace quintara::test
