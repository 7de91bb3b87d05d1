#include "synth/QuintaraSynthAP.h"

#include "shared/BriefTry.h"

#include "editor/AP_Editor.h"
#include "dsp/BiquadPair.h"
#include "editor/QuintaraSynthUI.h"
#include "host/EffectHost.h"
#include "modulation/ADSRMod.h"
#include "modulation/MidiMod.h"
#include "modulation/WaveGenMod.h"
#include "shared/globals.h"
#include "synth/AddSynthVoice.h"
#include "synth/Quintara_MPE.h"
#include "ui/Style.h"

#include <cmath>
#include <thread>
#include <utility>

namespace
{
juce::NormalisableRange<float> unitRange()
{
    return juce::NormalisableRange<float> (0.0f, 1.0f);
}

/** Range, units and skew of a parameter, in the order they must be applied (the skew by midpoint
    and the defaults in units are computed against the range in force). */
void shape (MidiParam& p, const char* units, float start, float end)
{
    p.setMaxRange (start, end);
    p.setRange (start, end);
    // Unit texts are UTF-8 ("°"): read as such, not as Latin-1.
    if (units != nullptr)
        p.setUnits (juce::String (juce::CharPointer_UTF8 (units)));
}

/** The mono stack, the note list and the modulator states may all hold stale notes after a mode
    or layout switch: every note is forgotten. */
void forgetAllNotes (Quintara_MPEInstrument& instrument)
{
    instrument.releaseAllNotes();
    instrument.clearNoteStack();
}
} // namespace

//==================================================================================================
QuintaraSynthAP::QuintaraSynthAP()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = internalType;
    oversamplingFactor = 2;

    instrument = std::make_unique<Quintara_MPEInstrument>();
    instrument->setPoly (true);
    synthesiser = std::make_unique<Quintara_Synthesiser> (*instrument, *this);
    analyser.setPlayHead (&instancePlayHead);
    // Only the editor shows the output's spectrum.
    analyser.buildWhenShown();

    // The synthesizer's own four-slot chain, made before the processor becomes master so that the
    // base does not build one of its own first.
    {
        auto chain = std::make_unique<EffectsHost> (this, numEffectSlots);
        chain->setName ("QuintaraSynthFXHost");
        chain->setDisplayName ("Synth Effects");
        const juce::ScopedLock sl (getCallbackLock());
        effectsHost = std::move (chain);
    }

    createParameters();
    applyEnvelopeRanges();
    // The voices start as low-passes, which "Filter Gain" does not shape (as rebuildFilter says).
    params[filterGainIndex]->setEnabled (filterType != 1 && filterType != 2);

    addParamGroup (3, 9, "Envelope");
    addParamGroup (10, 16, "Filter");
    addParamGroup (17, 24, "Filter Envelope");
    addParamGroup (52, 67, "Effects");
    addParamGroup (48, 51, "Unison");
    addParamGroup (25, 26, "Detune");
    addParamGroup (27, 47, "Oscillators");
    addParamGroup (68, 71, "Synth - Advanced");

    initParams();

    deferredMidi.ensureSize ((size_t) deferredMidiBytes);
    mergedMidi.ensureSize ((size_t) deferredMidiBytes + 4096);

    scopeQueue = new LockFreeQueue();
    scopeQueue->setTotalSize (scopeQueueSize);
    liveScopeQueue.store (scopeQueue.get());

    poly = true;
    buildVoices();
    setMPEEnabled (false);

    changeGate.listenTo (*effectsHost);
    tableThread.startThread();

    loadsDefaultPreset = true;
    defaultPresetName = "Dizidiraru";

    createMidiModulators();

    // Master role last: it loads the settings into the parameters, so the array must be complete by then. This
    // thread's alone still: the processor is published by whoever made it, once it is whole.
    takeMasterRole (true);
    // Only the plug-in entry switches processor-level modulation on (a processor made by the effect
    // factory keeps it off).
    for (auto* p : params)
        p->acceptsModulation = false;

    constructionScope.restore();
}

QuintaraSynthAP::~QuintaraSynthAP()
{
    // A restore in progress reaches the voices and the chain: it ends before anything goes.
    stopLoadThreads();
    tableThread.signalThreadShouldExit();
    tableThread.wakeUp();
    tableThread.stopThread (10000);
    for (auto& v : voiceList)
        v.store (nullptr);

    if (effectsHost != nullptr)
        changeGate.stopListeningTo (*effectsHost);
    for (auto* p : params)
        p->removeListener (this);

    lastVoiceTriggered.store (nullptr);
    liveScopeQueue.store (nullptr);
    retiredScopeQueues.clear();
    synthesiser->clearVoices();
    synthesiser.reset();
    instrument.reset();
}

