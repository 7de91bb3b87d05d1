#pragma once
// What a host calls on the built plug-in's own VST3 interfaces, beside JUCE's host: its component and processor,
// and the events of a block handed straight to process.
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>

#include <vector>

namespace synthtest
{
/** The plug-in's VST3 component and processor, as a host holds them. */
inline Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

inline Steinberg::Vst::IAudioProcessor* processorOf (juce::AudioPluginInstance& plugin)
{
    auto* component = componentOf (plugin);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component == nullptr
        || component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, (void**) &processor) != Steinberg::kResultOk)
        return nullptr;
    processor->release(); // the component holds it as long as the instance lives
    return processor;
}

/** A real-time block of 32-bit samples with one output bus, an input bus if the plug-in has input channels, and
    the given events. */
inline Steinberg::Vst::ProcessData blockData (int samples, int inputChannels, Steinberg::Vst::AudioBusBuffers& in,
                                              Steinberg::Vst::AudioBusBuffers& out, Steinberg::Vst::IEventList* events)
{
    Steinberg::Vst::ProcessData data{};
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = samples;
    data.numInputs = inputChannels > 0 ? 1 : 0;
    data.numOutputs = 1;
    data.inputs = inputChannels > 0 ? &in : nullptr;
    data.outputs = &out;
    data.inputEvents = events;
    return data;
}

/** The note events of one block, as a host hands them to process. */
class EventList final : public Steinberg::Vst::IEventList
{
public:
    std::vector<Steinberg::Vst::Event> events;

    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return Steinberg::kInvalidArgument;
        e = events[(size_t) index];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
    {
        events.push_back (e);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    void note (bool on, Steinberg::int16 pitch)
    {
        Steinberg::Vst::Event e{};
        e.type = on ? Steinberg::Vst::Event::kNoteOnEvent : Steinberg::Vst::Event::kNoteOffEvent;
        if (on)
            e.noteOn = {0, pitch, 0.0f, 1.0f, 0, -1};
        else
            e.noteOff = {0, pitch, 0.0f, -1, 0.0f};
        events.push_back (e);
    }
};
} // namespace synthtest
