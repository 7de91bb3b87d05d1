#include "modulation/Curve.h"

#include <cmath>
#include <limits>

namespace
{
const juce::Identifier curveChildKey ("curve");
const juce::Identifier numPtsKey ("numPts");
const juce::Identifier xKey ("x");
const juce::Identifier yKey ("y");
const juce::Identifier curveXKey ("curve_x");
const juce::Identifier curveYKey ("curve_y");
const juce::Identifier activeKey ("active");
const juce::Identifier curveTypeKey ("curveType");

juce::Identifier pointId (int index)
{
    return juce::Identifier ("pt" + juce::String (index));
}

/** Sorting key of a node: a position that is not a number goes last, so the order stays a strict weak one. */
float sortKey (float x) noexcept
{
    return std::isnan (x) ? std::numeric_limits<float>::infinity() : x;
}

/** The segment found by a read at x: i starts it, j ends it; i < 0 means x lies outside the nodes. */
struct SegmentIndex
{
    int i = -1, j = -1;
};

/** Scans the nodes from the first, as the editor may leave them unsorted for a moment between refreshes. */
template <typename NodeAt>
SegmentIndex findSegment (int numNodes, const NodeAt& nodeAt, float x) noexcept
{
    SegmentIndex s;
    for (int k = 0; k < numNodes; ++k)
    {
        if (nodeAt (k).x <= x)
            s.i = k;
        else if (s.j < 0)
            s.j = k;
    }
    return s;
}

template <typename NodeAt>
float valueOfNodes (int numNodes, const NodeAt& nodeAt, float x) noexcept
{
    if (numNodes <= 0)
        return 0.0f;

    const auto& first = nodeAt (0);
    if (!(x > first.x)) // at or before the first node, and a position that is not a number
        return first.y;

    const auto& last = nodeAt (numNodes - 1);
    if (x >= last.x)
        return last.y;

    const auto seg = findSegment (numNodes, nodeAt, x);
    if (seg.i < 0 || seg.j < 0)
        return first.y;

    const auto& a = nodeAt (seg.i);
    const auto& b = nodeAt (seg.j);
    auto t = (x - a.x) / (b.x - a.x);
    const auto dy = b.y - a.y;

    switch (a.curveType)
    {
        case 0:
            return a.y + t * dy;
        case 1:
        {
            t = juce::jlimit (0.0f, 1.0f, t);
            const auto c = a.curve_y;
            const auto u = 2.0f * c * (t - t * t) + t * t;
            return a.y + u * dy;
        }
        default:
            return 1.0f;
    }
}

template <typename NodeAt>
float derivativeOfNodes (int numNodes, const NodeAt& nodeAt, float x) noexcept
{
    if (numNodes <= 0)
        return 0.0f;
    if (!(x > nodeAt (0).x) || x >= nodeAt (numNodes - 1).x)
        return 0.0f;

    const auto seg = findSegment (numNodes, nodeAt, x);
    if (seg.i < 0 || seg.j < 0)
        return 0.0f;

    const auto& a = nodeAt (seg.i);
    const auto& b = nodeAt (seg.j);
    const auto direction = b.y >= a.y ? 1.0f : -1.0f;

    switch (a.curveType)
    {
        case 0: // the normalised shape of a straight segment is u = t
            return direction;
        case 1:
        {
            const auto t = juce::jlimit (0.0f, 1.0f, (x - a.x) / (b.x - a.x));
            const auto c = a.curve_y;
            return direction * (2.0f * c - 4.0f * c * t + 2.0f * t);
        }
        default:
            return 1.0f;
    }
}

float finiteOr (const juce::var& v, float current)
{
    const auto d = static_cast<double> (v);
    return std::isfinite (d) ? static_cast<float> (d) : current;
}

/** A stored whole number, clamped before conversion (an out-of-range double must not reach an int cast). */
int storedInt (const juce::var& v, int current, int low, int high)
{
    const auto d = v.isVoid() ? (double) current : static_cast<double> (v);
    if (std::isnan (d))
        return juce::jlimit (low, high, current);
    return static_cast<int> (juce::jlimit ((double) low, (double) high, d));
}
} // namespace

