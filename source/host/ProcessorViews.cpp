/*
 * Keeps one process-wide function pointer, which setClearer replaces and clearViewsOf calls once
 * its thread check passes.
 */
#include "host/ProcessorViews.h"

#include <atomic>

namespace
{
std::atomic<ProcessorViews::Clearer> registeredClearer{nullptr};
} // namespace

void ProcessorViews::setClearer (Clearer clearer) noexcept
{
    registeredClearer.store (clearer);
}

bool ProcessorViews::clearViewsOf (juce::AudioPluginInstance* processor)
{
    // Without a message manager no view can exist.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return true;
    if (!mm->currentThreadHasLockedMessageManager())
        return false;

    // Loaded once, so the pointer tested is the pointer called even if another registration lands
    // between; with none registered the result is still true.
    if (auto clearer = registeredClearer.load())
        clearer (processor);
    return true;
}
