// A preset file loaded as a user loads it (by name, from the per-user folder): any bytes leave the
// synthesizer working, and the user's other presets exactly as they were.

#include "FuzzSupport.h"

#include "content/PresetFiles.h"
#include "synth/QuintaraSynthAP.h"

#include <cmath>

namespace
{
QuintaraSynthAP* synth = nullptr;
juce::File userFolder, fuzzedFile, keptFile;
juce::MemoryBlock keptBytes;
// An ordinary preset of 100 KB loads and plays in tens of milliseconds.
constexpr quintara::fuzz::Budget budget { 1500.0, 6000.0, 200.0, 100.0 };
// Far more than the keys of any preset the system writes or the store lists.
constexpr int maxRecordKeys = 1000;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    synth = &quintara::fuzz::synthesizer (128);

    userFolder = PresetFiles::userProcessorFolder (synth->getName()).getChildFile ("User");
    userFolder.createDirectory();
    fuzzedFile = userFolder.getChildFile ("Fuzzed.fx");
    keptFile = userFolder.getChildFile ("Kept.fx");
    keptFile.replaceWithText (quintara::fuzz::userPresetText ("Kept"));
    keptBytes = quintara::fuzz::bytesOf (keptFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (synth == nullptr)
        LLVMFuzzerInitialize (nullptr, nullptr);
    const quintara::fuzz::CaseBudget caseBudget (size, budget);

    if (! fuzzedFile.replaceWithData (data, size))
        quintara::fuzz::finding ("could not write the preset file");

    synth->loadPreset ("Fuzzed", true);
    if (! quintara::fuzz::pumpUntil ([] { return ! synth->isLoading() && ! synth->getLoadSaveThread()->isThreadRunning(); }, 8000))
        quintara::fuzz::finding ("the preset's load did not finish");

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
    synth->processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                quintara::fuzz::finding ("the synthesizer played a sample that is not finite");
    midi.clear();
    midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
    synth->processBlock (buffer, midi);

    // What the synthesizer keeps of the preset between loads holds the keys a preset has, not every
    // attribute any file of that name ever brought (a seed brings 4,000).
    if (synth->getMetaForPreset ("Fuzzed").getNumProperties() > maxRecordKeys)
        quintara::fuzz::finding ("the preset's record kept the attributes of the files loaded");

    if (quintara::fuzz::bytesOf (keptFile) != keptBytes)
        quintara::fuzz::finding ("loading another preset changed the user's preset \"Kept\"");

    // The next case starts from the user's folder as it was: the fuzzed file (or what it was renamed to) goes.
    for (const auto& entry : juce::RangedDirectoryIterator (userFolder.getParentDirectory(), true, "*", juce::File::findFiles))
        if (entry.getFile() != keptFile)
            entry.getFile().deleteFile();
    return 0;
}