//==================================================================================================
void QuintaraSynthAP::createParameters()
{
    auto own = [this] (const juce::String& name, const juce::String& id)
    {
        auto* p = params.add (new MidiParam (id, unitRange()));
        p->setName (name);
        return p;
    };
    auto handle = [this] (const char* id, MidiParam& source, const char* name)
    {
        auto* p = params.add (new MidiParam (id, source));
        if (name != nullptr)
            p->setName (name);
        return p;
    };

    // 0 to 2: the output node's volume and pan, and the voice gain.
    auto* volume = handle ("Volume", outNode.volume, nullptr);
    shape (*volume, "dB", -100.0f, 6.0f);
    volume->setSkewFactorFromMidPoint (-20.0);
    volume->setParamValue (0.0f);
    volume->setDefaultValue (0.0f, false);

    auto* voiceGain = own ("Voice Gain", "VoiceGain");
    shape (*voiceGain, "dB", -120.0f, 0.0f);
    voiceGain->setSkewFactorFromMidPoint (-24.0);
    voiceGain->setParamValue (-80.0f);
    voiceGain->setDefaultValue (0.0f, true);

    auto* pan = handle ("Pan", outNode.pan, nullptr);
    pan->setDefaultValue (0.5f, true);

    // The fixed modulators: the filter LFO takes the base's blank slot 0, the amplitude envelope
    // (driving Voice Gain) slot 1 and the filter envelope slot 2. Made before parameters 3 to 9,
    // which are the amplitude envelope's own controls.
    auto lfoMod = getOrCreateModFor (AutoMod::LFO, nullptr);
    ampEnvelope = getOrCreateModFor (AutoMod::ADSR, voiceGain);
    filterEnvelope = addMod (AutoMod::ADSR);
    auto* lfo = dynamic_cast<WaveGenMod*> (lfoMod.get());
    auto* amp = dynamic_cast<ADSRMod*> (ampEnvelope.get());
    auto* fenv = dynamic_cast<ADSRMod*> (filterEnvelope.get());
    jassert (lfo != nullptr && amp != nullptr && fenv != nullptr && amp != fenv);
    for (auto* fixed : std::initializer_list<AutoMod*> {lfo, amp, fenv})
        fixed->isFixed = true;

    const std::pair<const char*, MidiParam*> ampLinks[] = {
        {"Attack", &amp->attackParam},           {"Decay", &amp->decayParam},
        {"Sustain", &amp->sustainParam},         {"Release", &amp->releaseParam},
        {"AttackSlope", &amp->attackSlopeParam}, {"DecaySlope", &amp->decaySlopeParam},
        {"ReleaseSlope", &amp->releaseSlopeParam}};
    for (const auto& [id, source] : ampLinks)
        params.add (new MidiParam (id, *source));

    auto* filterFreq = params.add (new MidiParam ("FilterFreq", spectrumRange));
    filterFreq->setName ("Filter Freq");
    shape (*filterFreq, "Hz", 20.0f, 20000.0f);
    filterFreq->setSkewFactorFromMidPoint (600.0);
    filterFreq->setParamValue (8000.1f);
    filterFreq->setDefaultValue (0.5f, true);

    auto* filterRes = own ("Filter Res", "FilterRes");
    shape (*filterRes, nullptr, 0.001f, 24.0f);
    filterRes->setSkewFactorFromMidPoint (4.0);
    filterRes->setParamValue (1.0f);
    filterRes->setDefaultValue (0.5f, true);

    auto* filterGain = own ("Filter Gain", "FilterGain");
    shape (*filterGain, "dB", -24.0f, 24.0f);
    filterGain->setSkewFactorFromMidPoint (-6.0);
    filterGain->setParamValue (0.0f);
    filterGain->setDefaultValue (0.0f, false);

    // The LFO and the filter envelope sweep Filter Freq at half depth each; the amplitude envelope
    // drives Voice Gain fully (slot 10 too, should the user's modulators reach it).
    filterFreq->getParam()->setModScalar (0, 0.5f);
    filterFreq->getParam()->setModScalar (2, 0.5f);
    voiceGain->getParam()->setModScalar (1, 1.0f);
    voiceGain->getParam()->setModScalar (10, 1.0f);

    handle ("FilterLFOFreq", lfo->freqParam, "LFO Freq");
    auto* lfoAmp = handle ("FilterLFOAmp", lfo->ampParam, "LFO %");
    shape (*lfoAmp, "%", 0.0f, 100.0f);
    // The LFO's wave follows its controls through change messages, which it only listens to from
    // a later message on: bring it in line now, as a restore would, so a fresh state and a restored
    // one are the same.
    for (auto* control : {&lfo->freqParam, &lfo->ampParam, &lfo->skewParam, &lfo->phaseParam})
        lfo->changeListenerCallback (control);

    auto* lfoWarp = handle ("FilterLFOWarp", lfo->skewParam, "LFO Warp");
    lfoWarp->setDefaultValue (0.5f, true);
    auto* lfoPhase = handle ("FilterLFOPhase", lfo->phaseParam, "LFO Phase");
    lfoPhase->setDefaultValue (0.05f, true);

    // 17 to 24: the filter envelope's own controls (20 excepted), so that edits reach it at once.
    struct EnvRow
    {
        const char* name;
        const char* id;
        MidiParam* source;
        const char* units;
        float start, end;
        double skew;
        bool setValue;
        float value;
        bool setDefault;
        float defaultNormalised;
    };
    const EnvRow envRows[] = {
        {"Filter Attack", "FilterEnvAttack", &fenv->attackParam, "ms", 1.0f, 6000.0f, 0.3, true, 50.0f, true, 0.2f},
        {"Filter Decay", "FilterEnvDecay", &fenv->decayParam, "ms", 1.0f, 6000.0f, 0.3, true, 50.0f, true, 0.0f},
        {"Filter Sustain", "FilterEnvSustain", &fenv->sustainParam, "%", 0.0f, 100.0f, 0.0, false, 0.0f, true, 1.0f},
        {"Filter Release", "FilterEnvRelease", &fenv->releaseParam, "ms", 1.0f, 6000.0f, 0.3, true, 300.0f, true, 0.05f},
        {"Filter Amount", "FilterEnvStr", nullptr, nullptr, 0.0f, 1.0f, 0.0, true, 0.5f, true, 0.5f},
        {"Filter Attack Slope", "FilterAttackSlope", &fenv->attackSlopeParam, "%", -100.0f, 100.0f, 0.0, false, 0.0f, false, 0.0f},
        {"Filter Decay Slope", "FilterDecaySlope", &fenv->decaySlopeParam, "%", -100.0f, 100.0f, 0.0, false, 0.0f, false, 0.0f},
        {"Filter Release Slope", "FilterReleaseSlope", &fenv->releaseSlopeParam, "%", -100.0f, 100.0f, 0.0, false, 0.0f, false, 0.0f},
    };
    for (const auto& row : envRows)
    {
        auto* p = row.source != nullptr ? handle (row.id, *row.source, row.name) : own (row.name, row.id);
        shape (*p, row.units, row.start, row.end);
        if (row.skew > 0.0)
            p->setSkewFactor (row.skew);
        if (row.setValue)
            p->setParamValue (row.value);
        if (row.setDefault)
            p->setDefaultValue (row.defaultNormalised, true);
    }

    auto* detuneAmount = own ("Detune Amount", "DetuneEnv");
    shape (*detuneAmount, "cents", -100.0f, 100.0f);
    detuneAmount->setDefaultValue (0.5f, true);
    auto* detuneDecay = own ("Detune Decay", "DetuneDecay");
    shape (*detuneDecay, "ms", 5.0f, 500.0f);
    // A decay time of 0 would stop the detune envelope dividing sensibly: start at the range's start.
    detuneDecay->setParamValue (5.0f);

    auto perOscillator = [&] (const char* nameFormat, const char* idFormat, auto&& configure)
    {
        for (int o = 1; o <= 3; ++o)
        {
            auto* p = own (juce::String (nameFormat).replace ("#", juce::String (o)),
                           juce::String (idFormat).replace ("#", juce::String (o)));
            configure (*p, o);
        }
    };
    perOscillator ("OSC# Volume", "V#Volume",
                   [] (MidiParam& p, int)
                   {
                       shape (p, "dB", -100.0f, 0.0f);
                       p.setSkewFactor (5.0);
                       p.setParamValue (0.0f);
                       p.setDefaultValue (1.0f, true);
                   });
    perOscillator ("OSC# Pan", "V#Pan",
                   [] (MidiParam& p, int)
                   {
                       shape (p, "%", -100.0f, 100.0f);
                       p.setParamValue (0.0f);
                       p.setDefaultValue (0.5f, true);
                   });
    perOscillator ("OSC# Pitch", "V#Pitch",
                   [] (MidiParam& p, int)
                   {
                       shape (p, nullptr, -36.0f, 36.0f);
                       p.setParamValue (0.0f);
                       p.setDefaultValue (0.5f, true);
                   });
    perOscillator ("OSC# Tone", "V#Tone",
                   [] (MidiParam& p, int)
                   {
                       shape (p, nullptr, 0.0f, 24.0f);
                       p.setParamValue (0.0f);
                       p.setDefaultValue (0.0f, true);
                       p.setQProps (Pitch, juce::NormalisableRange<float> (0.0f, 24.0f), 0, false);
                       p.setPitchQuant (4095);
                   });
    perOscillator ("OSC# Skew", "V#Skew",
                   [] (MidiParam& p, int)
                   {
                       shape (p, "%", -100.0f, 100.0f);
                       p.setParamValue (0.0f);
                       p.setDefaultValue (0.5f, true);
                   });
    perOscillator ("OSC# Phase", "V#Phase",
                   [] (MidiParam& p, int)
                   {
                       shape (p, "\xc2\xb0", -180.0f, 180.0f);
                       p.setParamValue (0.0f);
                       p.setDefaultValue (0.5f, true);
                   });
    perOscillator ("OSC# Overtones", "V#Overtones",
                   [] (MidiParam& p, int o)
                   {
                       shape (p, nullptr, 4.0f, 128.0f);
                       if (o == 1)
                           p.setSkewFactorFromMidPoint (32.0);
                       else
                           p.setSkewFactor (0.5);
                       p.setDefaultValue (0.5f, true);
                       // Starts at its default: a value below the range would be saved as another.
                       p.setParamValue (p.convertFrom0to1 (p.getDefaultValue()));
                   });

    auto* unisonDepth = own ("Voices", "UnisonDepth");
    shape (*unisonDepth, nullptr, 1.0f, 9.0f);
    unisonDepth->setParamValue (1.0f);
    unisonDepth->setDefaultValue (3.0f, false);

    auto* unisonDetune = own ("Detune", "UnisonDetune");
    shape (*unisonDetune, "cents", 0.0f, 100.0f);
    unisonDetune->setSkewFactorFromMidPoint (15.0);
    unisonDetune->setParamValue (10.0f);
    unisonDetune->setDefaultValue (10.0f, false);

    auto* unisonSpread = own ("Spread", "UnisonSpread");
    shape (*unisonSpread, "%", 0.0f, 100.0f);
    unisonSpread->setParamValue (100.0f);
    unisonSpread->setDefaultValue (100.0f, false);

    auto* unisonCurve = own ("Curve", "UnisonCurve");
    shape (*unisonCurve, nullptr, 0.0f, 100.0f);
    unisonCurve->setParamValue (0.0f);
    unisonCurve->setDefaultValue (0.0f, false);

    // 52 to 67: handles on the first four parameters of each chain slot. Each has a host id of its
    // own ("synthFX00" ...); the slots' own ids repeat from slot to slot.
    for (int s = 0; s < numEffectSlots; ++s)
    {
        auto slot = effectsHost->getPluginRef (s);
        for (int j = 0; j < 4; ++j)
        {
            const auto id = "synthFX" + juce::String (s) + juce::String (j);
            MidiParam* p = nullptr;
            if (auto* source = slot != nullptr ? slot->getMidiParam (j) : nullptr)
                p = params.add (new MidiParam (id, *source));
            else
                p = params.add (new MidiParam (id, unitRange()));
            p->setName ("synthFX" + juce::String (s) + " " + juce::String (j));
            p->restoredSeparately = true;
        }
    }

    auto* pitchBend = own ("Pitch Bend", "PitchBend");
    shape (*pitchBend, nullptr, -1.0f, 1.0f);
    pitchBend->setParamValue (0.0f);
    pitchBend->setDefaultValue (0.5f, true);

    // The wheel has a value of its own (two host parameters writing one value could never both be
    // restored): at rest at 0, it opens the filter from "Filter Freq" towards the top (the voices add
    // it to the frequency's position).
    auto* modWheel = own ("Mod Wheel", "ModWheel");
    modWheel->setParamValue (0.0f);
    modWheel->setDefaultValue (0.0f, true);

    auto* bendAmount = own ("Bend Amount", "PitchBendAmount");
    shape (*bendAmount, nullptr, 0.0f, 24.0f);
    bendAmount->setSkewFactorFromMidPoint (5.0);
    bendAmount->setParamValue (2.0f);
    bendAmount->setDefaultValue (1.0f / 12.0f, true);

    auto* slide = own ("Slide", "PortamentoSpeed");
    shape (*slide, nullptr, 1.0f, 500.0f);
    slide->setSkewFactor (0.3);
    slide->setParamValue (500.0f);
    slide->setDefaultValue (0.5f, true);

    jassert (params.size() == numSynthParams);
}

