// Members of JUCE's VST3 component, the object whose process() a host calls (its wrapper includes this inside
// the class; see CMakeLists.txt).
//
// Linux hosts call setupProcessing and setActive on their own thread while their process thread goes on
// calling process() (Ardour when its buffer size changes), and may even send a cycle at a new, larger size
// before the setup that allows it arrives. The wrapper makes its buffer mapper's channels again in a setup and
// copies each block into them, so:
// - setting up and activating hold quintaraSetupLock, which process() only tries: a block that meets a setup
//   is answered with silence, never with a wait, and its events are kept for the next block that plays (a
//   note-off or sustain-off lost would hold a note for good), its parameter changes taken at once;
// - a block longer than the mapper's channels is played in pieces that fit, each with its own events.
// Nothing here allocates on the audio thread: the event buffers are made with the component.

private:
    // Held by the host's setup thread (setupProcessing, setActive) for a whole setup; tried by process().
    CriticalSection quintaraSetupLock;

    // The samples a channel of the buffer mapper holds. Written by a setup and read by process(), both under
    // quintaraSetupLock.
    int quintaraPreparedBlock = 0;

    struct QuintaraEvents
    {
        // Room for the events of several blocks that meet setups in a row (a few hundred).
        static constexpr int room = 8192;
        // The room the wrapper makes in its block's buffer for a block's own events, and what that buffer needs
        // once the held events lead them.
        static constexpr int blockRoom = 2048;
        static constexpr int wholeRoom = blockRoom + room;

        QuintaraEvents()
        {
            held.ensureSize (room);
            incoming.ensureSize (room);
            whole.ensureSize (wholeRoom);
        }

        MidiBuffer held;     ///< events of blocks that met a setup, for the next block that plays
        MidiBuffer incoming; ///< one such block's events as they came
        MidiBuffer whole;    ///< a long block's events while its pieces play
    };
    // Audio thread only (a host calls process() from one thread at a time).
    QuintaraEvents quintaraEvents;

    // Where the MIDI the host sends as controller parameters goes: the block's buffer, or the held events of a
    // block that met a setup. Audio thread only.
    MidiBuffer* quintaraControllerTarget = &midiBuffer;

    // Audio thread: silence in every output channel of a block.
    static tresult quintaraSilence (Vst::ProcessData& data)
    {
        for (Steinberg::int32 b = 0; data.outputs != nullptr && b < data.numOutputs; ++b)
        {
            auto& bus = data.outputs[b];
            for (Steinberg::int32 c = 0; c < bus.numChannels; ++c)
            {
                if (data.symbolicSampleSize == Vst::kSample64)
                {
                    if (bus.channelBuffers64 != nullptr && bus.channelBuffers64[c] != nullptr)
                        zeromem (bus.channelBuffers64[c], sizeof (double) * (size_t) jmax (0, data.numSamples));
                }
                else if (bus.channelBuffers32 != nullptr && bus.channelBuffers32[c] != nullptr)
                    zeromem (bus.channelBuffers32[c], sizeof (float) * (size_t) jmax (0, data.numSamples));
            }
        }
        return kResultTrue;
    }

    // Audio thread, while a setup holds quintaraSetupLock: the block is silent; its events wait for the next
    // block that plays, in the order they came, and its parameters take their values now (as a host's
    // parameter thread sets them).
    tresult quintaraHoldBlock (Vst::ProcessData& data)
    {
        auto& events = quintaraEvents;
        events.incoming.clear();
        quintaraControllerTarget = &events.incoming;
        if (data.inputParameterChanges != nullptr)
            processParameterChanges (*data.inputParameterChanges);
        quintaraControllerTarget = &midiBuffer;
       #if JucePlugin_WantsMidiInput
        if (isMidiInputBusEnabled && data.inputEvents != nullptr)
            MidiEventList::toMidiBuffer (events.incoming, *data.inputEvents);
       #endif
        // All at the start of the next block: a later block's events come after an earlier one's. What no longer
        // fits in the room made for them (a host that sets up without end) is left out rather than allocated for
        // here; a MIDI buffer keeps a time and a size before each event's bytes.
        for (const auto event : events.incoming)
            if (events.held.data.size() + (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + event.numBytes <= QuintaraEvents::room)
                events.held.addEvent (event.data, event.numBytes, 0);
        return quintaraSilence (data);
    }

    // Setup thread, under quintaraSetupLock (and at initialisation, before any block), where the wrapper makes
    // room in the block's buffer: room for the held events too, which lead the next block that plays, and the
    // same in the buffer a long block's events wait in while its pieces play, as the two swap their storage.
    // Nothing then grows on the audio thread.
    void quintaraMakeEventRoom()
    {
        midiBuffer.ensureSize (QuintaraEvents::wholeRoom);
        quintaraEvents.whole.ensureSize (QuintaraEvents::wholeRoom);
    }

    // Audio thread, under quintaraSetupLock, as a block's events are gathered: the events kept from blocks
    // that met a setup lead it.
    void quintaraTakeHeldEvents()
    {
        for (const auto event : quintaraEvents.held)
            midiBuffer.addEvent (event.data, event.numBytes, 0);
        quintaraEvents.held.clear();
    }

    template <typename FloatType>
    static void quintaraSetChannels (Vst::AudioBusBuffers& bus, FloatType** channels)
    {
        if constexpr (std::is_same_v<FloatType, float>)
            bus.channelBuffers32 = channels;
        else
            bus.channelBuffers64 = channels;
    }

    // Audio thread, under quintaraSetupLock: a block, in pieces no longer than the buffer mapper's channels.
    template <typename FloatType>
    void processAudio (Vst::ProcessData& data)
    {
        const auto limit = quintaraPreparedBlock;
        if (data.numSamples <= limit)
        {
            quintaraProcessPiece<FloatType> (data);
            return;
        }

        constexpr Steinberg::int32 maxBuses = 16;
        constexpr int maxChannels = 128;
        if (limit <= 0 || data.numInputs > maxBuses || data.numOutputs > maxBuses)
        {
            quintaraSilence (data);
            return;
        }

        Vst::AudioBusBuffers inputs[maxBuses], outputs[maxBuses];
        FloatType* channels[maxChannels];
        int used = 0;
        // Each bus of the piece points `offset` samples into the block's own channels.
        const auto offsetBuses = [&] (Vst::AudioBusBuffers* from, Steinberg::int32 count, Vst::AudioBusBuffers* to,
                                      int offset)
        {
            for (Steinberg::int32 b = 0; from != nullptr && b < count; ++b)
            {
                to[b] = from[b];
                auto** source = getAudioBusPointer (detail::Tag<FloatType>{}, from[b]);
                if (source == nullptr || from[b].numChannels <= 0)
                    continue;
                if (used + from[b].numChannels > maxChannels)
                    return false;
                auto** target = channels + used;
                for (Steinberg::int32 c = 0; c < from[b].numChannels; ++c)
                    target[c] = source[c] != nullptr ? source[c] + offset : nullptr;
                used += from[b].numChannels;
                quintaraSetChannels (to[b], target);
            }
            return true;
        };

        auto& whole = quintaraEvents.whole;
        whole.clear();
        whole.swapWith (midiBuffer);
        for (int start = 0; start < data.numSamples; start += limit)
        {
            auto piece = data;
            piece.numSamples = jmin (limit, data.numSamples - start);
            used = 0;
            if (! offsetBuses (data.inputs, data.numInputs, inputs, start)
                || ! offsetBuses (data.outputs, data.numOutputs, outputs, start))
            {
                quintaraSilence (data);
                break;
            }
            piece.inputs = data.inputs != nullptr ? inputs : nullptr;
            piece.outputs = data.outputs != nullptr ? outputs : nullptr;
            midiBuffer.clear();
            midiBuffer.addEvents (whole, start, piece.numSamples, -start);
            quintaraProcessPiece<FloatType> (piece);
        }
        midiBuffer.swapWith (whole);
    }

private:
