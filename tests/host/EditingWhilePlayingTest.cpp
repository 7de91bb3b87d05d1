// What a musician does while a chord plays, as the Standalone app plays it (JUCE's player on a paced thread of its
// own): an effect's window opened, moved and closed, its presets stepped with the window's < and >, the effect, its
// preset and the whole plug-in saved; effects that delay their sound put into the chain and taken out. None of it
// changes what the audio thread plays: no sample louder than the chord held with the effect, no click, no gap.
#include "HostTestHelpers.h"
#include "HostTestSupport.h"
#include "PlayingChord.h"

#include "content/PresetFiles.h"
#include "editor/AP_Editor.h"
#include "effects/modulation_time/Delay.h"
#include "host/EffectHost.h"
#include "host/PluginEffects.h"
#include "host/pluginManager.h"

using namespace hosttest;

namespace
{
bool settled (PluginReferencer& ref, int wantedId)
{
    return ref.getPluginEffect()->getUID() == wantedId && ! ref.isLoading();
}

/** What is wrong with the sound while something was done, against the steady sound around it: faultOf's clicks and
    drops, and a sample louder than the loudest of the sound held before and after (by more than 1 dB: the effect's
    own sound moves a little from one stretch to the next) or, where the edit hands over through the dry signal, than
    that. */
juce::String editFault (PlayingChord::Sound during, PlayingChord::Sound before, PlayingChord::Sound after, float dryLoudest = 0.0f)
{
    // A preset's values bring their own movement in as the wet side fades back (a delay time or a width gliding to
    // the new preset's): its steps are held to what an effect's entry into the chain is held to.
    auto fault = faultOf (during, before, after, false, dryLoudest > 0.0f ? 5.0f : 3.0f);
    const auto held = juce::jmax (before.loudest, after.loudest, dryLoudest);
    if (during.loudest > 1.122f * held)
        fault << " a peak of " << during.loudest << " (held " << held << ")";
    return fault;
}

/** What the sound did over two stretches, one after the other. */
PlayingChord::Sound bothOf (PlayingChord::Sound a, PlayingChord::Sound b)
{
    return {juce::jmax (a.step, b.step), juce::jmax (a.kink, b.kink), juce::jmin (a.quietest, b.quietest), juce::jmax (a.loudest, b.loudest)};
}

/** Presets of the user's own to step through: the effect's values moved further from its default preset's for each
    (every other value up, the rest down; its switch left on), each saved under a name of its own as the save panel
    saves one. The last of them is current afterwards. */
void savePresetsToStepThrough (InternalPlugin& effect)
{
    std::vector<float> base;
    for (auto* p : effect.params)
        base.push_back (p->getValue());
    for (int k = 1; k <= 3; ++k)
    {
        for (size_t i = 0; i < base.size(); ++i)
            if (auto* p = effect.params[(int) i]; p->getName (64) != "Enabled")
                p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, base[i] + (i % 2 == 0 ? 0.08f : -0.08f) * (float) k));
        const auto name = "Stepped " + juce::String (k);
        effect.getCurrentMetadata().setProperty ("name", name, nullptr).setProperty ("preset_name", name, nullptr);
        EXPECT_TRUE (effect.saveCurrentPreset()) << name;
        effect.addPreset (PresetFiles::findPresetFile (effect.getName(), name));
    }
}

/** How long after a sound an effect's own values last repeat it: a Delay's longest line (its time and offset) at
    the chord's 120 bpm in 4/4, two seconds a measure; none for effects without echoes. What a load writes into a
    delay's lines is heard that long after it. */
int echoMs (InternalPlugin& effect)
{
    const auto* delay = dynamic_cast<DelayProcessor*> (&effect);
    if (delay == nullptr)
        return 0;
    double measures = 0.0;
    for (int k = 0; k < DelayProcessor::numLines; ++k)
        measures = juce::jmax (measures, (double) delay->parameter (DelayProcessor::lineParamIndex (k, DelayProcessor::timeParam)).getParamValue()
                                             + delay->parameter (DelayProcessor::lineParamIndex (k, DelayProcessor::offsetParam)).getParamValue());
    return juce::roundToInt (2000.0 * measures);
}

/** The preset the window's < or > leads to from the current one: the neighbour in the effect's list. */
juce::String neighbourPreset (InternalPlugin& effect, int step)
{
    const auto list = effect.getPresetsList();
    const int i = list.indexOf (effect.getCurrentPresetName(), true);
    return list.isEmpty() ? juce::String() : list[(list.size() + i + step) % list.size()];
}
} // namespace

