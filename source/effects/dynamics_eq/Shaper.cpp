/*
 * Shapes the level of a frequency band by a drawn transfer curve and adds the untouched rest of
 * the spectrum back. Curve nodes are turned into lookup tables under a lock and published as a
 * whole, and processing reads the published copy for each chunk. A chunk passes through pre gain,
 * the crossover split, drive, an envelope follower with table lookup, recombination, output gain
 * and a limiter. Crossover moves are corrected on the message thread, which the processing side
 * reaches through atomic flags and a poller. Levels and gains go to the views through queues.
 */
#include "effects/dynamics_eq/Shaper.h"

#include "effects/dynamics_eq/LumbracUI.h"

#include "effects/modulation_time/TimeEffectCommon.h"
#include "shared/globals.h"

#include <cmath>

namespace
{
constexpr float butterworthQ = 0.70710677f;
constexpr int lowPassType = 1, highPassType = 2;
constexpr int crossoverStages = 4;
constexpr double rampSeconds = 0.2;
constexpr double dbToNeper = 0.11512925464970229; // ln (10) / 20
const juce::Colour switchPurple{0xff800080}, switchWhiteSmoke{0xfff5f5f5};

// Levels of -100 dB and below count as silence and give exactly 0; -20 dB gives 0.1 and 0 dB gives
// 1.
float gainOfDb (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

MidiParam* addSwitch (juce::OwnedArray<MidiParam>& params, const char* id, const char* shownAs, juce::Colour colour,
                      float defaultPosition)
{
    auto* p = params.add (new MidiParam (id, juce::NormalisableRange<float> (0.0f, 1.0f)));
    p->setName (shownAs);
    p->getParam()->integerSteps = true;
    p->getParam()->setColor (colour, false);
    p->setDefaultValue (defaultPosition, true);
    // The value is set after the default, so a switch whose default position is 1, such as Use
    // Peak, is still set to 0 here.
    p->setParamValue (0.0f);
    return p;
}

/** RMS of the first n samples of a channel, in double; 0 for a missing channel. */
double rmsOf (const juce::AudioBuffer<float>& b, int channel, int n)
{
    if (channel >= b.getNumChannels() || n <= 0)
        return 0.0;
    const float* x = b.getReadPointer (channel);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) x[i] * (double) x[i];
    return std::sqrt (sum / n);
}

/** A view on the first n samples of the first channels of a buffer (no allocation). */
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& b, int channels, int start, int n)
{
    // The view shares the samples of b, so writing through it changes b, and b must outlive it.
    return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), channels, start, n);
}
} // namespace

//==================================================================================================
LumbracAP::ControlNode::ControlNode (float inDb, float outDb)
{
    for (auto* p : {&in_dB, &out_dB})
        p->setUnits ("dB");
    in_dB.setName ("in_dB");
    out_dB.setName ("out_dB");
    in_dB.setParamValue (inDb);
    out_dB.setParamValue (outDb);
}

