#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>
#include <vector>

/**
    A breakpoint curve: control nodes in the unit square joined by straight or bent segments, read by position.

    The curve modulator reads it by elapsed time, the MIDI modulator by the value of a MIDI source, and the curve
    editor edits `nodes` in place under the curve's lock and then calls refreshCurve().

    Reads never wait: getValueAt() uses the live node list when it can take the lock at once, and otherwise the
    node set published by the last refresh, load, reset or rescale, so an editor that holds the lock while it paints
    never stalls the audio thread.
*/
class Curve : public juce::ChangeBroadcaster
{
public:
    class ControlNode
    {
    public:
        bool active = false;
        float x = 0.5f;
        float y = 0.5f;
        float curve_x = 0.5f;
        float curve_y = 0.5f;
        int curveType = 1;
    };

    /** Orders nodes by ascending x (an unstable sort: nodes with equal x may change places). */
    struct ControlPtSorter
    {
        static int compareElements (const ControlNode* a, const ControlNode* b) noexcept;
    };

    /** Number of points of the display path built by refreshCurve(). */
    static constexpr int displayResolution = 500;

    /** Upper bound on the node count a stored scene can ask for. */
    static constexpr int maxStoredNodes = 4096;

    Curve();
    ~Curve() override;

    /** The value at position x; with mark set, playMarker becomes x first. Any thread, never blocks. */
    float getValueAt (float x, bool mark = false);

    /** Reads a block: replaces each of the num positions by the curve's value there, taking the node set once.
        With mark set, playMarker becomes the last position. Any thread, never blocks. */
    void getValuesAt (float* positionsToValues, int num, bool mark);

    /** Moves on whenever a node set is published (refresh, load, reset, rescale), and never gives a number another
        curve of the process gave: a reader that keeps a value it read may keep it while this stays (any thread). */
    uint32_t getGeneration() const noexcept { return generation.load (std::memory_order_acquire); }

    /** Slope of the normalised segment shape at x, signed by the segment's direction. */
    float getDerivativeAt (float x);

    /** Sorts the nodes, rebuilds displayPath over [from, to], publishes the nodes to readers and announces it. */
    void refreshCurve (float from, float to);

    /** Builds displayPath over [0, 1] if nothing has built it since the curve was made: a new curve leaves its
        path to the first view that shows it, since most curves (every MIDI modulator's) are never shown. Views
        call it before they read the path. Not from the audio thread. */
    void makeDisplayPathIfNeeded();

    /** Makes the curve a single node at (0, value). */
    void resetTo (float value);

    /** Multiplies every node's x by newScale / xScale and stores newScale. */
    void rescale (float newScale);

    void loadScene (juce::ValueTree tree);
    void saveScene (juce::ValueTree tree);

    /** Saves into the child "curve" of a modulator's tree, replacing any earlier one (a stale child left beside
        the new one would be the one read back). */
    void saveAsChildOf (juce::ValueTree modulatorTree);

    /** Loads from the child "curve" of a modulator's tree; without one the curve stays as it is. */
    void loadFromChildOf (const juce::ValueTree& modulatorTree);

    /** The curve's lock: hold it while touching `nodes` or reading `displayPath`. */
    const juce::CriticalSection& getLock() const noexcept { return nodes.getLock(); }

    juce::OwnedArray<ControlNode, juce::CriticalSection> nodes;
    juce::Path displayPath;
    std::atomic<float> playMarker{0.0f};
    float xScale = 1.0f;

private:
    struct NodeValues
    {
        float x, y, curve_y;
        int curveType;
    };
    using NodeSet = std::vector<NodeValues>;

    float readLive (float x) const noexcept;
    template <typename Evaluate>
    auto readWithoutWaiting (Evaluate&& evaluate);
    void publishNodes();

    std::atomic<NodeSet*> published{nullptr};
    std::atomic<uint32_t> generation{0};
    std::atomic<int> activeReaders{0};
    std::vector<std::unique_ptr<NodeSet>> retired; // guarded by the curve's lock
    /** Set once displayPath was built (guarded by the curve's lock). */
    bool displayPathMade = false;

    /** Builds displayPath from the sorted nodes over [from, to] (lock held). */
    void buildDisplayPath (float from, float to);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Curve)
};
