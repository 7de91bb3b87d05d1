#pragma once

#include "dsp/WaveGenerator.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

/** The process's wave-table sets by shape settings: a set is rendered by the first generator that asks
    for its settings, while generators asking for the same settings meanwhile wait for it, and every later
    one takes it as it is. The registry holds no set alive: a set goes with the last generator holding it.

    Used by the renderer threads, and by generators looking for a set before they start one (never by the
    audio thread). */
class SharedWaveTables
{
public:
    using Tables = std::shared_ptr<const WaveGenerator::WaveTables>;

    static SharedWaveTables& instance();

    /** The set of these settings if one is alive. Otherwise either the caller is to render it (claimed is
        set) or, when another generator is rendering it, this waits for that render; a wait that
        shouldStop ends returns null with claimed false. */
    Tables findOrClaim (const WaveGenerator::ShapeSettings& settings, bool& claimed, const std::function<bool()>& shouldStop);

    /** The set of these settings if one is alive, else null; never waits and never claims (any thread but the
        audio thread). */
    Tables find (const WaveGenerator::ShapeSettings& settings);

    /** The claimed render is done: the set is shared from now on. */
    void fulfil (const WaveGenerator::ShapeSettings& settings, const Tables& tables);

    /** The claimed render was given up: a waiting generator takes the claim. */
    void release (const WaveGenerator::ShapeSettings& settings);

    /** The settings every generator starts from. Their set, once rendered, is kept for the whole process: each
        new generator asks for it first, and without it every instance rendered it anew only to replace it. */
    void setStartingSettings (const WaveGenerator::ShapeSettings& settings);

    /** Sets alive now. */
    int countAlive();

private:
    struct Entry
    {
        std::weak_ptr<const WaveGenerator::WaveTables> tables;
        bool rendering = false;
    };

    void forgetExpired();

    std::mutex lock;
    std::condition_variable changed;
    std::map<WaveGenerator::ShapeSettings, Entry> entries;
    bool hasStartingSettings = false;
    WaveGenerator::ShapeSettings startingSettings;
    Tables startingSet;
};