void QuintaraSynthAP::createMidiModulators()
{
    {
        juce::ReferenceCountedArray<AutoMod> made;
        for (int source = MidiMod::Velocity; source <= MidiMod::Release; ++source)
        {
            auto* mod = new MidiMod ((MidiMod::MidiType) source, &midiModulators);
            mod->isFixed = true;
            made.add (mod);
        }
        const juce::ScopedLock sl (midiModulators.getLock());
        midiModulators.addArray (made);
    }

    // Slot 3 of the main list: a velocity modulator the user can give depths to; its editor shows
    // the six source modulators (bound in modulatorListChanged).
    if (auto velocity = addMod (AutoMod::MIDI))
        velocity->isFixed = true;

    modulatorListChanged();
}

void QuintaraSynthAP::saveMidiModulators (juce::ValueTree tree)
{
    auto list = tree.getOrCreateChildWithName ("midiMods", nullptr);
    const juce::ScopedLock sl (midiModulators.getLock());
    while (list.getNumChildren() > midiModulators.size())
        list.removeChild (list.getNumChildren() - 1, nullptr);
    for (int i = 0; i < midiModulators.size(); ++i)
    {
        auto child = list.getChild (i);
        if (! child.isValid())
        {
            child = juce::ValueTree ("midiMod");
            list.appendChild (child, nullptr);
        }
        midiModulators.getUnchecked (i)->saveScene (child);
    }
}

