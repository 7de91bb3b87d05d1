// One saved project restored over another, as a host does when the user switches projects or
// presets: whatever the two hold (effects in the chain slots or none, a state cut short), the
// instance never falls over; a state that does not parse whole changes nothing and the instance
// plays on; a whole one leaves the instance as a fresh instance that restored it.
#include "SynthPlayChecks.h"

#include "host/EffectHost.h"
#include "shared/MySharedData.h"

#include <atomic>
#include <thread>

using namespace synthtest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** Puts effects into chain slots as the rack's picker does, and waits until they are there. */
void loadEffects (QuintaraSynthAP& synth, std::initializer_list<std::pair<int, int>> slotAndType)
{
    juce::SharedResourcePointer<MySharedData> shared;
    auto* chain = synth.getEffectsHost();
    for (const auto& [slot, type] : slotAndType)
    {
        auto entry = quintara::test::pickerEntry (*shared, type);
        ASSERT_EQ (entry.uniqueId, type);
        chain->getPluginRef (slot)->loadPlugin (entry, true);
    }
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            for (const auto& [slot, type] : slotAndType)
                if (chain->getEffect (slot)->getUID() != type)
                    return false;
            return true;
        },
        20000));
    pump (50);
}

/** Every slot holds what it was asked for and no restore is waiting. */
bool settled (QuintaraSynthAP& synth)
{
    auto* chain = synth.getEffectsHost();
    for (int s = 0; s < chain->getNumSlots(); ++s)
        if (auto slot = chain->getSlot (s); slot != nullptr && slot->getPluginEffect()->getUID() != slot->getDescription().uniqueId)
            return false;
    return ! synth.isRestorePending() && ! synth.getLoadSaveThread()->isThreadRunning();
}

/** What each chain slot holds, by effect number (0 for none). */
std::vector<int> slotEffectIds (QuintaraSynthAP& synth)
{
    std::vector<int> ids;
    auto* chain = synth.getEffectsHost();
    for (int s = 0; s < chain->getNumSlots(); ++s)
        ids.push_back (chain->getEffect (s)->getUID());
    return ids;
}

/** A host's restore from a thread of its own while the message loop runs. */
void restoreFromHostThread (QuintaraSynthAP& synth, const juce::MemoryBlock& state)
{
    std::atomic<bool> done{false};
    std::thread host (
        [&]
        {
            synth.setStateInformation (state.getData(), (int) state.getSize());
            done = true;
        });
    EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 60000));
    host.join();
}

/** The state as it stands once the slots have loaded what it asks for and their messages are in. */
juce::MemoryBlock settledState (QuintaraSynthAP& synth)
{
    EXPECT_TRUE (pumpUntil ([&] { return settled (synth); }, 20000));
    pump (200);
    return stateOf (synth);
}

