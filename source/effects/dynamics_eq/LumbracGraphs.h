#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/dynamics_eq/LevelHistoryGraph.h"
#include "effects/dynamics_eq/PointTrail.h"
#include "effects/dynamics_eq/Shaper.h"

/**
    The Lumbrac shaper's scrolling level history: input and output levels below, the gain the shaper applies in the
    strip at the top (boosts upward, 0 dB in the middle), over a glow that follows the output level. The editor lays
    the transfer curve over it along its level lines.
*/
class HistoryGraph : public LevelHistoryGraph
{
public:
    explicit HistoryGraph (LumbracAP* processor);
    ~HistoryGraph() override;

    float get_Y_for_GR (float g) const override;

    LumbracAP* shaper;

private:
    /** The shaper's "out" node measures the level of the glow while the graph shows it. */
    AudioNode::MeterReader reader;

protected:
    void drawTraces (juce::Graphics& g, const juce::Path& inShape, const juce::Path& inPath, const juce::Path& outShape,
                     const juce::Path& outPath, const juce::Path& gainPath) override;
    void paintBackground (juce::Graphics& g) override;
    void addBackgroundInputs (std::vector<float>& inputs) override;
    void paintGainScale (juce::Graphics& g) override;
    bool wantsFrame() const override;

private:
    /** The output level as the glow shows it, 0..1. */
    float glowLevel() const;

    float paintedGlow = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryGraph)
};

/**
    The Lumbrac shaper's transfer curve editor: the curve of the selected node bank (A or B) over a fading trail of
    detected against shaped levels, the morphed curve, and the nodes. A double-click on empty space adds a node, a
    press selects one, a drag moves it (or bends the segment under the press), Delete or Backspace removes it.
    The curve it draws is what the processor plays: every rebuild hands the selected bank's whole table over at once.

    Repaints only while points arrive, while their trail fades, or after something changed. Message thread only;
    node access takes the bank's lock.
*/
class CurveGraph : public SyncRepaintComponent, public juce::ChangeListener, public juce::KeyListener
{
public:
    explicit CurveGraph (LumbracAP* processor);
    ~CurveGraph() override;

    /** Rebuilds the selected bank's curve and table from its nodes. */
    void refreshCurve();
    void paintMorphPath (juce::Graphics& g);
    void paintInfo (juce::Graphics& g);
    float get_control_x (int node);
    float get_control_y (int node);
    void setSelectedBank (int bank);
    int getSelectedBank() const { return selectedBank; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Screen position of levels, and levels of a screen position. */
    float xForInput (float dB) const;
    float yForOutput (float dB) const;
    float inputForX (float x) const;
    float outputForY (float y) const;
    /** The node of the selected bank within 10 px of a point both ways (the first in bank order), or null. */
    LumbracAP::ControlNode* hitNode (juce::Point<float> p);

    static constexpr int trailFrames = 45;

    LumbracAP* processor;
    LumbracAP::ControlNode* selectedNode = nullptr;
    int selectedBank = -1;
    int mouseDownX = 0, mouseDownY = 0;
    PointTrail trail{0.995f, -0.1f};
    juce::Path curvePath, previousPath, morphPath;
    float lowestLevel = -60.0f;
    float power = 1.5f;

protected:
    bool hasFrameToShow() const override;

private:
    float q (float dB) const;
    bool isInSelectedBank (LumbracAP::ControlNode* node);
    void markChanged();

    int settleFrames = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveGraph)
};
