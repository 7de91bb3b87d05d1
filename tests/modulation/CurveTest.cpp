/*
 * Checks a curve made of nodes: its reads, segment shapes, slopes, display path, scaling, scene
 * storage and use from two threads. Code that edits nodes holds the curve's lock and then
 * refreshes, which sorts the nodes and publishes them. A read that gets the lock sees the live
 * nodes, even unrefreshed edits, while one that can't get it uses the published set. Several tests
 * rely on this by changing a node in place and reading straight away.
 */
#include "modulation/Curve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// Replaces every node and refreshes within one hold of the lock, so no other thread can take the
// lock while the list is empty or half filled. Fields other than x and y keep the defaults of a
// new node.
void setNodes (Curve& curve, std::initializer_list<std::pair<float, float>> points)
{
    const juce::ScopedLock sl (curve.getLock());
    curve.nodes.clear();
    for (auto [x, y] : points)
    {
        auto* n = curve.nodes.add (new Curve::ControlNode());
        n->x = x;
        n->y = y;
    }
    curve.refreshCurve (0.0f, 1.0f);
}
} // namespace

TEST (Curve, FreshCurveReadsThePositionAndHoldsItsEnds)
{
    Curve curve;
    ASSERT_EQ (curve.nodes.size(), 2);
    EXPECT_FLOAT_EQ (curve.getValueAt (-1.0f), 0.0f);
    EXPECT_FLOAT_EQ (curve.getValueAt (0.25f), 0.25f);
    EXPECT_FLOAT_EQ (curve.getValueAt (0.7f), 0.7f);
    EXPECT_FLOAT_EQ (curve.getValueAt (2.0f), 1.0f);
    // NaN compares false with any node position, so it has a defined result of its own: 0.
    EXPECT_FLOAT_EQ (curve.getValueAt (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// A new curve leaves its display path to the first view that shows it; the view then draws what a refresh
// would have drawn, and a curve that was refreshed (or loaded) keeps its path as it is.
TEST (Curve, AViewOfANewCurveDrawsWhatARefreshDraws)
{
    Curve shown;
    shown.makeDisplayPathIfNeeded();
    Curve refreshed;
    refreshed.refreshCurve (0.0f, 1.0f);
    ASSERT_FALSE (shown.displayPath.isEmpty());
    EXPECT_EQ (shown.displayPath.getBounds(), refreshed.displayPath.getBounds());
    // Equal bounds could still hide a different outline; the string compares the path point by
    // point.
    EXPECT_EQ (shown.displayPath.toString(), refreshed.displayPath.toString());

    setNodes (refreshed, {{0.0f, 1.0f}, {1.0f, 0.0f}});
    refreshed.refreshCurve (0.0f, 0.5f);
    const auto before = refreshed.displayPath.toString();
    refreshed.makeDisplayPathIfNeeded();
    EXPECT_EQ (refreshed.displayPath.toString(), before);
}

TEST (Curve, SegmentShapes)
{
    struct Case
    {
        int curveType;
        float curveY;
        float atMidpoint;
    };
    // From 0.2 up to 0.6 over x 0..1: straight, bent with slow and fast start, and an unknown type.
    for (auto c : {Case{0, 0.0f, 0.4f}, Case{1, 0.5f, 0.4f}, Case{1, 0.0f, 0.3f}, Case{1, 1.0f, 0.5f},
                   Case{2, 0.5f, 1.0f}, Case{-7, 0.5f, 1.0f}})
    {
        Curve curve;
        setNodes (curve, {{0.0f, 0.2f}, {1.0f, 0.6f}});
        // Set after the refresh and not refreshed again: the lock is free, so the read takes the
        // nodes as they are now.
        curve.nodes[0]->curveType = c.curveType;
        curve.nodes[0]->curve_y = c.curveY;
        EXPECT_NEAR (curve.getValueAt (0.5f), c.atMidpoint, 1.0e-6f) << "type " << c.curveType << " c " << c.curveY;
    }
}

TEST (Curve, InnerNodesJumpsAndSingleNodes)
{
    Curve curve;
    setNodes (curve, {{0.0f, 0.0f}, {0.5f, 0.8f}, {0.5f, 0.2f}, {1.0f, 0.2f}});
    // x 0.25 is halfway to the node at 0.5, so it reads half that node's height. The heights are
    // taken from the sorted list because two nodes share x 0.5, and the test leaves open which of
    // them comes first.
    EXPECT_FLOAT_EQ (curve.getValueAt (0.25f), 0.5f * curve.nodes[1]->y);
    // A read at exactly a jump takes the segment that starts at the later node in list order.
    const auto later = curve.nodes[2]->y;
    EXPECT_FLOAT_EQ (curve.getValueAt (0.5f), later);

    // A reset leaves one node at x 0, and its height is read at positions before, at and after it.
    curve.resetTo (0.3f);
    ASSERT_EQ (curve.nodes.size(), 1);
    EXPECT_FLOAT_EQ (curve.nodes[0]->x, 0.0f);
    for (auto x : {-1.0f, 0.0f, 0.4f, 5.0f})
        EXPECT_FLOAT_EQ (curve.getValueAt (x), 0.3f);
}

TEST (Curve, ReadsMarkThePlayPositionOnlyWhenAsked)
{
    Curve curve;
    curve.getValueAt (0.4f, true);
    EXPECT_FLOAT_EQ (curve.playMarker.load(), 0.4f);
    // Neither a read that passes false nor a refresh may move the marker from 0.4.
    curve.getValueAt (0.9f, false);
    curve.refreshCurve (0.0f, 1.0f);
    EXPECT_FLOAT_EQ (curve.playMarker.load(), 0.4f);
}

TEST (Curve, DerivativeIsSignedByDirection)
{
    Curve curve;
    setNodes (curve, {{0.0f, 1.0f}, {1.0f, 0.0f}});
    curve.nodes[0]->curve_y = 0.0f; // u = t^2, du/dt = 2t
    // At t = 0.25, du/dt is 0.5; the segment falls by 1 over a width of 1, so the slope is -0.5.
    EXPECT_FLOAT_EQ (curve.getDerivativeAt (0.25f), -0.5f);
    EXPECT_FLOAT_EQ (curve.getDerivativeAt (-0.1f), 0.0f);
    // A position exactly on the last node already counts as past the end, where the curve is flat.
    EXPECT_FLOAT_EQ (curve.getDerivativeAt (1.0f), 0.0f);
    curve.nodes[0]->curveType = 0;
    EXPECT_FLOAT_EQ (curve.getDerivativeAt (0.25f), -1.0f);
}

TEST (Curve, RefreshSortsAndBuildsTheDisplayPath)
{
    Curve curve;
    {
        const juce::ScopedLock sl (curve.getLock());
        // The node is appended behind the one at x 1, so the list is out of order until the
        // refresh moves it to index 1.
        auto* n = curve.nodes.add (new Curve::ControlNode());
        n->x = 0.25f;
        n->y = 0.9f;
    }
    curve.refreshCurve (0.0f, 1.0f);
    ASSERT_EQ (curve.nodes.size(), 3);
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 0.25f);

    const auto bounds = curve.displayPath.getBounds();
    EXPECT_FLOAT_EQ (bounds.getY(), 0.0f);
    EXPECT_FLOAT_EQ (bounds.getBottom(), 1.0f);
    // The path's right edge stops at 0.998, slightly short of the last node's x of 1.
    EXPECT_NEAR (bounds.getRight(), 0.998f, 1.0e-5f);

    // An empty curve keeps a path spanning the display height, announces nothing and reads 0.
    {
        const juce::ScopedLock sl (curve.getLock());
        curve.nodes.clear();
    }
    curve.refreshCurve (0.0f, 1.0f);
    EXPECT_FLOAT_EQ (curve.displayPath.getBounds().getHeight(), 1.0f);
    EXPECT_FLOAT_EQ (curve.getValueAt (0.5f), 0.0f);
}

TEST (Curve, ChangesAreAnnouncedOnTheMessageThread)
{
    struct Counter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } counter;

    Curve curve;
    curve.addChangeListener (&counter);
    curve.resetTo (0.5f);
    // The announcement is delivered through the message loop, so the count stays 0 until the loop
    // runs.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (counter.count, 1);
    curve.removeChangeListener (&counter);
}

TEST (Curve, RescaleMovesNodesOnceAndRefusesZero)
{
    Curve curve;
    // The argument is the new scale itself, not a factor on the present one. The end node moves
    // from 1 to 2, so x 1 now reads 0.5, and asking for 2 again moves nothing.
    curve.rescale (2.0f);
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 2.0f);
    EXPECT_FLOAT_EQ (curve.getValueAt (1.0f), 0.5f);
    curve.rescale (2.0f);
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 2.0f);
    curve.rescale (0.0f);
    EXPECT_FLOAT_EQ (curve.xScale, 2.0f);
    // Going from 2 back to 1 halves the positions, which puts the end node at 1 again.
    curve.rescale (1.0f);
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 1.0f);
}