void QuintaraSynthAP::loadMidiModulators (const juce::ValueTree& tree)
{
    // An older state without the list keeps the curves as they are.
    const auto list = tree.getChildWithName ("midiMods");
    if (! list.isValid())
        return;
    const juce::ScopedLock sl (midiModulators.getLock());
    for (int i = 0; i < midiModulators.size() && i < list.getNumChildren(); ++i)
        if (auto* midi = dynamic_cast<MidiMod*> (midiModulators.getUnchecked (i).get()))
        {
            midi->loadScene (list.getChild (i));
            // Element i serves source i whatever a damaged state says.
            midi->midiType = (MidiMod::MidiType) i;
        }
}

//==================================================================================================
//==================================================================================================
/** Holds voiceEditLock for a change the blocks must not meet (see voiceEditLock). */
class QuintaraSynthAP::VoiceEdit
{
public:
    explicit VoiceEdit (QuintaraSynthAP& p)
        : owner (p)
    {
        owner.voiceEditLock.enter();
    }

    ~VoiceEdit() { owner.voiceEditLock.exit(); }

private:
    QuintaraSynthAP& owner;
    JUCE_DECLARE_NON_COPYABLE (VoiceEdit)
};

bool QuintaraSynthAP::enterVoicesForBlock() noexcept
{
    // A short edit is over within microseconds; the block tries for a few of them and never yields or sleeps: a
    // thread that yields may get the processor back only after others' time slices, milliseconds on a busy machine.
    // An edit still running then (its thread preempted there, or a long one) defers the block's events.
    return tryEnterBriefly (voiceEditLock);
}

void QuintaraSynthAP::deferMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        // Past the room made for them, only what decides whether a note sounds is kept (the buffer then
        // grows, which a rebuild lasting thousands of events would need).
        const int used = deferredMidi.data.size();
        const int status = event.numBytes > 0 ? (event.data[0] & 0xf0) : 0;
        const bool decidesNotes = status == 0x80 || status == 0x90
                                  || (status == 0xb0 && event.numBytes > 1
                                      && (event.data[1] == 64 || event.data[1] == 120 || event.data[1] == 123));
        if (used + event.numBytes + 8 > deferredMidiBytes && ! decidesNotes)
            continue;
        deferredMidi.addEvent (event.data, event.numBytes, 0);
    }
}

void QuintaraSynthAP::buildVoices()
{
    const double rate = getProcessingRate();
    const ScopedActiveMaster scope (this);

    {
        // No block renders a voice while it is made, reloaded and re-linked. This is the one place voices are
        // added (the first time, while the processor is built): the blocks walk the list without a lock.
        const VoiceEdit edit (*this);
        instrument->setPoly (poly.load());
        synthesiser->setCurrentPlaybackSampleRate (rate);

        // A new voice asks for its tables once its parameters are linked.
        juce::Array<AddSynthVoice*> added;
        while (synthesiser->getNumVoices() < maxVoices)
        {
            auto* voice = new AddSynthVoice (false);
            added.add (voice);
            voice->syncModulators (&modulators);
            voice->syncMidiModulators (&midiModulators);
            synthesiser->addVoice (voice);
            voiceList[(size_t) synthesiser->getNumVoices() - 1].store (voice);
        }

        for (int i = 0; i < synthesiser->getNumVoices(); ++i)
        {
            auto* voice = getVoice (i);
            if (voice == nullptr)
                continue;

            voice->filter.setPlayHead (&instancePlayHead);
            voice->filter.reset();

            if (voiceTree.isValid() && voiceTree.getNumChildren() > 0)
                voice->loadScene (voiceTree);

            for (int j = 0; j < numVoiceLinkedParams; ++j)
            {
                auto* voiceParam = voice->getMidiParam (j);
                if (voiceParam == nullptr)
                    continue;
                auto* own = getControlParameter (j + 1);
                // A voice built here holds these already: linking it again would only tell its listeners.
                if (own != nullptr && voiceParam->getParam() == own->getParam() && voiceParam->name == own->name
                    && voiceParam->displayPrefix == own->displayPrefix)
                    continue;
                voiceParam->linkToParam (own, true, true);
            }

            const int filterLinks[][2] = {{AutoFilterProcessor::freqIndex, filterFreqIndex},
                                          {AutoFilterProcessor::resIndex, filterResIndex},
                                          {AutoFilterProcessor::gainIndex, filterGainIndex}};
            for (const auto& link : filterLinks)
                if (auto* filterParam = voice->filter.getControlParameter (link[0]))
                    filterParam->linkToParam (getControlParameter (link[1]), true, true);

            // The oscillators take what the parameters say now, so a fresh or restored processor
            // saves a voice scene that agrees with its parameters.
            if (added.contains (voice))
                voice->takeParametersAndAskForTables();
            else
                voice->followParameters();
        }

        if (auto* voice0 = getVoice (0))
        {
            lastVoiceTriggered.store (voice0);
            applyResonanceRange (voice0->filter.getFilterType(), voice0->filter.getFilterOrder());
        }
        synthesiser->setVoiceStealingEnabled (true);
    }

    modulatorListChanged();
    sendChangeMessage();
}

int QuintaraSynthAP::getMainBendRange() const noexcept
{
    const float amount = params[bendAmountIndex]->getParamValue();
    if (! std::isfinite (amount))
        return 0;
    const float range = juce::jlimit (0.0f, 48.0f, amount);
    return isMPEEnabled() ? juce::roundToInt (2.0f * range) : juce::roundToInt (range);
}

void QuintaraSynthAP::requestTableRebuild() noexcept
{
    tableThread.wakeUp();
}

void QuintaraSynthAP::TableThread::run()
{
    while (! threadShouldExit())
    {
        wake.wait();
        // Cleared before the voices are looked at: a request flagged after this posts again.
        wakePending.store (false);
        // A request is counted in hand from before it is taken until its render has started, so that
        // areVoiceTablesCurrent never sees it in neither place; only a request: a look that finds none
        // (a prepare asks for one in any case) must not make tables that are current read as not current
        // while this thread is kept from running.
        for (auto& entry : owner.voiceList)
            if (auto* voice = entry.load())
                for (int o = 0; o < AddSynthVoice::numOscillators; ++o)
                    if (voice->hasTableRequest (o))
                    {
                        ++owner.tableRequestsInHand;
                        if (voice->takeTableRequest (o))
                            voice->oscillators[o]->triggerRefresh();
                        --owner.tableRequestsInHand;
                    }
    }
}

bool QuintaraSynthAP::areVoiceTablesCurrent() const
{
    for (auto& entry : voiceList)
        if (auto* voice = entry.load())
            for (int o = 0; o < AddSynthVoice::numOscillators; ++o)
                if (voice->hasTableRequest (o))
                    return false;
    if (tableRequestsInHand.load() != 0)
        return false;
    for (auto& entry : voiceList)
        if (auto* voice = entry.load())
            for (auto& osc : voice->oscillators)
                if (! osc->renderer.isReady())
                    return false;
    return true;
}