int Curve::ControlPtSorter::compareElements (const ControlNode* a, const ControlNode* b) noexcept
{
    const auto ka = sortKey (a->x), kb = sortKey (b->x);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

Curve::Curve()
{
    auto* start = nodes.add (new ControlNode());
    start->x = 0.0f;
    start->y = 0.0f;
    auto* end = nodes.add (new ControlNode());
    end->x = 1.0f;
    end->y = 1.0f;
    // The nodes are in order; the display path waits for a view (makeDisplayPathIfNeeded), and nobody can be
    // listening for an announcement yet.
    const juce::ScopedLock sl (getLock());
    publishNodes();
}

Curve::~Curve()
{
    const juce::ScopedLock sl (getLock());
    retired.clear();
    delete published.exchange (nullptr);
}

float Curve::readLive (float x) const noexcept
{
    // Raw access: the array's own accessors take its lock for every element, which the caller already holds.
    auto* const* raw = nodes.begin();
    return valueOfNodes (
        nodes.size(), [raw] (int k) -> const ControlNode& { return *raw[k]; }, x);
}

template <typename Evaluate>
auto Curve::readWithoutWaiting (Evaluate&& evaluate)
{
    const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (getLock());
    if (tryLock.isLocked())
    {
        auto* const* raw = nodes.begin();
        return evaluate (nodes.size(), [raw] (int k) -> const ControlNode& { return *raw[k]; });
    }

    // Someone (the editor, a load) holds the lock: read the node set that was last published instead of waiting.
    struct ReaderScope
    {
        explicit ReaderScope (std::atomic<int>& c)
            : count (c)
        {
            count.fetch_add (1);
        }
        ~ReaderScope() { count.fetch_sub (1); }
        std::atomic<int>& count;
    } reader (activeReaders);

    static const NodeSet empty;
    const auto* set = published.load();
    if (set == nullptr)
        set = &empty;
    return evaluate (static_cast<int> (set->size()), [set] (int k) -> const NodeValues& { return (*set)[(size_t) k]; });
}

float Curve::getValueAt (float x, bool mark)
{
    if (mark)
        playMarker.store (x, std::memory_order_relaxed);

    return readWithoutWaiting ([x] (int n, const auto& nodeAt) { return valueOfNodes (n, nodeAt, x); });
}

void Curve::getValuesAt (float* positionsToValues, int num, bool mark)
{
    if (num <= 0)
        return;
    if (mark)
        playMarker.store (positionsToValues[num - 1], std::memory_order_relaxed);

    readWithoutWaiting (
        [positionsToValues, num] (int n, const auto& nodeAt)
        {
            for (int i = 0; i < num; ++i)
                positionsToValues[i] = valueOfNodes (n, nodeAt, positionsToValues[i]);
        });
}

float Curve::getDerivativeAt (float x)
{
    return readWithoutWaiting ([x] (int n, const auto& nodeAt) { return derivativeOfNodes (n, nodeAt, x); });
}

void Curve::publishNodes()
{
    // Called with the lock held. A reader that found the lock taken may still be reading an older set: sets are
    // retired and only freed once no such reader is active (a reader announces itself before it loads the pointer).
    auto fresh = std::make_unique<NodeSet>();
    fresh->reserve ((size_t) nodes.size());
    for (const auto* n : nodes)
        fresh->push_back ({n->x, n->y, n->curve_y, n->curveType});

    if (auto* old = published.exchange (fresh.release()))
        retired.emplace_back (old);

    // Process-wide, so that a state read through another curve never finds its number again.
    static std::atomic<uint32_t> publications{0};
    generation.store (++publications, std::memory_order_release);

    if (activeReaders.load() == 0)
        retired.clear();
}

void Curve::refreshCurve (float from, float to)
{
    const juce::ScopedLock sl (getLock());

    if (nodes.isEmpty())
    {
        buildDisplayPath (from, to);
        publishNodes(); // an empty curve reads 0
        return;
    }

    ControlPtSorter sorter;
    nodes.sort (sorter, false);
    publishNodes();
    buildDisplayPath (from, to);

    sendChangeMessage();
}

void Curve::makeDisplayPathIfNeeded()
{
    const juce::ScopedLock sl (getLock());
    if (! displayPathMade)
        buildDisplayPath (0.0f, 1.0f);
}

void Curve::buildDisplayPath (float from, float to)
{
    displayPathMade = true;
    displayPath.clear();
    displayPath.startNewSubPath (from, 0.0f);
    displayPath.startNewSubPath (from, 1.0f);
    if (nodes.isEmpty())
        return;

    displayPath.startNewSubPath (from, 1.0f - readLive (from));
    for (int k = 1; k < displayResolution; ++k)
    {
        const auto xk = from + ((float) k / (float) displayResolution) * (to - from);
        displayPath.lineTo (xk, 1.0f - readLive (xk));
    }
}

void Curve::resetTo (float value)
{
    const juce::ScopedLock sl (getLock());

    if (nodes.isEmpty())
        nodes.add (new ControlNode());
    while (nodes.size() > 1)
        nodes.removeLast();

    nodes.getUnchecked (0)->x = 0.0f;
    nodes.getUnchecked (0)->y = value;
    refreshCurve (0.0f, 1.0f);
}

void Curve::rescale (float newScale)
{
    // A scale of 0 (or not a number) would collapse every node for good and divide by zero on the next call.
    if (newScale == xScale || !(newScale > 0.0f) || !std::isfinite (newScale))
        return;

    const juce::ScopedLock sl (getLock());
    for (auto* n : nodes)
        n->x = n->x * newScale / xScale;
    xScale = newScale;
    publishNodes();
}

void Curve::loadScene (juce::ValueTree tree)
{
    const juce::ScopedLock sl (getLock());

    // A stored count of 0 or less would leave nothing to read, and a huge one would only exhaust memory.
    const auto count = storedInt (tree.getProperty (numPtsKey), nodes.size(), 1, maxStoredNodes);

    while (nodes.size() < count)
        nodes.add (new ControlNode());
    while (nodes.size() > count)
        nodes.removeLast();

    for (int i = 0; i < count; ++i)
    {
        auto child = tree.getOrCreateChildWithName (pointId (i), nullptr);
        auto& n = *nodes.getUnchecked (i);
        n.x = finiteOr (child.getProperty (xKey, n.x), n.x);
        n.y = finiteOr (child.getProperty (yKey, n.y), n.y);
        n.curve_x = finiteOr (child.getProperty (curveXKey, n.curve_x), n.curve_x);
        n.curve_y = finiteOr (child.getProperty (curveYKey, n.curve_y), n.curve_y);
        n.active = static_cast<bool> (child.getProperty (activeKey, n.active));
        n.curveType = storedInt (child.getProperty (curveTypeKey), n.curveType, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max());
    }

    refreshCurve (0.0f, 1.0f);
}

void Curve::saveScene (juce::ValueTree tree)
{
    std::vector<ControlNode> copy;
    {
        const juce::ScopedLock sl (getLock());
        copy.reserve ((size_t) nodes.size());
        for (const auto* n : nodes)
            copy.push_back (*n);
    }

    tree.removeAllChildren (nullptr);
    tree.setProperty (numPtsKey, (int) copy.size(), nullptr);
    for (size_t i = 0; i < copy.size(); ++i)
    {
        const auto& n = copy[i];
        juce::ValueTree child (pointId ((int) i));
        child.setProperty (xKey, (double) n.x, nullptr);
        child.setProperty (yKey, (double) n.y, nullptr);
        child.setProperty (curveXKey, (double) n.curve_x, nullptr);
        child.setProperty (curveYKey, (double) n.curve_y, nullptr);
        child.setProperty (activeKey, n.active, nullptr);
        child.setProperty (curveTypeKey, n.curveType, nullptr);
        tree.appendChild (child, nullptr);
    }
}

void Curve::saveAsChildOf (juce::ValueTree modulatorTree)
{
    for (int i = modulatorTree.getNumChildren(); --i >= 0;)
        if (modulatorTree.getChild (i).hasType (curveChildKey))
            modulatorTree.removeChild (i, nullptr);

    juce::ValueTree curveTree (curveChildKey);
    saveScene (curveTree);
    modulatorTree.appendChild (curveTree, nullptr);
}

void Curve::loadFromChildOf (const juce::ValueTree& modulatorTree)
{
    const auto curveTree = modulatorTree.getChildWithName (curveChildKey);
    if (curveTree.isValid())
        loadScene (curveTree);
}