/** The XML form of a state as juce::AudioProcessor writes it, of text (declaring its own length). */
juce::MemoryBlock xmlForm (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String xmlTextOf (const juce::MemoryBlock& state)
{
    auto xml = juce::ValueTree::readFromData (state.getData(), state.getSize()).createXml();
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();
}

juce::MemoryBlock firstBytes (const juce::MemoryBlock& block, size_t n)
{
    return {block.getData(), juce::jmin (n, block.getSize())};
}

struct SavedState
{
    std::string name;
    juce::MemoryBlock bytes;
    bool whole;
};

/** The states of the table: the default, effects in every slot, one small effect with its slot's
    handles moved, and states cut short in the XML and the binary form. */
std::vector<SavedState> savedStates()
{
    std::vector<SavedState> states;
    {
        auto synth = makeSynth();
        states.push_back ({"default", stateOf (*synth), true});
    }
    juce::MemoryBlock four;
    {
        auto synth = makeSynth();
        loadEffects (*synth, {{0, 43}, {1, 2}, {2, 4}, {3, 15}});
        synth->params[QuintaraSynthAP::firstEffectParamIndex + 4 + 2]->setValueNotifyingHost (0.3f);
        pump (50);
        four = stateOf (*synth);
        states.push_back ({"four effects", four, true});
    }
    {
        auto synth = makeSynth();
        loadEffects (*synth, {{2, 43}});
        for (int j = 0; j < 4; ++j)
            synth->params[QuintaraSynthAP::firstEffectParamIndex + 8 + j]->setValueNotifyingHost (0.2f + 0.2f * (float) j);
        pump (50);
        states.push_back ({"the gain effect alone, its slot's handles moved", stateOf (*synth), true});
    }

    const auto text = xmlTextOf (four);
    EXPECT_GT (text.length(), 2000);
    const auto fourXml = xmlForm (text);
    states.push_back ({"the XML form cut after 970 bytes", firstBytes (fourXml, 970), false});
    states.push_back ({"the XML form cut inside its last closing tag", xmlForm (text.dropLastCharacters (2)), false});
    states.push_back ({"the XML form cut after its root's attributes",
                       xmlForm (text.substring (0, text.indexOfChar ('>'))), false});
    states.push_back ({"the binary form cut in half", firstBytes (four, four.getSize() / 2), false});
    states.push_back ({"the binary form without its last byte", firstBytes (four, four.getSize() - 1), false});
    return states;
}

/** Restores every state over every whole one, from a host thread with the message loop running;
    with rendering set, another thread renders blocks (and plays notes) all the while. */
void restoreEachOverEach (bool rendering)
{
    const auto states = savedStates();

    // What a fresh instance holds after restoring each whole state.
    std::vector<juce::MemoryBlock> restored (states.size());
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i].whole)
        {
            auto fresh = makeSynth();
            restoreFromHostThread (*fresh, states[i].bytes);
            restored[i] = settledState (*fresh);
        }
    // The default and the lone gain effect come back byte for byte, their slot handles with them.
    EXPECT_EQ (restored[0], states[0].bytes) << stateDifference (restored[0], states[0].bytes);
    EXPECT_EQ (restored[2], states[2].bytes) << stateDifference (restored[2], states[2].bytes);

    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    waitForTables (*synth);

    std::unique_ptr<AudioThread> audio;
    if (rendering)
        audio = std::make_unique<AudioThread> (*synth, blockSize,
                                               [] (int k, juce::MidiBuffer& m)
                                               {
                                                   if (k % 16 == 0)
                                                       m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                                                   if (k % 16 == 12)
                                                       m.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
                                               },
                                               1000);

    for (size_t base = 0; base < states.size(); ++base)
    {
        if (! states[base].whole)
            continue;
        for (size_t over = 0; over < states.size(); ++over)
        {
            SCOPED_TRACE (states[over].name + " over " + states[base].name);
            restoreFromHostThread (*synth, states[base].bytes);
            ASSERT_TRUE (pumpUntil ([&] { return stateOf (*synth) == restored[base]; }, 20000))
                << stateDifference (restored[base], stateOf (*synth));

            restoreFromHostThread (*synth, states[over].bytes);
            if (states[over].whole)
            {
                EXPECT_TRUE (pumpUntil ([&] { return settled (*synth) && stateOf (*synth) == restored[over]; }, 20000))
                    << stateDifference (restored[over], stateOf (*synth));
                continue;
            }

            // Nothing changes, now or once its messages would have come in, and the instance plays on.
            EXPECT_FALSE (synth->isRestorePending());
            EXPECT_EQ (stateOf (*synth), restored[base]) << stateDifference (restored[base], stateOf (*synth));
            pump (100);
            EXPECT_EQ (stateOf (*synth), restored[base]) << stateDifference (restored[base], stateOf (*synth));
            if (audio != nullptr)
            {
                audio->peak = 0.0f;
                EXPECT_TRUE (pumpUntil ([&] { return audio->peak.load() > 1.0e-3f; }, 10000)) << "the instance went silent";
            }
            else
            {
                waitForTables (*synth);
                EXPECT_TRUE (playsANote (*synth, blockSize));
            }
        }
    }

    if (audio != nullptr)
    {
        audio->stop();
        EXPECT_TRUE (audio->clean.load());
    }
}
} // namespace

TEST (RestoreOver, EveryStateOverEveryOtherWithTheMessageLoopRunning)
{
    restoreEachOverEach (false);
}

TEST (RestoreOver, EveryStateOverEveryOtherWhileAnotherThreadRenders)
{
    restoreEachOverEach (true);
}