void QuintaraSynthAP::followControls()
{
    const float amount = params[filterEnvAmountIndex]->getParamValue();
    if (amount != appliedFilterAmount && std::isfinite (amount))
    {
        appliedFilterAmount = amount;
        // The audio thread: "Filter Freq" has had its buffer since it was made (its sweeps' depths).
        params[filterFreqIndex]->getParam()->setModScalar (filterEnvelopeSlot, amount, false);
    }

    for (auto& entry : voiceList)
        if (auto* voice = entry.load())
            voice->followParametersOnAudioThread();
}

int QuintaraSynthAP::getNumVoices() const
{
    return synthesiser != nullptr ? synthesiser->getNumVoices() : 0;
}

AddSynthVoice* QuintaraSynthAP::getVoice (int index) const
{
    return synthesiser != nullptr ? dynamic_cast<AddSynthVoice*> (synthesiser->voiceAt (index)) : nullptr;
}

AddSynthVoice* QuintaraSynthAP::getLastVoiceTriggered()
{
    if (auto* voice = lastVoiceTriggered.load())
        return voice;
    return getVoice (0);
}

void QuintaraSynthAP::setLastVoiceTriggered (AddSynthVoice* voice) noexcept
{
    lastVoiceTriggered.store (voice);
}

bool QuintaraSynthAP::isLastVoiceTriggered (const AddSynthVoice* voice) const noexcept
{
    return voice != nullptr && lastVoiceTriggered.load() == voice;
}

template <typename Function>
void QuintaraSynthAP::forEachVoice (Function&& apply)
{
    for (int i = 0; i < getNumVoices(); ++i)
        if (auto* voice = getVoice (i))
            apply (*voice);
}

void QuintaraSynthAP::modulatorListChanged()
{
    // A MIDI modulator of the main list (made by the factory without an array, also when a state
    // is restored) edits the synthesizer's per-source modulators.
    {
        const juce::ScopedLock sl (modulators.getLock());
        for (auto* m : modulators)
            if (auto* midi = dynamic_cast<MidiMod*> (m); midi != nullptr && midi->modArray == nullptr)
                midi->modArray = &midiModulators;
    }

    // Room for a state per modulator in every voice, made here so that notes never allocate one.
    if (synthesiser != nullptr)
        forEachVoice ([] (AddSynthVoice& v) { v.allocateModStates(); });
}

void QuintaraSynthAP::setPolyNote (bool shouldBePoly)
{
    // Every voice already shares the processor's parameters and scene: a mode switch changes how
    // notes pick voices, not the voices, so none is rebuilt while blocks may render it.
    poly = shouldBePoly;
    instrument->setPoly (shouldBePoly);
    instrument->clearNoteStack();
    releaseNotesAtBlockStart = true;
    sendChangeMessage();
}

void QuintaraSynthAP::setMPEEnabled (bool enabled)
{
    mpeEnabled = enabled;
    {
        // Layout, notes and voices change together, between two blocks.
        const VoiceEdit edit (*this);
        applyMPELayout();
    }
    sendChangeMessage();
}

void QuintaraSynthAP::applyMPELayout()
{
    const float bendAmount = juce::jlimit (0.0f, 48.0f, params[bendAmountIndex]->getParamValue());

    if (mpeEnabled.load())
    {
        juce::MPEZoneLayout layout;
        layout.setLowerZone (15, mpeNoteBendRange, juce::roundToInt (2.0f * bendAmount));
        synthesiser->setZoneLayout (layout);
    }
    else
    {
        const juce::Range<int> allChannels (1, 17);
        synthesiser->setLegacyModeChannelRange (allChannels);
        synthesiser->enableLegacyMode (24, allChannels);
        synthesiser->setPressureTrackingMode (juce::MPEInstrument::allNotesOnChannel);
        synthesiser->setPitchbendTrackingMode (juce::MPEInstrument::allNotesOnChannel);
        synthesiser->setTimbreTrackingMode (juce::MPEInstrument::allNotesOnChannel);
        synthesiser->setLegacyModePitchbendRange (juce::jlimit (0, 96, juce::roundToInt (bendAmount)));
    }

    forgetAllNotes (*instrument);
    forEachVoice ([] (AddSynthVoice& v) { v.notePitchbendChanged(); });
}

//==================================================================================================
template <typename Result, typename Read>
Result QuintaraSynthAP::readVoice0 (Result fallback, Read&& read) const
{
    auto* voice = getVoice (0);
    return voice != nullptr ? read (*voice) : fallback;
}

void QuintaraSynthAP::setVoiceWave (int oscillator, int waveType)
{
    // The shape is an atomic the renderer reads; the tables are rebuilt on the table thread (a render may have
    // to wait for one running), and a block reads the old ones until the new ones are handed over.
    forEachVoice (
        [&] (AddSynthVoice& v)
        {
            if (auto o = v.oscillators[oscillator])
            {
                o->waveType = waveType;
                v.askForTables (oscillator);
            }
        });
}

int QuintaraSynthAP::getWaveType (int oscillator) const
{
    return readVoice0 (-1, [&] (AddSynthVoice& v)
                       { return v.oscillators[oscillator] != nullptr ? v.oscillators[oscillator]->waveType.load() : -1; });
}

void QuintaraSynthAP::setVoiceStereo (int oscillator, bool stereo)
{
    forEachVoice (
        [&] (AddSynthVoice& v)
        {
            if (auto o = v.oscillators[oscillator])
                o->stereo = stereo;
        });
}

bool QuintaraSynthAP::isVoiceStereo (int oscillator) const
{
    return readVoice0 (false, [&] (AddSynthVoice& v)
                       { return v.oscillators[oscillator] != nullptr && v.oscillators[oscillator]->stereo; });
}

void QuintaraSynthAP::setVoiceHardSync (int oscillator, bool hardSync)
{
    forEachVoice (
        [&] (AddSynthVoice& v)
        {
            if (auto o = v.oscillators[oscillator])
                o->hardSync = hardSync;
        });
}

bool QuintaraSynthAP::isVoiceHardsync (int oscillator) const
{
    return readVoice0 (false, [&] (AddSynthVoice& v)
                       { return v.oscillators[oscillator] != nullptr && v.oscillators[oscillator]->hardSync; });
}

void QuintaraSynthAP::setVoiceAntiAlias (int oscillator, bool antiAlias)
{
    forEachVoice (
        [&] (AddSynthVoice& v)
        {
            if (auto o = v.oscillators[oscillator])
            {
                o->bandLimited = antiAlias;
                v.askForTables (oscillator);
            }
        });
}

