// The host's state blob: any bytes given to setStateInformation leave a working synthesizer that
// saves and plays (finite output), within the driver's time limit, and whose saved state restores to
// itself (restored and saved again, the same bytes).

#include "FuzzSupport.h"

#include "synth/QuintaraSynthAP.h"

#include <cmath>

namespace
{
QuintaraSynthAP* synth = nullptr;
constexpr int blockSize = 128;
int cases = 0;
// An ordinary state of 30 KB restores, saves and plays in tens of milliseconds.
constexpr quintara::fuzz::Budget budget { 1500.0, 6000.0, 200.0, 100.0 };
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    synth = &quintara::fuzz::synthesizer (blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (synth == nullptr)
        LLVMFuzzerInitialize (nullptr, nullptr);
    const quintara::fuzz::CaseBudget caseBudget (size, budget);

    synth->setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    synth->getStateInformation (saved);
    if (saved.isEmpty())
        quintara::fuzz::finding ("the synthesizer saved no state");

    // What it saved is what it holds: restored and saved again, the same bytes.
    synth->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    synth->getStateInformation (again);
    if (again != saved)
        quintara::fuzz::finding ("the synthesizer's own state, restored and saved again, gave other bytes");

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    for (int block = 0; block < 2; ++block)
    {
        buffer.clear();
        synth->processBlock (buffer, midi);
        midi.clear();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    quintara::fuzz::finding ("the synthesizer played a sample that is not finite");
    }
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    synth->processBlock (buffer, midi);

    // Messages the restore posted (change messages to the editor's listeners) are delivered now and
    // then, as a host's message loop would.
    if (++cases % 16 == 0)
        quintara::fuzz::pump (1);
    return 0;
}
