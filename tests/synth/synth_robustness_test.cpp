// What a strict host does to the synthesizer: state bytes it never wrote, restores and parameter
// moves while its audio thread keeps playing.
#include "SynthPlayChecks.h"
#include "support/LoadFreeClock.h"
#include "synth/Quintara_MPE.h"
#include "support/StandInService.h"
#include "web/API_Adaptor.h"

#include <atomic>
#include <thread>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
} // namespace

TEST (SynthState, BytesItNeverWroteLeaveAPlayingInstance)
{
    auto reference = makeSynth();
    const auto valid = stateOf (*reference);

    juce::Random random (34);
    std::vector<juce::MemoryBlock> blobs;
    blobs.emplace_back (valid.getData(), valid.getSize() / 2); // cut short
    auto flipped = valid;
    for (int i = 0; i < 40; ++i)
        static_cast<char*> (flipped.getData())[random.nextInt ((int) flipped.getSize())] ^= (char) (1 + random.nextInt (255));
    blobs.push_back (flipped);
    for (int size : {1, 7, 300})
    {
        juce::MemoryBlock junk ((size_t) size);
        random.fillBitsRandomly (junk.getData(), junk.getSize());
        blobs.push_back (junk);
    }

    for (size_t b = 0; b < blobs.size(); ++b)
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, blockSize);
        synth->setStateInformation (blobs[b].getData(), (int) blobs[b].getSize());
        ASSERT_TRUE (processUntilRestored (*synth, blockSize)) << "blob " << b;
        waitForTables (*synth);
        EXPECT_EQ (synth->getParameters().size(), reference->getParameters().size()) << "blob " << b;
        EXPECT_TRUE (playsANote (*synth, blockSize)) << "blob " << b;
    }
}

// A state naming a preset of a few hundred kilobytes (a hostile or damaged project) is restored at a cost in
// proportion to its size: the name is turned into its display form in one walk (walking it once per
// character took minutes at this size), and the instance then plays.
TEST (SynthState, AStateNamingAnEnormousPresetRestoresInAMoment)
{
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    const auto valid = stateOf (*synth);
    auto tree = juce::ValueTree::readFromData (valid.getData(), valid.getSize());
    ASSERT_TRUE (tree.isValid());
    tree.setProperty ("loaded_preset", juce::String::repeatedString ("long_presetName ", 25000), nullptr);
    juce::MemoryOutputStream state;
    tree.writeToStream (state);

    // The processor time of every thread (the restore runs on the loading thread), which a busy machine does not
    // stretch.
    const auto start = quintara::test::processorTimeMs (CLOCK_PROCESS_CPUTIME_ID);
    synth->setStateInformation (state.getData(), (int) state.getDataSize());
    ASSERT_TRUE (processUntilRestored (*synth, blockSize));
    EXPECT_LT (quintara::test::processorTimeMs (CLOCK_PROCESS_CPUTIME_ID) - start, 10000.0);
    waitForTables (*synth);
    EXPECT_TRUE (playsANote (*synth, blockSize));
}

TEST (SynthState, AFreshInstanceSoundsFromItsFirstBlocks)
{
    // A bounce right after a project loads renders faster than real time from the first block: the
    // voices' first tables must be there once the host has prepared the instance.
    for (int instance = 0; instance < 4; ++instance)
    {
        auto synth = makeSynth();
        synth->prepareToPlay (rate, blockSize);
        EXPECT_TRUE (synth->areVoiceTablesCurrent()) << "instance " << instance;
        Render r{*synth, blockSize};
        r.blocks (4, [] (int k, juce::MidiBuffer& m)
                  {
                      if (k == 0)
                          m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
                  });
        EXPECT_GT (r.peak, 1.0e-3f) << "instance " << instance;
    }
}