bool QuintaraSynthAP::isVoiceAntiAliasing (int oscillator) const
{
    return readVoice0 (false, [&] (AddSynthVoice& v)
                       { return v.oscillators[oscillator] != nullptr && v.oscillators[oscillator]->bandLimited.load(); });
}

void QuintaraSynthAP::setVoiceAAMultiple (int oscillator, float depth)
{
    forEachVoice (
        [&] (AddSynthVoice& v)
        {
            if (auto o = v.oscillators[oscillator])
            {
                if (std::isfinite (depth))
                    o->blepOvertoneDepth = depth;
                v.askForTables (oscillator);
            }
        });
}

int QuintaraSynthAP::getRelevantVoiceParam (int index) noexcept
{
    if (index >= 1 && index <= 47 && index != filterEnvAmountIndex)
        return index - 1;
    return -1;
}

void QuintaraSynthAP::rebuildFilter (FilterType type, int order)
{
    // A filter takes its type and order as atomics and hands its new design to its audio thread itself.
    forEachVoice (
        [&] (AddSynthVoice& v)
        {
            v.filter.setFilterType (type);
            v.filter.setFilterOrder (order);
        });
    params[filterGainIndex]->setEnabled (type != 1 && type != 2);
    applyResonanceRange (type, order);
    filterType = type;
}

//==================================================================================================
void QuintaraSynthAP::followEffectsChain()
{
    bool renamed = false;
    for (int s = 0; s < numEffectSlots; ++s)
    {
        auto slot = effectsHost->getSlot (s);
        auto* effect = effectsHost->getEffect (s);
        if (slot == nullptr || effect == nullptr)
            continue;
        const auto prefix = "(" + effect->getName() + ") ";
        for (int j = 0; j < 4; ++j)
        {
            auto* handle = params[firstEffectParamIndex + 4 * s + j];
            auto* source = slot->getControlParameter (j);
            if (handle == nullptr || source == nullptr)
                continue;
            // Linking takes the slot parameter's name and units first: the ones the host knows are from before.
            const auto known = handle->getName (1024);
            const auto knownUnits = handle->getLabel();
            handle->linkToParam (source, true, true);
            auto* shown = effect->getControlParameter (j);
            const auto name = prefix + (shown != nullptr ? shown->getName (10) : juce::String());
            renamed = renamed || known != name || knownUnits != handle->getLabel();
            handle->setName (name);
        }

        juce::ValueTree waiting;
        {
            const juce::ScopedLock sl (pendingHandlesLock);
            auto& pending = pendingHandles[(size_t) s];
            if (pending.scene.isValid() && ! pending.applied && effect->getUID() == pending.uid)
            {
                waiting = pending.scene;
                pending.applied = true;
            }
        }
        if (waiting.isValid())
            restoreUnmirroredHandles (s, *effect, waiting);
    }

    // A host reads the names once and keeps them until told: its automation lanes would go on naming a
    // slot's handles after what the slot held before (or by their identifiers). Hosts take that news on
    // their message thread only.
    if (renamed && juce::MessageManager::existsAndIsCurrentThread())
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}

void QuintaraSynthAP::restoreUnmirroredHandles (int s, PluginEffect& effect, juce::ValueTree scene)
{
    for (int j = effect.getNumMirroredParams(); j < 4; ++j)
        if (auto* handle = params[firstEffectParamIndex + 4 * s + j])
            handle->loadScene (scene);
}

void QuintaraSynthAP::restoreSlotHandles (juce::ValueTree tree)
{
    // A handle on an effect's parameter gets its value from the effect's own state when the effect
    // loads (and the handle follows it then); handles with no effect parameter behind them (a slot
    // left empty, the ones past a small effect's parameters) take what the handles saved.
    for (int s = 0; s < numEffectSlots; ++s)
    {
        auto slot = effectsHost->getPluginRef (s);
        if (slot == nullptr)
            continue;

        const auto wanted = slot->getDescription();
        auto* effect = slot->getPluginEffect();
        {
            const juce::ScopedLock sl (pendingHandlesLock);
            pendingHandles[(size_t) s] = {};
        }

        if (effect == nullptr)
            continue;

        // Only the handles' own children, copied: the restore goes on changing its tree meanwhile.
        juce::ValueTree saved ("slotHandles");
        for (int j = 0; j < 4; ++j)
            if (auto* handle = params[firstEffectParamIndex + 4 * s + j])
                if (auto child = tree.getChildWithName (handle->getId()); child.isValid())
                    saved.appendChild (child.createCopy(), nullptr);

        // The empty slot's id is 0. A slot that keeps what it holds has the handles back when the
        // restore returns, as a host expects; the slot's reload links its parameters again, and they
        // are applied once more after it. A slot that changes (an effect to load, or one to go, whose
        // parameters the handles still share) has them once it has.
        const auto wantedId = wanted.name.isEmpty() ? 0 : wanted.uniqueId;
        if (effect->getUID() == wantedId)
            restoreUnmirroredHandles (s, *effect, saved);
        const juce::ScopedLock sl (pendingHandlesLock);
        pendingHandles[(size_t) s] = {wantedId, saved};
    }
}

const juce::String QuintaraSynthAP::getProgramName (int index)
{
    return index == 0 ? juce::String ("Default") : juce::String();
}

void QuintaraSynthAP::parameterValueChanged (int index, float newValue)
{
    // A host's value arrives here right after the parameter stored it (setValueNotifyingHost): one the parameter
    // snapped plays as the snapped value, while the host would go on showing, saving and sending back its own. A
    // float step of a range's rounding is no snap.
    if (! juce::isPositiveAndBelow (index, numSynthParams) || index >= params.size())
        return;
    if (std::abs (params[index]->getValue() - newValue) > 1.0e-5f)
    {
        snappedForHost[(size_t) index].store (true);
        snappedValuesReport.request();
    }
}

void QuintaraSynthAP::reportSnappedValues()
{
    for (int i = 0; i < numSynthParams && i < params.size(); ++i)
        if (snappedForHost[(size_t) i].exchange (false))
            params[i]->sendValueChangedMessageToListeners (params[i]->getValue());
}

