#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/InternalPlugin.h"

namespace quintara::test
{
/** A processor that registers MidiParams with the host side of JUCE through the processor base. */
class ParamTestProcessor : public InternalPlugin
{
public:
    MidiParam* add (MidiParam* p)
    {
        params.add (p);
        initParams();
        return p;
    }

    MidiParam* add (const juce::String& name, juce::NormalisableRange<float> range)
    {
        return add (new MidiParam (name, range));
    }
};

/** Records what a host would hear from a processor: value changes and gestures, with the thread. */
struct HostRecorder : public juce::AudioProcessorListener
{
    struct Event
    {
        enum Kind
        {
            value,
            begin,
            end
        } kind;
        int index;
        float newValue;
        bool onMessageThread;
    };

    explicit HostRecorder (juce::AudioProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
    {
        record (Event::value, index, v);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        record (Event::begin, index, 0.0f);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        record (Event::end, index, 0.0f);
    }

    int count (Event::Kind kind, int index) const
    {
        const juce::ScopedLock sl (lock);
        int n = 0;
        for (auto& e : events)
            n += (e.kind == kind && e.index == index) ? 1 : 0;
        return n;
    }

    std::vector<Event> snapshot() const
    {
        const juce::ScopedLock sl (lock);
        return events;
    }

    void clear()
    {
        const juce::ScopedLock sl (lock);
        events.clear();
    }

    juce::AudioProcessor& processor;
    juce::CriticalSection lock;
    std::vector<Event> events;

private:
    void record (Event::Kind kind, int index, float v)
    {
        const juce::ScopedLock sl (lock);
        events.push_back ({kind, index, v, juce::MessageManager::getInstance()->isThisTheMessageThread()});
    }
};

/** Counts change messages a broadcaster delivers. */
struct ChangeCounter : public juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b)
        : broadcaster (b)
    {
        broadcaster.addChangeListener (this);
    }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    int count = 0;
};

/** Runs the message loop for a while so that posted messages arrive. */
inline void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs f on a thread of its own (standing in for the audio thread) and waits for it. */
template <typename Function>
void runOnOtherThread (Function&& f)
{
    std::thread t (std::forward<Function> (f));
    t.join();
}
} // namespace quintara::test