TEST (SynthState, ALaterInstanceTakesTheTablesOfTheFirstWithoutARender)
{
    // The voices of an instance made while another lives ask for their tables once, with the settings their
    // linked parameters give, and take the sets the first instance holds: no render, no render thread.
    auto first = makeSynth();
    first->prepareToPlay (rate, blockSize);
    waitForTables (*first);
    auto* reference = dynamic_cast<AddSynthVoice*> (first->getSynthesiser().getVoice (0));
    ASSERT_NE (reference, nullptr);

    const int rendersBefore = WaveGenerator::getNumRenderRequests();
    auto later = makeSynth();
    later->prepareToPlay (rate, blockSize);
    EXPECT_EQ (WaveGenerator::getNumRenderRequests(), rendersBefore);
    EXPECT_TRUE (later->areVoiceTablesCurrent());
    for (int v = 0; v < later->getSynthesiser().getNumVoices(); ++v)
    {
        auto* voice = dynamic_cast<AddSynthVoice*> (later->getSynthesiser().getVoice (v));
        ASSERT_NE (voice, nullptr);
        for (int o = 0; o < AddSynthVoice::numOscillators; ++o)
        {
            EXPECT_FALSE (voice->oscillators[o]->renderer.isThreadRunning()) << "voice " << v << ", oscillator " << o;
            const WaveGenerator::TableReader mine (*voice->oscillators[o]), theirs (*reference->oscillators[o]);
            EXPECT_EQ (mine->serial, theirs->serial) << "voice " << v << ", oscillator " << o;
        }
    }
}

TEST (SynthStress, RestoresAndParameterMovesWhileTheAudioThreadPlays)
{
    auto source = makeSynth();
    source->getParameters()[48]->setValue (0.5f); // unison
    source->setVoiceWave (1, 1);
    const auto saved = stateOf (*source);

    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);

    AudioThread audio (*synth, blockSize,
                       [&synth, r = juce::Random (7)] (int k, juce::MidiBuffer& m) mutable
                       {
                           if (k % 8 == 0)
                               m.addEvent (juce::MidiMessage::noteOn (1, 48 + r.nextInt (24), (juce::uint8) 100), r.nextInt (blockSize));
                           if (k % 8 == 5)
                               m.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                           // Host automation inside the block, as a validator sends it.
                           synth->getParameters()[r.nextInt (72)]->setValue (r.nextFloat());
                       },
                       500);

    juce::Random r (11);
    for (int round = 0; round < 6; ++round)
    {
        synth->setStateInformation (saved.getData(), (int) saved.getSize());
        for (int i = 0; i < 20; ++i)
            synth->getParameters()[r.nextInt (72)]->setValue (r.nextFloat());
        pumpUntil ([&] { return ! synth->isRestorePending() && ! synth->getLoadSaveThread()->isThreadRunning(); }, 20000);
        pump (30);
    }
    audio.stop();

    EXPECT_TRUE (audio.clean.load());
    // The soft clip holds the oversampled signal at 1.25; the decimator after it rings by up to a
    // tenth on a clipped edge, which random automation of Volume and Voice Gain reaches.
    EXPECT_LE (audio.peak.load(), 1.25f * 1.1f);

    // The instance is still whole: a last restore applies and saves what was restored.
    synth->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (processUntilRestored (*synth, blockSize));
    EXPECT_EQ (synth->getWaveType (1), 1);
    EXPECT_TRUE (playsANote (*synth, blockSize));
}

TEST (SynthEditor, OpensAndClosesRepeatedlyWhileTheAudioThreadPlays)
{
    // Opening the editor pings the web service: here nobody answers.
    API_Adaptor::setServiceAddress (quintara::test::StandInService::refusedAddress());
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);

    std::atomic<bool> stop{false};
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> b (2, blockSize);
                           juce::MidiBuffer m;
                           for (int k = 0; ! stop.load(); ++k)
                           {
                               b.clear();
                               m.clear();
                               if (k % 16 == 0)
                                   m.addEvent (juce::MidiMessage::noteOn (1, 60 + k % 12, (juce::uint8) 90), 0);
                               synth->processBlock (b, m);
                               std::this_thread::sleep_for (std::chrono::microseconds (500));
                           }
                       });

    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (synth->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setSize (juce::jmax (400, editor->getWidth()), juce::jmax (300, editor->getHeight()));
        pump (60);
        if (round == 0)
        {
            const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
            auto file = juce::File (QUINTARA_BINARY_DIR).getChildFile ("snapshots").getChildFile ("QuintaraSynthEditor.png");
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }
        synth->editorBeingDeleted (editor.get());
        editor.reset();
        pump (20);
    }
    stop = true;
    audio.join();
    EXPECT_EQ (synth->getActiveEditor(), nullptr);
}