void QuintaraSynthAP::saveWaitingSlotHandles (juce::ValueTree tree)
{
    // Any thread that saves. A slot whose effect a restore asked for has not loaded it (or its state) yet, or not
    // yet had its handles follow it (that comes on the message thread), or whose effect has yet to apply the state
    // it was given (on its own job, once the slot has faded it out): its handles hold values of their own or of the
    // effect before the restore. They are saved as the restore gave them, so that a host that saves right after it
    // restored gets what it set. A handle that follows its slot's restored effect saves its own value (a host may
    // have moved it since).
    if (effectsHost == nullptr)
        return;
    const juce::ScopedLock sl (pendingHandlesLock);
    for (int s = 0; s < numEffectSlots; ++s)
    {
        const auto& waiting = pendingHandles[(size_t) s];
        auto slot = effectsHost->getSlot (s);
        auto* effect = slot != nullptr ? slot->getPluginEffect() : nullptr;
        if (! waiting.scene.isValid() || effect == nullptr)
            continue;
        const bool effectThere = effect->getUID() == waiting.uid && ! slot->isLoadPending() && ! effect->isInternalEffectRestoring();
        if (effectThere && waiting.applied)
            continue;
        for (int j = 0; j < 4; ++j)
        {
            auto* handle = params[firstEffectParamIndex + 4 * s + j];
            auto* source = slot->getControlParameter (j);
            if (handle == nullptr || (effectThere && source != nullptr && handle->getParam() == source->getParam()))
                continue;
            auto set = waiting.scene.getChildWithName (handle->getId());
            auto child = tree.getChildWithName (handle->getId());
            if (set.isValid() && child.isValid())
                child.copyPropertiesAndChildrenFrom (set, nullptr);
        }
    }
}

void QuintaraSynthAP::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (effectsHost != nullptr && source == effectsHost.get())
        followEffectsChain();
    InternalPlugin::changeListenerCallback (source);
}

namespace
{
/** Changes a parameter's range and units and keeps its plain value (its position follows). */
template <typename Change>
void rangeKeepingValue (MidiParam& p, Change&& change)
{
    const float plain = p.getParamValue();
    change (p);
    p.setParamValue (plain);
}
} // namespace

void QuintaraSynthAP::applyEnvelopeRanges()
{
    // The units and the widest ranges are the envelope's whatever a state held; a range the user
    // narrowed inside them stays, as every other parameter's does.
    auto widestKeepingNarrowed = [] (MidiParam& p, float start, float end)
    {
        const auto narrowed = p.getCurrentRange();
        p.setMaxRange (start, end);
        const bool inside = start <= narrowed.start && narrowed.end <= end && narrowed.start < narrowed.end;
        p.setRange (inside ? narrowed.start : start, inside ? narrowed.end : end);
    };
    rangeKeepingValue (*params[sustainIndex],
                       [&] (MidiParam& p)
                       {
                           p.setUnits ("%");
                           widestKeepingNarrowed (p, 0.0f, 100.0f);
                       });
    rangeKeepingValue (*params[releaseIndex], [&] (MidiParam& p) { widestKeepingNarrowed (p, 5.0f, 5000.0f); });
    if (auto* amp = dynamic_cast<ADSRMod*> (ampEnvelope.get()))
        amp->sustainParam.setDefaultValue (0.5f, true);
}

void QuintaraSynthAP::applyResonanceRange (FilterType type, int order)
{
    // The voices' filters give the shared "Res" this range whenever they rebuild (only once a rate
    // is known); applying it here as well makes a fresh processor and a restored one agree.
    const bool passOrShelf = type == 1 || type == 2 || type == 5 || type == 6;
    const float top = passOrShelf ? 12.0f / (float) juce::jlimit (1, AutoFilterProcessor::maxOrder, order) : 12.0f;
    rangeKeepingValue (*params[filterResIndex],
                       [top] (MidiParam& p)
                       {
                           p.setMaxRange (0.1f, top);
                           p.setRange (0.1f, top);
                       });
}

void QuintaraSynthAP::saveScene (juce::ValueTree tree)
{
    // Any thread that saves (a host's, the message thread).
    saveWaitingSlotHandles (tree);
    if (effectsHost != nullptr)
    {
        // The chain writes itself afresh at the end: it goes back where it was, so that saving a
        // restored state gives the same tree.
        const int previousIndex = tree.indexOf (tree.getChildWithName ("effectsChain"));
        effectsHost->saveEffectsChain (tree);
        const int index = tree.indexOf (tree.getChildWithName ("effectsChain"));
        if (previousIndex >= 0 && index >= 0 && index != previousIndex)
            tree.moveChild (index, previousIndex, nullptr);
    }
    tree.setProperty ("poly", poly.load(), nullptr);
    saveMidiModulators (tree);
    auto child = tree.getOrCreateChildWithName ("voiceTree", nullptr);
    if (auto* voice0 = getVoice (0))
        voice0->saveScene (child);
    voiceTree = child;
}

void QuintaraSynthAP::loadScene (juce::ValueTree tree)
{
    if (effectsHost != nullptr)
    {
        effectsHost->loadEffectsChain (tree);
        restoreSlotHandles (tree);
    }
    poly = (bool) tree.getProperty ("poly", true);
    loadMidiModulators (tree);
    voiceTree = tree.getOrCreateChildWithName ("voiceTree", nullptr);
    instrument->clearNoteStack();
    buildVoices();

    // The voices brought their filter back from the scene: what the processor reports (and the
    // editor's gain rule reads) follows them.
    if (auto* first = dynamic_cast<AddSynthVoice*> (synthesiser->getVoice (0)))
    {
        filterType = first->filter.getFilterType();
        params[filterGainIndex]->setEnabled (filterType != 1 && filterType != 2);
    }

    applyEnvelopeRanges();
    params[voiceGainIndex]->getParam()->setModScalar (1, 1.0f);

    setMPEEnabled (mpeEnabled);
    sendChangeMessage();
}

//==================================================================================================
void QuintaraSynthAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    // Only this processor holds the host's play head, and reads it only inside the block it was given
    // for: the base copies its position into this instance's own play head at the start of every block.
    // The chain, the analyser and the voices' filters follow that copy, which lives as long as this
    // processor, so that nothing of theirs (an effect prepared on the message thread, say) can read a play
    // head the host has taken back; and a host that hands one in per block costs no walk over the voices.
    InternalPlugin::setPlayHead (newPlayHead);
}

bool QuintaraSynthAP::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Stereo in and out; the Standalone app runs it with its input switched off.
    const auto in = layouts.getMainInputChannelSet();
    const bool inputFits = in.size() == 2 || (in.isDisabled() && wrapperType == wrapperType_Standalone);
    return ! layouts.inputBuses.isEmpty() && ! layouts.outputBuses.isEmpty() && inputFits
           && layouts.getMainOutputChannelSet().size() == 2;
}