TEST (Curve, SceneRoundTripWritesSortedNodes)
{
    Curve source;
    setNodes (source, {{0.0f, 0.1f}, {0.6f, 0.7f}, {1.0f, 0.3f}});
    source.nodes[1]->curveType = 0;
    source.nodes[1]->curve_x = 0.3f;
    source.nodes[1]->active = true;

    juce::ValueTree tree ("curve");
    // The child count of 3 below shows that saving drops children it did not write.
    tree.appendChild (juce::ValueTree ("stale"), nullptr);
    source.saveScene (tree);
    EXPECT_EQ ((int) tree.getProperty ("numPts"), 3);
    EXPECT_EQ (tree.getNumChildren(), 3);
    EXPECT_DOUBLE_EQ ((double) tree.getChildWithName ("pt1").getProperty ("x"), (double) 0.6f);

    // Stored out of order: loading sorts, so a second save lists them by x.
    auto pt0 = tree.getChildWithName ("pt0");
    // The stored order of x becomes 0.8, 0.6, 1.0, which sorts to 0.6, 0.8, 1.0.
    pt0.setProperty ("x", 0.8, nullptr);

    Curve loaded;
    loaded.loadScene (tree);
    ASSERT_EQ (loaded.nodes.size(), 3);
    juce::ValueTree again ("curve");
    loaded.saveScene (again);
    float lastX = -1.0f;
    for (int i = 0; i < 3; ++i)
    {
        const auto x = (float) (double) again.getChildWithName ("pt" + juce::String (i)).getProperty ("x");
        EXPECT_GT (x, lastX);
        lastX = x;
    }
    // After sorting, the first node is the former pt1, so its active flag and curveType 0 must
    // have moved along with it.
    EXPECT_TRUE ((bool) again.getChildWithName ("pt0").getProperty ("active"));
    EXPECT_EQ ((int) again.getChildWithName ("pt0").getProperty ("curveType"), 0);
    // The former pt0 now sits at 0.8 and still has its height of 0.1.
    EXPECT_FLOAT_EQ (loaded.getValueAt (0.8f), 0.1f);
}