TEST (RestoreOver, ASecondRestoreRightAfterAnotherKeepsItsOwnRack)
{
    // A host restores twice in a row (an undo, then another project) without waiting for the first restore's
    // slots to load their effects: what the first asked for never lands over the second, which comes back byte
    // for byte, its rack's effects, names and units with it.
    const auto states = savedStates();
    std::vector<juce::MemoryBlock> restored (3);
    std::vector<std::vector<int>> effectIds (3);
    for (size_t i = 0; i < restored.size(); ++i)
    {
        ASSERT_TRUE (states[i].whole);
        auto fresh = makeSynth();
        restoreFromHostThread (*fresh, states[i].bytes);
        restored[i] = settledState (*fresh);
        effectIds[i] = slotEffectIds (*fresh);
    }

    // Indexes into the table: the default, four effects, the gain effect alone in slot 2.
    const std::pair<size_t, size_t> firstThenSecond[] = {{1, 0}, {1, 2}, {2, 0}, {2, 1}, {0, 1}};
    for (const auto& [first, second] : firstThenSecond)
    {
        SCOPED_TRACE (states[first].name + ", then at once " + states[second].name);
        auto synth = makeSynth();
        std::atomic<bool> done{false};
        std::thread host (
            [&]
            {
                synth->setStateInformation (states[first].bytes.getData(), (int) states[first].bytes.getSize());
                synth->setStateInformation (states[second].bytes.getData(), (int) states[second].bytes.getSize());
                done = true;
            });
        EXPECT_TRUE (pumpUntil ([&] { return done.load(); }, 60000));
        host.join();

        EXPECT_TRUE (pumpUntil ([&] { return settled (*synth); }, 20000));
        // Whatever the first restore left to the message thread has come in by now.
        pump (300);
        EXPECT_EQ (stateOf (*synth), restored[second]) << stateDifference (restored[second], stateOf (*synth));
        EXPECT_EQ (slotEffectIds (*synth), effectIds[second]);
    }
}

TEST (RestoreOver, ASaveAtAnyMomentAfterARestoreWhileBlocksComeGivesWhatWasSet)
{
    // A host may save at any moment after it set a state: while the slot loads its effect, and while the effect
    // applies its own state on its job once the slot has faded it out (blocks are coming), the slot's handles are
    // saved as they were set, never with the values the effect had before.
    const auto states = savedStates();
    const auto& set = states[2];
    ASSERT_TRUE (set.whole);

    auto synth = makeSynth();
    synth->prepareToPlay (rate, blockSize);
    waitForTables (*synth);
    AudioThread audio (*synth, blockSize, [] (int, juce::MidiBuffer&) {}, 1000);

    restoreFromHostThread (*synth, set.bytes);
    int saves = 0, differing = 0;
    std::string firstDifference;
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            const auto saved = stateOf (*synth);
            ++saves;
            if (saved != set.bytes && differing++ == 0)
                firstDifference = stateDifference (set.bytes, saved);
            return settled (*synth) && ! synth->getEffectsHost()->getEffect (2)->isInternalEffectRestoring() && saves > 20;
        },
        20000));
    EXPECT_EQ (differing, 0) << "of " << saves << " saves; the first: " << firstDifference;
    audio.stop();
    EXPECT_TRUE (audio.clean.load());
}

TEST (RestoreOver, SlotHandlesPastASmallEffectsParametersComeBackAsSaved)
{
    // The gain effect has one parameter: its slot's first handle stands for it, the other three for
    // nothing but themselves. All four are part of the project.
    const int first = QuintaraSynthAP::firstEffectParamIndex + 4;
    const float moved[] = {0.7f, 0.2f, 0.4f, 0.6f};
    auto source = makeSynth();
    loadEffects (*source, {{1, 43}});
    for (int j = 0; j < 4; ++j)
        source->params[first + j]->setValueNotifyingHost (moved[j]);
    pump (50);
    const auto saved = stateOf (*source);

    // Into a fresh instance, whose slot loads the effect after the restore has returned.
    auto copy = makeSynth();
    restoreFromHostThread (*copy, saved);
    EXPECT_TRUE (pumpUntil ([&] { return settled (*copy) && copy->params[first + 3]->getValue() != 0.0f; }, 20000));
    pump (100);
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR (copy->params[first + j]->getValue(), moved[j], 1.0e-6f) << "handle " << j + 1;
    EXPECT_EQ (stateOf (*copy), saved) << stateDifference (saved, stateOf (*copy));

    // Over an instance that holds the same effect: the three are back when the restore returns.
    for (int j = 0; j < 4; ++j)
        copy->params[first + j]->setValueNotifyingHost (0.9f);
    pump (50);
    copy->setStateInformation (saved.getData(), (int) saved.getSize());
    for (int j = 1; j < 4; ++j)
        EXPECT_NEAR (copy->params[first + j]->getValue(), moved[j], 1.0e-6f) << "handle " << j + 1;
    EXPECT_TRUE (pumpUntil ([&] { return stateOf (*copy) == saved; }, 20000)) << stateDifference (saved, stateOf (*copy));
}