void QuintaraSynthAP::prepareToPlay_internal (double rate, int maxBlockSize)
{
    {
        const VoiceEdit edit (*this);
        synthesiser->setCurrentPlaybackSampleRate (rate);
        // Controls moved while no block ran (their change messages only publish) reach the oscillators here, so
        // that the tables they ask for are among those waited for below.
        forEachVoice (
            [maxBlockSize] (AddSynthVoice& v)
            {
                v.setMaximumBlockSize (maxBlockSize);
                v.followParameters();
            });
    }

    // The analyser watches a copy of the output for its spectrum; nobody shows the levels of its own
    // gain stages, whose meters would cost a tenth of the synthesizer's own work.
    for (auto* node : {&analyser.inNode, &analyser.outNode})
        node->setMetering (false);
    analyser.prepareToPlay (rate, maxBlockSize);
    analyser.setResMs (100.0f, true);
    analyserBuffer.setSize (2, juce::jmax (1, maxBlockSize), false, true, true);

    highPass.prepare (rate, 25.0);

    const float hostRate = (float) getSampleRate();
    limiter.setAttack (hostRate / 1000.0f);
    limiter.setRelease (50.0f * hostRate / 1000.0f);

    // The first notes of a bounce right after a project loads would otherwise play silence.
    requestTableRebuild();
    WaveGenerator::waitForTables ([this] { return areVoiceTablesCurrent(); });
}

void QuintaraSynthAP::HighPass::prepare (double rate, double cutoffHz)
{
    auto made = juce::dsp::IIR::Coefficients<double>::makeHighPass (rate, cutoffHz);
    const auto* raw = made->getRawCoefficients();
    std::copy (raw, raw + 5, c);
    for (auto& s : state)
        s[0] = s[1] = 0.0;
}

void QuintaraSynthAP::HighPass::process (float* left, float* right, int n) noexcept
{
    runBiquadPair (left, right, left, right, n, c, state[0], state[1], false);
}

void QuintaraSynthAP::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! buffer.hasBeenCleared())
        buffer.clear();

    // While the voices are rebuilt the block stays silent (a load fades the output out around it) and its
    // events wait for the first block after.
    if (! enterVoicesForBlock())
    {
        deferMidi (midi);
        midi.clear();
        return;
    }
    struct ExitAtEnd
    {
        juce::CriticalSection& lock;
        ~ExitAtEnd() { lock.exit(); }
    } exitAtEnd{voiceEditLock};

    const juce::MidiBuffer* events = &midi;
    if (! deferredMidi.isEmpty())
    {
        mergedMidi.clear();
        for (const auto event : deferredMidi)
            mergedMidi.addEvent (event.data, event.numBytes, 0);
        mergedMidi.addEvents (midi, 0, -1, 0);
        deferredMidi.clear();
        events = &mergedMidi;
    }

    if (releaseNotesAtBlockStart.exchange (false))
        forgetAllNotes (*instrument);
    // The editor's pitch wheel, handed over from the message thread.
    synthesiser->drainPostedMidi();

    const int n = buffer.getNumSamples();
    if (getNumVoices() == 0 || buffer.getNumChannels() < 2 || n == 0)
        return;

    followControls();

    {
        // Without notes one voice still runs, so its modulators and filter keep their displays.
        bool anyActive = false;
        for (int i = 0; i < getNumVoices() && ! anyActive; ++i)
            anyActive = synthesiser->voiceAt (i)->isActive();
        if (! anyActive)
        {
            auto* idle = lastVoiceTriggered.load();
            if (idle == nullptr)
                idle = getVoice (0);
            if (idle != nullptr)
                idle->renderNextBlock (buffer, 0, n);
        }
    }

    synthesiser->renderNextBlock (buffer, *events, 0, n);

    if (! buffer.hasBeenCleared())
    {
        // 25 Hz high-pass after the scaling: keeps offsets of skewed waves out of the chain.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), outputScale, n);
        highPass.process (buffer.getWritePointer (0), buffer.getWritePointer (1), n);
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            buffer.applyGain (ch, 0, n, outputScale);
    }

    if (n <= analyserBuffer.getNumSamples())
    {
        juce::AudioBuffer<float> watched (analyserBuffer.getArrayOfWritePointers(), 2, n);
        for (int ch = 0; ch < 2; ++ch)
            watched.copyFrom (ch, 0, buffer, ch, 0, n);
        analyser.processBlock (watched, analyserMidi);
    }
    feedScope (buffer);
    instrument->publishNotes();
    midi.clear();
}

void QuintaraSynthAP::feedScope (const juce::AudioBuffer<float>& buffer)
{
    // Every tenth sample of channel 0, spaced evenly across block boundaries.
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;
    // Announce the queue about to be written, then make sure it is still the live one: a queue the
    // message thread swapped out meanwhile is not written (it may be released).
    auto* queue = liveScopeQueue.load();
    scopeQueueInUse.store (queue);
    if (queue == nullptr || liveScopeQueue.load() != queue)
    {
        scopeQueueInUse.store (nullptr);
        return;
    }
    // Gathered a few dozen at a time and written together: a write per sample paid the queue's
    // bookkeeping and its atomic stores a hundred times a block.
    const float* data = buffer.getReadPointer (0);
    constexpr int gatherSize = 32;
    float gathered[gatherSize];
    int count = 0;
    int i = scopePhase;
    for (; i < n; i += scopeDecimation)
    {
        gathered[count++] = data[i];
        if (count == gatherSize)
        {
            queue->writeTo (gathered, count);
            count = 0;
        }
    }
    queue->writeTo (gathered, count);
    scopePhase = i - n;
    scopeQueueInUse.store (nullptr);
}

void QuintaraSynthAP::setScopeQueueSize (int capacity)
{
    releaseRetiredScopeQueues();
    capacity = juce::jmax (2, capacity);
    if (scopeQueue != nullptr && scopeQueue->getTotalSize() == capacity)
        return;
    LockFreeQueue::Ptr fresh (new LockFreeQueue());
    fresh->setTotalSize (capacity);
    if (scopeQueue != nullptr)
        retiredScopeQueues.add (scopeQueue);
    scopeQueue = fresh;
    liveScopeQueue.store (fresh.get());
    releaseRetiredScopeQueues();
}

void QuintaraSynthAP::releaseRetiredScopeQueues()
{
    auto* inUse = scopeQueueInUse.load();
    for (int i = retiredScopeQueues.size(); --i >= 0;)
        if (retiredScopeQueues.getObjectPointerUnchecked (i) != inUse)
            retiredScopeQueues.remove (i);
}

//==================================================================================================
juce::Component* QuintaraSynthAP::createNativeUI()
{
    return new QuintaraSynthUI (this);
}

juce::AudioProcessorEditor* QuintaraSynthAP::createEditor()
{
    auto* ui = createNativeUI();

    // The usage ping: a client that deletes itself once the request has gone.
    auto* ping = new API_Adaptor_Deleting();
    ping->pingUsageStats();

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        style->buildColors (juce::Colours::green.withBrightness (0.2f));

    return new AP_Editor (ui, this);
}