TEST (Curve, LoadingMissingKeysKeepsWhatIsThere)
{
    Curve curve;
    juce::ValueTree grow ("curve");
    grow.setProperty ("numPts", 3, nullptr);
    curve.loadScene (grow);
    ASSERT_EQ (curve.nodes.size(), 3);
    // The appended node had the new-node defaults before the (missing) properties were read; sorted into the middle.
    EXPECT_FLOAT_EQ (curve.nodes[1]->x, 0.5f);
    EXPECT_FLOAT_EQ (curve.nodes[1]->y, 0.5f);
    // Loading adds the missing child to the tree it is given, so a caller's tree can come back
    // changed.
    EXPECT_TRUE (grow.getChildWithName ("pt2").isValid());

    juce::ValueTree noCount ("curve");
    // Without numPts the node count stays as it is.
    curve.loadScene (noCount);
    EXPECT_EQ (curve.nodes.size(), 3);
}

TEST (Curve, HostileScenesLeaveAReadableCurve)
{
    struct Case
    {
        juce::var numPts;
        int expectedNodes;
    };
    // 0, -5 and a word leave a single node, 1.0e12 is cut to the limit, and NaN keeps the two
    // nodes of a fresh curve.
    for (const auto& c : {Case{0, 1}, Case{-5, 1}, Case{1.0e12, Curve::maxStoredNodes}, Case{"many", 1},
                          Case{std::numeric_limits<double>::quiet_NaN(), 2}})
    {
        Curve curve;
        juce::ValueTree tree ("curve");
        tree.setProperty ("numPts", c.numPts, nullptr);
        juce::ValueTree pt ("pt0");
        pt.setProperty ("x", std::numeric_limits<double>::quiet_NaN(), nullptr);
        pt.setProperty ("y", 0.75, nullptr);
        // This doesn't fit an int, and a plain conversion of it would be undefined behaviour in
        // C++.
        pt.setProperty ("curveType", 1.0e30, nullptr);
        tree.appendChild (pt, nullptr);
        curve.loadScene (tree);
        EXPECT_EQ (curve.nodes.size(), c.expectedNodes) << c.numPts.toString();
        EXPECT_TRUE (std::isfinite (curve.getValueAt (0.5f)));
        EXPECT_TRUE (std::isfinite (curve.nodes[0]->x));
    }
}