//==================================================================================================
LumbracAP::LumbracAP()
    : InternalPlugin (BusesProperties()
                          .withInput ("In", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    pluginType = typeNumber;
    analyser.loadsDefaultPreset = false;

    // The order of these additions matters, because the rest of the class finds its parameters in
    // this array by index constants.
    params.add (shareParam (enabledParam));
    params.add (shareParam (mixParam));
    mixParam.setValue (1.0f);

    auto* preGain = params.add (new MidiParam ("PreGain", juce::NormalisableRange<float> (-60.0f, 12.0f)));
    preGain->setUnits ("dB");
    preGain->setParamValue (0.0f);
    preGain->setDefaultValue (0.5f, true);

    // The crossovers start at the two ends of the range, so at first the shaped band spans 20 Hz
    // to 20 kHz.
    for (auto [id, initial] : {std::pair<const char*, float> ("Lo Crossover", 20.0f), {"Hi Crossover", 20000.0f}})
    {
        auto* f = params.add (new MidiParam (id, spectrumRange));
        f->setMaxRange (20.0f, 20000.0f);
        f->setRange (20.0f, 20000.0f);
        f->setUnits ("Hz");
        f->setParamValue (initial);
        f->setDefaultValue (initial, false);
    }

    auto* morph = params.add (new MidiParam ("Morph", juce::NormalisableRange<float> (0.0f, 100.0f)));
    morph->setUnits ("%");
    morph->setParamValue (0.0f);

    auto* drive = params.add (new MidiParam ("Drive", juce::NormalisableRange<float> (-48.0f, 48.0f)));
    drive->setUnits ("dB");
    drive->setParamValue (0.0f);
    drive->setDefaultValue (0.5f, true);

    auto* attack = params.add (new MidiParam ("Attack", juce::NormalisableRange<float> (0.0f, 400.0f)));
    attack->setUnits ("ms");
    attack->setSkewFactor (0.1);
    attack->setParamValue (1.0f);

    auto* release = params.add (new MidiParam ("Release", juce::NormalisableRange<float> (0.0f, 5000.0f)));
    release->setMaxRange (0.0f, 5000.0f);
    release->setUnits ("ms");
    release->setSkewFactorFromMidPoint (50.0);
    release->setParamValue (10.0f);
    release->setDefaultValue (50.0f, false);

    auto* smooth = params.add (new MidiParam ("Smooth", juce::NormalisableRange<float> (0.0f, 10.0f)));
    smooth->setUnits ("ms");
    smooth->setSkewFactorFromMidPoint (1.0);
    smooth->setParamValue (1.0f);

    auto* post = params.add (new MidiParam ("PostGain", juce::NormalisableRange<float> (-80.0f, 24.0f)));
    post->setName ("Post");
    post->setUnits ("dB");
    post->setSkewFactorFromMidPoint (0.0);
    post->setParamValue (0.0f);
    post->setDefaultValue (0.0f, false);

    addSwitch (params, "AutoMakeup", "Auto", switchPurple, 0.0f);
    addSwitch (params, "AutoRelease", "Auto", switchPurple, 0.0f);
    addSwitch (params, "Use Peak", "Peak", switchWhiteSmoke, 1.0f);

    limiter.useLimiter = true;
    limiter.setThreshold (-6.0f);
    limiter.setAttack (100.0f);
    limiter.setRelease (10000.0f);
    limiter.setHold (50.0f);

    // The order is tied to the frequency list in rebuildFilters and to processChunk: 0 is the low
    // pass at Lo, 1 the low pass at Hi, 2 the high pass at Lo and 3 the high pass at Hi.
    // Reordering one place alone would break the band split.
    const int types[] = {lowPassType, lowPassType, highPassType, highPassType};
    for (size_t i = 0; i < crossovers.size(); ++i)
    {
        crossovers[i].filterType = types[i];
        crossovers[i].numStages = crossoverStages;
    }

    // Both banks start with the same three nodes in ascending input order, so morphing changes
    // nothing until one of them is edited.
    for (auto* bank : {&bankA, &bankB_nodes})
    {
        bank->add (new ControlNode (-60.0f, -60.0f));
        bank->add (new ControlNode (-40.0f, -20.0f));
        bank->add (new ControlNode (0.0f, -3.0f));
    }

    for (auto* q : {&inLevelQueue, &outLevelQueue, &gainQueue, &detectorQueue, &shapedQueue})
        *q = new LockFreeQueue();

    // A fresh instance shapes by the default curve, not by empty tables.
    rebuildTablesFromNodes();

    initParams();
}

LumbracAP::~LumbracAP()
{
    // The reactions use this object through owner, so they are stopped before its members are
    // destroyed.
    parameterReactions.stop();
}

juce::Component* LumbracAP::createNativeUI()
{
    return new LumbracUI (this);
}

juce::Component* LumbracAP::createGraph()
{
    return new CurveGraph (this);
}

void LumbracAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

double LumbracAP::timeBaseRate() const
{
    return getProcessingRate();
}

bool LumbracAP::hostIsPlaying() const
{
    // A play head that reports no position counts as stopped, which also keeps the meters and the
    // gain history from being written.
    const auto position = getInstancePlayHead().getPosition();
    return position.hasValue() && position->getIsPlaying();
}

//==================================================================================================
// Curves and tables

float LumbracAP::getValueAt (float x, int bankIndex)
{
    // Input and output are positions on a 0 to 1 scale, where 0 stands for -60 dB and 1 for 0 dB
    // once the tables are built. The nodes must already be sorted by input position, since the
    // first and last ones are taken as the ends of the curve.
    auto& bank = getBank (bankIndex);
    const juce::ScopedLock sl (bank.getLock());
    const int count = bank.size();
    if (count == 0)
        return 0.0f;

    auto* first = bank.getUnchecked (0);
    auto* last = bank.getUnchecked (count - 1);
    // Outside the outer nodes the curve stays flat at their output, which also covers a bank with
    // a single node.
    if (x <= first->inPosition())
        return first->outPosition();
    if (x >= last->inPosition())
        return last->outPosition();

    // This finds the last node at or below x. Where several nodes share a position the later one
    // wins, so a vertical step takes its upper index.
    int i = 0;
    for (int k = 0; k < count; ++k)
        if (bank.getUnchecked (k)->inPosition() <= x)
            i = k;
    auto* a = bank.getUnchecked (i);
    auto* b = bank.getUnchecked (juce::jmin (i + 1, count - 1));
    // A segment without width would divide by zero; t = 1 takes the right node's output instead.
    const float width = b->inPosition() - a->inPosition();
    float t = width > 0.0f ? (x - a->inPosition()) / width : 1.0f;
    const float ya = a->outPosition(), yb = b->outPosition();

    // The left node of a segment decides the shape of the whole segment.
    switch (a->curveType)
    {
        case 0:
            return ya + t * (yb - ya);
        case 1:
            t = juce::jlimit (0.0f, 1.0f, t);
            // This is a quadratic Bezier in y with its middle control at curve_y. A curve_y of 0.5
            // reduces to the straight line t, while 1 lifts the midpoint from 0.5 to 0.75 of the
            // step between the nodes.
            return ya + (2.0f * a->curve_y * t * (1.0f - t) + t * t) * (yb - ya);
        // Other curve types give position 1, which the tables store as 0 dB of output.
        default:
            return 1.0f;
    }
}

void LumbracAP::sortControlNodes()
{
    ControlPtSorter sorter;
    for (auto* bank : {&bankA, &bankB_nodes})
    {
        const juce::ScopedLock sl (bank->getLock());
        // The second argument keeps nodes with equal keys in their existing order, so repeated
        // sorting does not swap them.
        bank->sort (sorter, true);
    }
}

void LumbracAP::rebuildTablesFromNodes()
{
    // The table lock is taken first and a bank's lock inside it. Code that holds a bank's lock
    // must release it before coming here, or two threads could wait for each other. The lock is
    // re-entrant, so publishTables can take it again.
    const juce::ScopedLock sl (tableLock);
    for (int bank = 0; bank < 2; ++bank)
    {
        {
            auto& nodes = getBank (bank);
            const juce::ScopedLock nl (nodes.getLock());
            if (nodes.isEmpty())
                continue; // an empty bank keeps its table
        }
        auto& table = bank == 0 ? writerTables.a : writerTables.b;
        // Entries hold the output level in dB with its sign turned: position 0.5 is -30 dB and is
        // stored as 30, position 1 is stored as 0. gainDbFor turns the sign back.
        for (int i = 0; i < tableSize; ++i)
            table[(size_t) i] = -(60.0f * getValueAt ((float) i / (float) (tableSize - 1), bank) - 60.0f);
    }
    publishTables();
}

void LumbracAP::publishTables()
{
    const juce::ScopedLock sl (tableLock);
    // Writers change writerTables under the lock and then hand over both curves together.
    // calculateGainArray reads the published copy without taking this lock.
    tables.write ([this] (Tables& t) { t = writerTables; });
}

void LumbracAP::setGainResponse (int bank, int index, float outputDb)
{
    // An index outside the table or a value that is not finite leaves the curve as it was, so no
    // NaN can spread into the gain.
    if (index < 0 || index >= tableSize || ! std::isfinite (outputDb))
        return;
    const juce::ScopedLock sl (tableLock);
    (bank == 0 ? writerTables.a : writerTables.b)[(size_t) index] = -outputDb;
    // Each single entry publishes both tables again; setGainResponses publishes once for a whole
    // run of entries.
    publishTables();
}

void LumbracAP::setGainResponses (int bank, const float* outputDb, int count)
{
    if (outputDb == nullptr)
        return;
    const juce::ScopedLock sl (tableLock);
    auto& table = bank == 0 ? writerTables.a : writerTables.b;
    // Values fill the table from entry 0. Surplus values are ignored, and entries that get no
    // finite value keep their previous one.
    for (int i = 0; i < juce::jmin (count, tableSize); ++i)
        if (std::isfinite (outputDb[i]))
            table[(size_t) i] = -outputDb[i];
    publishTables();
}

float LumbracAP::levelDbOf (float level) noexcept
{
    const float db = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
    // Levels above full scale read the last table entry: a level of 2, about +6 dB, is looked up
    // as 0 dB. The lower limit keeps silence on the first entry.
    return juce::jlimit (lowestLevelDb, 0.0f, db);
}

float LumbracAP::gainDbFor (const Tables& t, float levelDb, float morph) noexcept
{
    // The level is within -60 ... 0 dB, so the position lies within the table: entry i belongs to
    // -60 + 60 i / (size - 1) dB. Both tables share the position.
    const float p = juce::jlimit (0.0f, (float) (tableSize - 1), (1.0f - levelDb / lowestLevelDb) * (float) (tableSize - 1));
    // The fraction blends two neighbouring entries. At the top of the table i1 stops at i0, so
    // nothing is read past the end.
    const int i0 = (int) p;
    const int i1 = juce::jmin (i0 + 1, tableSize - 1);
    const float frac = p - (float) i0;
    const float outA = -(t.a[(size_t) i0] + frac * (t.a[(size_t) i1] - t.a[(size_t) i0]));
    const float outB = -(t.b[(size_t) i0] + frac * (t.b[(size_t) i1] - t.b[(size_t) i0]));
    // The banks are blended in dB, then the input level is taken off to leave a gain. At -40 dB,
    // with outputs of -20 and -30 dB and morph 0.25, the blend is -22.5 dB and the gain +17.5 dB.
    return (1.0f - morph) * outA + morph * outB - levelDb;
}

float LumbracAP::getGainTargetFor (float level, float morph)
{
    // The working tables are read here, under their lock, so the answer includes the latest edit
    // without using the audio side's copy.
    const juce::ScopedLock sl (tableLock);
    return gainDbFor (writerTables, levelDbOf (level), morph);
}

//==================================================================================================
// Switches kept with the preset

void LumbracAP::applyMorphEnabled (bool shouldMorph)
{
    // Kept apart from setMorphEnabled so that loadScene can apply a loaded state without writing
    // the preset property again.
    morphEnabled = shouldMorph;
    if (auto* morph = params[morphIndex])
        morph->setEnabled (shouldMorph);
}

void LumbracAP::setMorphEnabled (bool shouldMorph)
{
    applyMorphEnabled (shouldMorph);
    setPresetProperty ("morphEnabled", shouldMorph);
}

void LumbracAP::setBankBSelected (bool useBankB)
{
    bankB = useBankB;
    setPresetProperty ("bankB", useBankB);
}

//==================================================================================================
// Parameter reactions: the crossovers are kept apart and the views told, on the message thread.

void LumbracAP::parameterValueChanged (int parameterIndex, float)
{
    // Moves are ignored until a sample rate is known, and also while announceCorrection reports a
    // value, which would otherwise trigger a further round of corrections.
    if (sharedData->getSampleRate() <= 0.0 || announcingCorrection)
        return;
    // Only the latest moved crossover is remembered, because that is the one handleAsyncUpdate
    // pushes back if the two come too close.
    if (auto* lo = params[loCrossoverIndex]; lo != nullptr && parameterIndex == lo->getParameterIndex())
        movedCrossover = loCrossoverIndex;
    else if (auto* hi = params[hiCrossoverIndex]; hi != nullptr && parameterIndex == hi->getParameterIndex())
        movedCrossover = hiCrossoverIndex;
    // Exchanging the flag merges a burst of changes into one reaction: the first change schedules
    // it and later ones find it already pending.
    if (! reactionPending.exchange (true))
    {
        // Posting a message is left to the message thread itself; other threads, the audio thread
        // among them, wake the poller instead.
        if (juce::MessageManager::existsAndIsCurrentThread())
            parameterReactions.triggerAsyncUpdate();
        else
            parameterReactions.poller->wake();
    }
}

void LumbracAP::ParameterReactions::handleAsyncUpdate()
{
    // The flag is cleared before the state is read, so a change that arrives during this call
    // schedules another one and is not lost.
    owner.reactionPending = false;
    auto* lo = owner.params[loCrossoverIndex];
    auto* hi = owner.params[hiCrossoverIndex];
    const int moved = owner.movedCrossover.exchange (-1);
    if (owner.loPulledDown.exchange (false) && lo != nullptr)
        owner.announceCorrection (*lo); // a block pulled Lo down to Hi and stored it silently
    if (lo != nullptr && hi != nullptr)
    {
        // At least 0.01 of the control's travel is kept between the two, and the one that moved
        // gives way. With Lo at 0.40, dragging Hi to 0.35 puts Hi at 0.41; with Hi at 0.40,
        // raising Lo to 0.45 puts Lo at 0.39.
        if (moved == hiCrossoverIndex && hi->getValue() <= lo->getValue() + 0.01f)
        {
            hi->setValue (juce::jmin (1.0f, lo->getValue() + 0.01f));
            owner.announceCorrection (*hi);
        }
        else if (moved == loCrossoverIndex && lo->getValue() >= hi->getValue() - 0.01f)
        {
            lo->setValue (juce::jmax (0.0f, hi->getValue() - 0.01f));
            owner.announceCorrection (*lo);
        }
    }
    // Listeners are told after every reaction, corrected or not, since any parameter move may
    // change what they show.
    owner.sendChangeMessage();
}

void LumbracAP::announceCorrection (MidiParam& p)
{
    // The host and the controls learn the value the audio uses. What the effect set itself is not a move to
    // react to again.
    const juce::ScopedValueSetter<bool> announcing (announcingCorrection, true);
    p.sendValueChangedMessageToListeners (p.getValue());
    p.sendChangeMessage();
}

//==================================================================================================
// Processing

void LumbracAP::keepCrossoversInOrder() noexcept
{
    // Automation can put Lo above Hi before the reactions on the message thread run (or with none at
    // all, offline): Lo comes down to Hi. Only the stored values are compared, the ones the user and the
    // host set. A modulator that swings Lo past Hi moves them for its block only (the filters are built
    // from the two in order), and never what the user set.
    auto* lo = params[loCrossoverIndex];
    auto* hi = params[hiCrossoverIndex];
    // Both share one range, so Hi's position is Lo's position for the same frequency.
    const float position = hi->getParam()->normalisedValue.load();
    // Equal positions are accepted here; the wider gap of 0.01 is enforced by handleAsyncUpdate
    // alone.
    if (lo->getParam()->normalisedValue.load() <= position)
        return;
    // Stored without notification: nothing on this thread may post messages.
    lo->updateValue (lo->inverted ? 1.0f - position : position, false, 0.0);
    // The host is told from the message thread, where the next poll finds this.
    loPulledDown.store (true);
    // The reason is stored before the pending flag. The handler clears pending first and takes the
    // reason afterwards, so this order cannot leave a correction unannounced.
    reactionPending.store (true);
    parameterReactions.poller->wake();
}

void LumbracAP::rebuildFilters()
{
    // The values are remembered as read, even with Lo above Hi, because processChunk compares them
    // with the parameters to see whether the filters are out of date.
    currentLo = params[loCrossoverIndex]->getParamValue();
    currentHi = params[hiCrossoverIndex]->getParamValue();
    const double rate = getSampleRate();
    if (! (rate > 0.0))
        return;

    // Lo never passes Hi, whatever order the two arrive in (a modulator may swing Lo past Hi for a block).
    const float hi = currentHi, lo = juce::jmin (currentLo, currentHi);
    // One frequency per filter, in the order of the types set in the constructor.
    const float frequencies[] = {lo, hi, lo, hi};
    for (size_t i = 0; i < crossovers.size(); ++i)
    {
        auto& band = crossovers[i];
        // The design frequency stays just below half the sample rate: at 32 kHz a Hi of 20 kHz
        // becomes 15680 Hz, while at 48 kHz it is unchanged.
        const double f = juce::jmin (juce::jlimit (20.0, 20000.0, (double) frequencies[i]), 0.49 * rate);
        const auto design = FilterBand::designCoefficients (band.filterType.load(), rate, f, butterworthQ, 1.0);
        band.setCoefficientTargets (design, design);
        band.enabled = true;
        band.inUse = true;
    }
}

void LumbracAP::prepareToPlay_internal (double rate, int block)
{
    analyser.prepareToPlay (rate, block);

    // Work buffers are sized once for this many samples, and processBlock_internal cuts longer
    // blocks into pieces that fit.
    capacity = juce::jlimit (1, FilterBand::workLength, block);
    for (auto* b : {&bandSum, &inputCopy, &work})
        b->setSize (2, capacity, false, true, true);
    for (auto& g : gainArray)
    {
        g.ensureStorageAllocated (capacity);
        g.resize (capacity);
    }

    for (auto* ramp : {&preGainRamp, &driveRamp, &outputRamp})
    {
        const float target = ramp->getTargetValue();
        // At 48 kHz the ramp takes 9600 samples. It is then put straight on its target, so a
        // restart does not begin with a leftover glide.
        ramp->reset ((int) std::floor (rampSeconds * rate));
        ramp->setCurrentAndTargetValue (target);
    }

    // Room for every window the detectors and meters can ask for, so that the audio thread never grows them.
    const double base = juce::jmax (rate, timeBaseRate());
    for (auto& d : detectors)
        d.reserve (juce::jmax (1024, (int) (base / 10000.0)));
    // The lowest history rate gives the longest meter period. writeMeters uses windows of two
    // periods, hence the doubled reserve.
    const int longestPeriod = (int) (2.0 * base / minHistoryRate);
    inMeter.reserve (2 * longestPeriod + 2);
    outMeter.reserve (2 * longestPeriod + 2);

    // The bands are reset before they get their coefficients, and rebuildFilters runs even if the
    // frequencies have not changed.
    for (auto& band : crossovers)
        band.reset ((float) rate);
    rebuildFilters();
}

void LumbracAP::rampGain (juce::SmoothedValue<float>& ramp, float target, juce::AudioBuffer<float>& b, int n)
{
    if (! juce::approximatelyEqual (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
    const float start = ramp.getCurrentValue();
    // The ramp moves on by the whole chunk at once, and the buffer gets a straight line between
    // the two values. With a 9600-sample ramp, a chunk of 480 samples covers a twentieth of the
    // initial distance.
    ramp.skip (n);
    const float end = ramp.getCurrentValue();
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        b.applyGainRamp (ch, 0, n, start, end);
}

void LumbracAP::processBlock_internal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // When disabled, the buffer passes unchanged and filters, envelopes and ramps stand still
    // until the effect is switched on again.
    if (auto* enabled = params[enabledIndex]; enabled != nullptr && enabled->getValue() == 0.0f)
        return;

    // The analyser is fed before the pre gain, so it receives the signal as it arrived.
    analyser.processBlock (buffer, midi);

    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (channels == 0 || capacity == 0)
        return;

    // At most two channels are processed; further ones keep their input.
    auto stereo = viewOf (buffer, channels, 0, buffer.getNumSamples());
    forEachPiece (stereo, capacity, [this] (juce::AudioBuffer<float>& piece) { processChunk (piece); });
}

void LumbracAP::processChunk (juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    const int channels = block.getNumChannels();

    // The crossovers are put in order first, so that the comparison below already sees a lowered
    // Lo.
    keepCrossoversInOrder();
    if (params[loCrossoverIndex]->getParamValue() != currentLo || params[hiCrossoverIndex]->getParamValue() != currentHi)
        rebuildFilters();

    rampGain (preGainRamp, gainOfDb (params[preGainIndex]->getParamValue()), block, n);
    // Measured after the pre gain, so automatic make-up does not try to undo it. Channels that do
    // not exist count as 0.
    for (int c = 0; c < 2; ++c)
        inputRms[c] = c < channels && ! block.hasBeenCleared() ? rmsOf (block, c, n) : 0.0;

    auto input = viewOf (inputCopy, channels, 0, n);
    auto sum = viewOf (bandSum, channels, 0, n);
    auto band = viewOf (work, channels, 0, n);
    for (int c = 0; c < channels; ++c)
        input.copyFrom (c, 0, block, c, 0, n);

    // The view already has the size of the block, so the copy goes into the prepared storage
    // without allocating. Here the part below Lo is kept; the part above Hi is added to it next.
    band.makeCopyOf (block, true);
    crossovers[0].process (band);
    sum.makeCopyOf (band, true);

    band.makeCopyOf (block, true);
    crossovers[3].process (band);
    for (int c = 0; c < channels; ++c)
        sum.addFrom (c, 0, band, c, 0, n);

    // The shaped band starts from the full signal again and passes the low pass at Hi, then the
    // high pass at Lo.
    band.makeCopyOf (block, true);
    crossovers[1].process (band);
    crossovers[2].process (band);

    // Drive acts before the detector, so it moves the band along the curve, and it also stays in
    // the band's output.
    rampGain (driveRamp, gainOfDb (params[driveIndex]->getParamValue()), band, n);
    calculateGainArray (band);
    // Each channel has its own gain curve, so a loud left channel does not turn down the right
    // one.
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::multiply (band.getWritePointer (c), gainArray[(size_t) (c % 2)].getRawDataPointer(), n);

    for (int c = 0; c < channels; ++c)
    {
        block.copyFrom (c, 0, band, c, 0, n);
        // Auditioning leaves out the parts below Lo and above Hi, so only the shaped band is
        // heard.
        if (! auditionBand.load())
            block.addFrom (c, 0, sum, c, 0, n);
    }

    // The meters compare the signal after the pre gain with the recombined one, before output gain
    // and limiter.
    if (hostIsPlaying())
        writeMeters (input, block);

    // Output gain: the post gain, or the make-up that brings the output back to the input's RMS.
    float target = outputRamp.getTargetValue();
    // With make-up on, a silent output leaves the target where it was; this avoids a division by
    // zero and a jump in gain when sound returns.
    if (params[autoMakeupIndex]->getValue() < 1.0f)
        target = gainOfDb (params[postGainIndex]->getParamValue());
    else
        for (int c = 0; c < channels; ++c)
            if (const double r = rmsOf (block, c, n); r > 0.0)
                target = (float) juce::jmin (std::sqrt (inputRms[c] / r), (double) maxMakeupGain);
    rampGain (outputRamp, target, block, n);

    limiter.process (block);
}

void LumbracAP::writeMeters (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const int n = output.getNumSamples();
    // Two readings per this many samples would be too many, so one is sent per period: a history
    // rate of 100 at 48 kHz gives 960 samples. At least 1 is kept, because the counter is taken
    // modulo the period.
    const int period = juce::jmax (1, (int) (2.0 * timeBaseRate() / juce::jlimit (minHistoryRate, maxHistoryRate, historyRate.load())));
    inMeter.setWinSizeWithinCapacity (2 * period);
    outMeter.setWinSizeWithinCapacity (2 * period);

    // A mono signal uses channel 0 twice, and the two halves below add up to its full level.
    const int right = output.getNumChannels() > 1 ? 1 : 0;
    const float* inL = input.getReadPointer (0);
    const float* inR = input.getReadPointer (right);
    const float* outL = output.getReadPointer (0);
    const float* outR = output.getReadPointer (right);
    auto toDb = [] (float rms) { return juce::jlimit (-60.0f, 20.0f, rms > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (rms)) : -100.0f); };

    for (int i = 0; i < n; ++i)
    {
        // Magnitudes are averaged, not samples, so channels in opposite phase do not cancel in the
        // meter.
        inMeter.addSample (0.5f * std::abs (inL[i]) + 0.5f * std::abs (inR[i]));
        outMeter.addSample (0.5f * std::abs (outL[i]) + 0.5f * std::abs (outR[i]));
        // Both levels are written at the same sample, which keeps the entries of the two queues in
        // pairs.
        if (meterCounter == 0)
        {
            const float inDb = toDb (inMeter.getCurrentRMS()), outDb = toDb (outMeter.getCurrentRMS());
            inLevelQueue->writeTo (&inDb, 1);
            outLevelQueue->writeTo (&outDb, 1);
        }
        meterCounter = (meterCounter + 1) % period;
    }
}

void LumbracAP::calculateGainArray (juce::AudioBuffer<float>& band)
{
    const int n = juce::jmin (band.getNumSamples(), gainArray[0].size());
    const int channels = juce::jmin (2, band.getNumChannels());
    if (channels == 0 || n <= 0)
        return;

    // With morphing off, the bank switch picks one table outright: 0 is bank A, 1 is bank B.
    const float morph = morphEnabled.load() ? params[morphIndex]->getParamValueProp() : (bankB.load() ? 1.0f : 0.0f);
    const double S = timeBaseRate();
    // One-pole coefficient for a time in ms: 10 ms at 48 kHz gives exp (-1/480), about 0.998. A
    // time of 0 gives 0, so the follower jumps to its target at once.
    auto coefficientOf = [S] (float ms) { return ms > 0.0f ? std::exp (-1000.0 / ((double) ms * S)) : 0.0; };
    const double attack = coefficientOf (params[attackIndex]->getParamValue());
    double release = coefficientOf (params[releaseIndex]->getParamValue());
    const double smoothing = coefficientOf (params[smoothIndex]->getParamValue());
    const bool usePeak = params[usePeakIndex]->getParamValue() != 0.0f;
    const bool autoRelease = params[autoReleaseIndex]->getParamValue() != 0.0f;
    const bool playing = hostIsPlaying();
    const float rate = juce::jlimit (minHistoryRate, maxHistoryRate, historyRate.load());
    const int historyPeriod = (int) (S / rate);

    // The detector window is 0.1 ms, 4 samples at 48 kHz. Below 10 kHz this comes to 0 and the
    // detector keeps its present window.
    const int window = (int) (getSampleRate() / 10000.0);
    // The tables are fetched once per call, so both channels and all samples of the chunk use the
    // same curves.
    const Tables& t = tables.read();

    for (int c = 0; c < channels; ++c)
    {
        auto& detector = detectors[(size_t) c];
        if (window >= 1 && window != detector.getWindowSize())
            detector.setWinSizeWithinCapacity (window);

        const float* x = band.getReadPointer (c);
        float* gains = gainArray[(size_t) c].getRawDataPointer();
        double e = envelope[(size_t) c], sg = smoothedGain[(size_t) c];

        for (int i = 0; i < n; ++i)
        {
            detector.addSample (x[i]);
            const double rms = detector.getCurrentRMS();
            const double peak = detector.getCurrentPeak();
            const double level = usePeak ? peak : rms;

            // Automatic release replaces the control's time sample by sample. The crest value acts
            // as milliseconds: a peak equal to the RMS gives 20 ms, a peak four times as high 80
            // ms. While the RMS is 0, the last coefficient stays in use.
            if (autoRelease && rms > 0.0)
            {
                const double crest = 20.0 * peak / rms;
                release = crest < 0.005 ? std::exp (-200000.0 / S) : std::exp (-(1000.0 / juce::jmin (crest, 5000.0)) / S);
            }

            // A level above the envelope uses attack, otherwise release. With a coefficient of
            // 0.9, an envelope of 0.2 and a level of 1, the next line gives 0.28.
            const double coefficient = level > e ? attack : release;
            e = coefficient * (e - level) + level;

            const float levelDb = levelDbOf ((float) e);
            const float gainDb = gainDbFor (t, levelDb, morph);
            const double target = gainDb > -100.0f ? std::exp ((double) gainDb * dbToNeper) : 0.0;
            // The linear gain gets its own smoothing after the lookup, so a steep curve does not
            // make it jump even with a short attack.
            sg = smoothing * (sg - target) + target;
            gains[i] = (float) sg;

            // Only the first channel feeds the views; otherwise a stereo signal would advance the
            // shared counter twice per sample.
            if (c == 0)
            {
                historyCounter = historyPeriod > 0 ? (historyCounter + 1) % historyPeriod : 0;
                if (historyCounter == 0 && playing)
                {
                    const float db = juce::jlimit (-60.0f, 60.0f, sg > 0.0 ? (float) (20.0 * std::log10 (sg)) : -100.0f);
                    gainQueue->writeTo (&db, 1);
                }
                // Envelope and shaped level are sent together, so they stay paired. Unlike the
                // gain history, they are also sent while the host is stopped.
                if (historyCounter % 20 == 0)
                {
                    const float detected = (float) e, shaped = (float) (sg * e);
                    detectorQueue->writeTo (&detected, 1);
                    shapedQueue->writeTo (&shaped, 1);
                }
            }
        }
        // Detector state carries over to the next chunk, so cutting a block into pieces does not
        // restart the envelope.
        envelope[(size_t) c] = (float) e;
        smoothedGain[(size_t) c] = (float) sg;
    }
}

//==================================================================================================
// Scene

void LumbracAP::saveScene (juce::ValueTree tree)
{
    tree.setProperty ("midCompBy", midCompBy, nullptr);
    tree.setProperty ("sideCompBy", sideCompBy, nullptr);
    tree.setProperty ("useMidSideMode", useMidSideMode, nullptr);
    tree.setProperty ("bandOnly", auditionBand.load(), nullptr);

    for (int b = 0; b < 2; ++b)
    {
        // Bank A uses the plain names and bank B a suffix: cntl0 against cntlB0.
        const juce::String suffix = b == 0 ? "" : "B";
        auto& bank = getBank (b);
        const juce::ScopedLock sl (bank.getLock());
        tree.setProperty ("numCntlPoints" + suffix, bank.size(), nullptr);
        for (int i = 0; i < bank.size(); ++i)
        {
            auto* node = bank.getUnchecked (i);
            // Existing children are reused. Ones left over from a longer bank may remain in the
            // tree, but loadScene stops at the saved count.
            auto child = tree.getOrCreateChildWithName ("cntl" + suffix + juce::String (i), nullptr);
            node->in_dB.saveScene (child);
            node->out_dB.saveScene (child);
            child.setProperty ("active", node->active, nullptr);
            child.setProperty ("curve_x", node->curve_x, nullptr);
            child.setProperty ("curve_y", node->curve_y, nullptr);
            child.setProperty ("curveType", node->curveType, nullptr);
        }
    }

    limiter.saveScene (tree);
    tree.setProperty ("bankB", bankB.load(), nullptr);
    tree.setProperty ("morphEnabled", morphEnabled.load(), nullptr);
}

void LumbracAP::loadScene (juce::ValueTree tree)
{
    midCompBy = (int) tree.getProperty ("midCompBy");
    sideCompBy = (int) tree.getProperty ("sideCompBy");
    useMidSideMode = (bool) tree.getProperty ("useMidSideMode");
    auditionBand = (bool) tree.getProperty ("bandOnly", false);

    for (int b = 0; b < 2; ++b)
    {
        const juce::String suffix = b == 0 ? "" : "B";
        // The default of -1 tells a missing count from a saved 0: the first leaves the bank alone,
        // the second empties it.
        const int count = (int) tree.getProperty ("numCntlPoints" + suffix, -1);
        if (count < 0)
            continue; // no nodes saved: the bank stays as it is

        // The new nodes are built outside the lock, then replace the bank's nodes at once.
        juce::OwnedArray<ControlNode> loaded;
        for (int i = 0; i < juce::jmin (count, maxNodes); ++i)
        {
            auto* node = loaded.add (new ControlNode());
            auto child = tree.getChildWithName ("cntl" + suffix + juce::String (i));
            // A node whose child is missing keeps its default values, so the number of nodes still
            // matches the count.
            if (! child.isValid())
                continue;
            node->in_dB.loadScene (child);
            node->out_dB.loadScene (child);
            node->active = (bool) child.getProperty ("active", node->active);
            node->curve_x = juce::jlimit (0.0f, 1.0f, (float) child.getProperty ("curve_x", node->curve_x));
            node->curve_y = juce::jlimit (0.0f, 1.0f, (float) child.getProperty ("curve_y", node->curve_y));
            node->curveType = (int) child.getProperty ("curveType", node->curveType);
        }

        auto& bank = getBank (b);
        const juce::ScopedLock sl (bank.getLock());
        bank.clear();
        // Taking from the front keeps the saved order, and removeAndReturn passes ownership on
        // without deleting the node.
        while (! loaded.isEmpty())
            bank.add (loaded.removeAndReturn (0));
    }
    // Sorting must come before the rebuild, because getValueAt relies on ascending nodes. Both run
    // after the bank locks are released, in keeping with the lock order.
    sortControlNodes();
    rebuildTablesFromNodes();
    limiter.loadScene (tree);

    // The switches travel as preset properties of the state being loaded.
    bankB = (bool) tree.getProperty ("bankB", false);
    // A state without this property turns morphing on, whereas a missing bankB selects bank A.
    applyMorphEnabled ((bool) tree.getProperty ("morphEnabled", true));
}