TEST (SynthSound, TheFirstNoteOfAnInstanceStartsAsLoudAsALaterOne)
{
    // Past the instance's own fade-in, a voice's first note is not faded in again by its gain stages,
    // and nothing the synthesizer only watches (its analyser) shapes what it plays.
    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    Render r{*synth, blockSize};
    const int first = 40, second = 240; // blocks: about a second apart, the first note long gone
    r.blocks (300, [] (int k, juce::MidiBuffer& m)
              {
                  // A chord: its upper notes take voices that have not sounded before.
                  for (int note : {60, 64, 67})
                  {
                      if (k == first || k == second)
                          m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
                      if (k == first + 20 || k == second + 20)
                          m.addEvent (juce::MidiMessage::noteOff (1, note), 0);
                  }
              });
    auto rms = [&r] (size_t from, size_t count)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + count; ++i)
            sum += (double) r.left[i] * r.left[i];
        return std::sqrt (sum / (double) count);
    };
    const size_t window = (size_t) (0.05 * rate);
    const double early = rms ((size_t) first * blockSize, window), later = rms ((size_t) second * blockSize, window);
    ASSERT_GT (later, 1.0e-4);
    // Each note starts at a random phase, which moves the chord's level by up to about a decibel; a
    // fade from silence on the new voices takes about six.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (early / later), 0.0, 2.0) << early << " " << later;
}

TEST (SynthState, InstancesSideBySideKeepTheirOwnPatches)
{
    // Instances share what the process makes once (tables, typefaces, settings); what a user sets on one stays
    // on that one: its parameters, its saved state and its sound.
    auto tuned = makeSynth(), plain = makeSynth(), fresh = makeSynth();
    for (auto* synth : {tuned.get(), plain.get()})
    {
        synth->prepareToPlay (rate, blockSize);
        waitForTables (*synth);
    }

    const auto& tunedParams = tuned->getParameters();
    for (int index = QuintaraSynthAP::oscVolumeIndex + 6; index < QuintaraSynthAP::oscVolumeIndex + 9; ++index)
    {
        auto* pitch = dynamic_cast<juce::RangedAudioParameter*> (tunedParams[index]);
        ASSERT_NE (pitch, nullptr);
        pitch->setValueNotifyingHost (pitch->convertTo0to1 (12.0f)); // an octave up
    }
    pump (50);

    const auto& plainParams = plain->getParameters();
    const auto& freshParams = fresh->getParameters();
    ASSERT_EQ (plainParams.size(), freshParams.size());
    for (int i = 0; i < plainParams.size(); ++i)
        EXPECT_EQ (plainParams[i]->getValue(), freshParams[i]->getValue()) << plainParams[i]->getName (50);
    EXPECT_TRUE (stateOf (*tuned) != stateOf (*plain));

    auto pitchOf = [] (QuintaraSynthAP& synth)
    {
        Render r{synth, blockSize};
        r.blocks (200, [] (int k, juce::MidiBuffer& m)
                  {
                      if (k == 0)
                          m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
                  });
        EXPECT_TRUE (r.clean);
        return dominantFrequency (r.left, rate);
    };
    EXPECT_NEAR (pitchOf (*plain), 220.0, 220.0 * 0.03);
    EXPECT_NEAR (pitchOf (*tuned), 440.0, 440.0 * 0.03);
}