TEST (Curve, ReadsDoNotWaitForAnEditorHoldingTheLock)
{
    Curve curve;
    curve.resetTo (0.25f);

    std::atomic<bool> locked{false}, release{false};
    // The lock has to be held by another thread: a juce::CriticalSection lets its owner in again,
    // so locking here would not keep this thread out.
    std::thread editor (
        [&]
        {
            const juce::ScopedLock sl (curve.getLock());
            curve.nodes[0]->y = 0.9f; // an edit in progress, not yet published by a refresh
            locked = true;
            while (!release)
                std::this_thread::yield();
        });
    while (!locked)
        std::this_thread::yield();

    // This thread cannot take the lock: it reads the last published set and returns at once.
    EXPECT_FLOAT_EQ (curve.getValueAt (0.5f, true), 0.25f);
    EXPECT_FLOAT_EQ (curve.playMarker.load(), 0.5f);
    float block[] = {0.1f, 0.7f};
    // The array goes in as positions and comes back as values; the marker ends at the last
    // position, 0.7.
    curve.getValuesAt (block, 2, true);
    EXPECT_FLOAT_EQ (block[0], 0.25f);
    EXPECT_FLOAT_EQ (block[1], 0.25f);
    EXPECT_FLOAT_EQ (curve.playMarker.load(), 0.7f);
    release = true;
    editor.join();

    // The lock is free again, so the read sees the edited node although no refresh has published
    // it.
    EXPECT_FLOAT_EQ (curve.getValueAt (0.5f), 0.9f);
}

TEST (Curve, ConcurrentReadsAndRefreshesStayConsistent)
{
    Curve curve;
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::thread reader (
        [&]
        {
            while (!stop)
            {
                const auto v = curve.getValueAt (0.5f);
                // Written as a negated range test so that NaN, which fails both comparisons,
                // counts as bad.
                if (!(v >= 0.0f && v <= 1.0f))
                    ++badReads;
            }
        });
    for (int i = 0; i < 300; ++i)
    {
        // The edit and its refresh share one hold of the lock. Node 0 runs from 0.0 to 0.9 and the
        // last node stays at 1, so any consistent read lies within 0 to 1.
        const juce::ScopedLock sl (curve.getLock());
        curve.nodes.getUnchecked (0)->y = (float) (i % 10) / 10.0f;
        curve.refreshCurve (0.0f, 1.0f);
    }
    stop = true;
    reader.join();
    EXPECT_EQ (badReads.load(), 0);
}