TEST (EditingWhilePlaying, NoBurstOrGapWhileAnEffectsWindowOrPresetsOrStateAreHandled)
{
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    // The chord with nothing in the chain: a preset step hands over through it.
    const auto dry = play.steady (300);
    // The plug-in's own window is open, as in the app: its rack shows the slot whose effect is handled.
    std::unique_ptr<juce::AudioProcessorEditor> editor (play.synth->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    auto& chain = *play.synth->getEffectsHost();
    auto slot = chain.getPluginRef (0);
    ASSERT_NE (slot, nullptr);

    // The effects a burst was heard with: Delay, Compressor, Sablewick, Stereoizer.
    juce::StringArray faults;
    for (const int type : {4, 40, 39, 54})
    {
        auto entry = quintara::test::pickerEntry (*play.shared, type);
        ASSERT_TRUE (entry.name.isNotEmpty()) << type;
        play.during ([&] { slot->loadPlugin (entry, true); }, [&] { return settled (*slot, type); }, 1000);
        auto* effect = slot->getPluginEffect()->getInternalEffect();
        ASSERT_NE (effect, nullptr) << entry.name;
        savePresetsToStepThrough (*effect);
        // The slot's scene with the default preset (saved once that is loaded again, the first edit), loaded again
        // once the presets have been stepped, as a restored project reaches a slot whose effect stays.
        juce::ValueTree defaultScene ("effect");
        // An effect whose default preset is not on the disk (nothing downloaded here) keeps the values it has.
        const auto defaultPreset = effect->getPresetsList().contains (effect->defaultPresetName, true) ? effect->defaultPresetName : juce::String();

        PluginWindow* window = nullptr;
        juce::MemoryBlock saved;
        const auto idle = [&] { return settled (*slot, type); };
        // A step of the presets as the window's < or > makes it (the click the button posts), done once the preset
        // it leads to is loaded.
        juce::String stepTarget;
        const auto click = [&] (bool next)
        {
            auto* frame = window != nullptr ? dynamic_cast<AP_Editor*> (window->getContentComponent()) : nullptr;
            ASSERT_NE (frame, nullptr);
            stepTarget = neighbourPreset (*effect, next ? 1 : -1);
            (next ? frame->getLayout().nextButton : frame->getLayout().prevButton).triggerClick();
        };
        const auto stepped = [&]
        {
            return (stepTarget.isEmpty() || effect->getCurrentPresetName() == stepTarget) && ! effect->isRestorePending()
                   && ! effect->getLoadSaveThread()->isThreadRunning() && idle();
        };
        struct Edit
        {
            const char* what;
            std::function<void()> act;
            bool handsOverDry = false;
        };
        const Edit next{"its next preset", [&] { click (true); }, true}, previous{"its previous preset", [&] { click (false); }, true};
        const std::vector<Edit> edits{
            {"its default preset loaded", [&] { stepTarget = defaultPreset; if (defaultPreset.isNotEmpty()) effect->loadPreset (defaultPreset, false); }, true},
            {"its window opened", [&] { slot->showPlugUI (editor.get()); window = PluginWindow::getWindowFor (effect, false, nullptr); }},
            {"its window moved", [&] { window->setTopLeftPosition (window->getX() + 40, window->getY() + 30); }},
            {"its window closed", [&] { window->closeButtonPressed(); }},
            {"its window opened again", [&] { window = PluginWindow::getWindowFor (effect, false, nullptr); }},
            next, next, next, next, previous, previous, next,
            {"its state saved", [&] { effect->getStateInformation (saved); }},
            {"its preset saved", [&] { effect->saveCurrentPreset(); }},
            {"the plug-in's state saved", [&] { play.synth->getStateInformation (saved); }},
            {"the chain saved", [&] { chain.saveEffectsChain (juce::ValueTree ("scene")); }},
            {"its default preset's scene loaded", [&] { stepTarget = {}; slot->getPluginEffect()->loadScene (defaultScene); }, true},
            {"its window closed again", [&] { window->closeButtonPressed(); }},
        };
        // The saved values were set as a host sets them, at once: their echoes have passed before the sound is
        // measured.
        play.steady (300 + echoMs (*effect));
        auto before = play.steady (300);
        for (const auto& edit : edits)
        {
            const auto from = effect->getCurrentPresetName();
            auto during = play.during (edit.act, edit.handsOverDry ? std::function<bool()> (stepped) : idle, 300).sound;
            // What a load writes into a delay's lines comes back one echo later, once the wet side is back: heard
            // through to then with the edit that caused it, not left to the steady sound the next edit is held to.
            if (const auto echo = edit.handsOverDry ? echoMs (*effect) : 0; echo > 0)
                during = bothOf (during, play.steady (echo));
            if (&edit == &edits.front())
                slot->getPluginEffect()->saveScene (defaultScene);
            const auto after = play.steady (300);
            const auto what = juce::String (edit.what) + (edit.handsOverDry && stepTarget.isNotEmpty() ? " (" + from + " to " + stepTarget + ")" : juce::String());
            if (const auto fault = editFault (during, before, after, edit.handsOverDry ? dry.loudest : 0.0f); fault.isNotEmpty())
                faults.add (entry.name + ", " + what + ":" + fault);
            before = after;
        }
        // The preset saved here would be the next one of its kind's default preset.
        PresetFiles::userProcessorFolder (effect->getName()).deleteRecursively();
    }
    PluginWindow::closeAllCurrentlyOpenWindows();
    play.synth->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}

TEST (EditingWhilePlaying, TheDrySideCarriesOnWhenTheChainsLatencyOutgrowsItsLine)
{
    // The host at 48 kHz in blocks of 1024, so the chain runs at 96 kHz in blocks of 2048, where a Stereoizer delays
    // by 2048 samples: two fit the chain's dry line, a third (6144 samples) outgrows it. At each "FX Mix" the chain's
    // latency grows past the line, shrinks, and grows again with the effects that bring it, each change with the chord
    // held: no step above the sound's own, no gap.
    PlayingChord play;
    ASSERT_TRUE (play.ready);
    auto& chain = *play.synth->getEffectsHost();
    const auto stereoizer = quintara::test::pickerEntry (*play.shared, 54);
    const auto gain = quintara::test::pickerEntry (*play.shared, 43);
    ASSERT_TRUE (stereoizer.name.isNotEmpty() && gain.name.isNotEmpty());

    struct Change
    {
        const char* what;
        std::vector<int> slots;
        const juce::PluginDescription* effect; // null: the slots are emptied
        int latencyAfter;
    };
    const std::vector<Change> changes{
        {"a first Stereoizer", {0}, &stereoizer, 2048},
        {"a second", {1}, &stereoizer, 4096},
        {"a third, past the line's room", {2}, &stereoizer, 6144},
        {"the third replaced by a Gain", {2}, &gain, 4096},
        {"the Gain replaced by a Stereoizer", {2}, &stereoizer, 6144},
        {"the first taken out", {0}, nullptr, 4096},
        {"a Stereoizer in a fourth slot", {3}, &stereoizer, 6144},
        {"two taken out at once", {2, 3}, nullptr, 2048},
        {"two put in at once", {0, 3}, &stereoizer, 6144},
    };
    juce::StringArray faults;
    for (const float mix : {0.0f, 0.5f, 1.0f})
    {
        chain.fxMix.setValueNotifyingHost (mix);
        auto before = play.steady (300);
        for (const auto& c : changes)
        {
            const auto during = play.during (
                [&]
                {
                    for (const int s : c.slots)
                    {
                        auto ref = chain.getPluginRef (s);
                        if (c.effect == nullptr)
                            ref->removePlugin();
                        else
                        {
                            auto d = *c.effect;
                            ref->loadPlugin (d, true);
                        }
                    }
                },
                [&] { return chain.getLatencySamples() == c.latencyAfter && ! chain.isLoading(); }, 500);
            const auto after = play.steady (300);
            // With the wet side heard, an effect's own entry (its slot's fade from the dry side while its first preset
            // loads) moves the sound a little more than the steady sound's steps: the dry side alone is held closest.
            if (const auto fault = faultOf (during.sound, before, after, false, mix == 0.0f ? 3.0f : 5.0f); fault.isNotEmpty())
                faults.add ("FX Mix " + juce::String (juce::roundToInt (100.0f * mix)) + " %, " + c.what + ":" + fault);
            before = after;
        }
        for (int s = 0; s < 4; ++s)
            chain.getPluginRef (s)->removePlugin();
        ASSERT_TRUE (pumpUntil ([&] { return chain.getLatencySamples() == 0 && ! chain.isLoading(); }, 20000));
    }
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}
