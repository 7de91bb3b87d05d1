/*
 * Keeps one map from shape settings to weak references of rendered sets, under a single mutex, so
 * that equal settings are not rendered twice at once. A caller that gets the claim from
 * `findOrClaim` must end it with `fulfil` or `release`; both clear the rendering flag under the
 * lock and then wake the waiters, which look the entry up again.
 */
#include "dsp/SharedWaveTables.h"

#include <chrono>

SharedWaveTables& SharedWaveTables::instance()
{
    // Never destroyed: renderer threads of generators that outlive static destruction may still ask.
    static auto* tables = new SharedWaveTables();
    return *tables;
}

SharedWaveTables::Tables SharedWaveTables::findOrClaim (const WaveGenerator::ShapeSettings& settings, bool& claimed,
                                                        const std::function<bool()>& shouldStop)
{
    claimed = false;
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        // Looked up afresh on each round: the lock is given up during the wait, and
        // `forgetExpired` may erase the entry meanwhile.
        auto& entry = entries[settings];
        if (auto alive = entry.tables.lock())
            return alive;
        if (! entry.rendering)
        {
            entry.rendering = true;
            claimed = true;
            return {};
        }
        if (shouldStop())
            return {};
        // Polled, so that a generator that is told to stop does not wait for another's render.
        changed.wait_for (guard, std::chrono::milliseconds (5));
    }
}

SharedWaveTables::Tables SharedWaveTables::find (const WaveGenerator::ShapeSettings& settings)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (settings);
    return found != entries.end() ? found->second.tables.lock() : Tables();
}

void SharedWaveTables::fulfil (const WaveGenerator::ShapeSettings& settings, const Tables& tables)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        forgetExpired();
        auto& entry = entries[settings];
        entry.tables = tables;
        entry.rendering = false;
        // Neither less than the other is how the map itself defines equal keys. This strong
        // reference is what keeps the starting set alive.
        if (hasStartingSettings && ! (settings < startingSettings) && ! (startingSettings < settings))
            startingSet = tables;
    }
    changed.notify_all();
}

void SharedWaveTables::release (const WaveGenerator::ShapeSettings& settings)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        auto found = entries.find (settings);
        // Searched with `find` so that a release does not create an entry.
        if (found != entries.end())
            found->second.rendering = false;
    }
    changed.notify_all();
}

void SharedWaveTables::setStartingSettings (const WaveGenerator::ShapeSettings& settings)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (! hasStartingSettings)
    {
        startingSettings = settings;
        hasStartingSettings = true;
    }
}

int SharedWaveTables::countAlive()
{
    const std::lock_guard<std::mutex> guard (lock);
    int alive = 0;
    for (auto& [settings, entry] : entries)
        alive += entry.tables.expired() ? 0 : 1;
    return alive;
}

void SharedWaveTables::forgetExpired()
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        // A claimed entry has no live set either; erasing it would lose the claim and let a second
        // generator render the same settings.
        if (! it->second.rendering && it->second.tables.expired())
            it = entries.erase (it);
        else
            ++it;
    }
}
