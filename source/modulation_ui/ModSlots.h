#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "modulation/AutoMod.h"
#include "shared/MySharedData.h"

#include <vector>

class InternalPlugin;

/** What every modulation panel does to the modulators of its processor: fetching them by index,
    the type menu, retyping, resetting and removing, switching on and off, opening the automation
    view and the drawing of a slot's face. Message thread only. */
namespace ModSlots
{
/** A modulator whose type is not blank. */
bool isTyped (const AutoMod& m);
/** A modulator that produces output: enabled and typed. */
bool isActive (const AutoMod& m);

/** The modulator at index, fetched under the modulator lock; null beyond the end. */
AutoMod::Ptr fetch (InternalPlugin& processor, int index);
/** The index of m in the processor's modulators, -1 when it is not there. */
int indexOf (InternalPlugin& processor, const AutoMod* m);
/** A copy of the modulator list taken under a short lock: panels build their views from it after
    the lock is released, so the audio block never waits for an editor's construction. */
juce::ReferenceCountedArray<AutoMod> snapshot (InternalPlugin& processor);
/** Replaces every modulator whose type changed by one of its new type (the replacement keeps the
    index and so the depths); true when any was replaced. */
bool replaceRetyped (InternalPlugin& processor);

/** Adds a blank modulator; the index it got (the processor puts it before a trailing MIDI
    modulator), or the last index when none could be added. */
int addBlank (InternalPlugin& processor);
/** The actions of a row's paging and adding buttons: ">" and "<" move firstVisible by one while
    more selectors lie that way (slotsShown of slotsThere fit) and lay the row out again; "+" adds a
    blank modulator to the processor (nothing without one) and hands the index it got to added. */
void wirePageButtons (juce::Component& row, juce::Button& next, juce::Button& prev, juce::Button& add,
                      int& firstVisible, std::function<int()> slotsShown, std::function<int()> slotsThere,
                      InternalPlugin* processor, std::function<void (int)> added);

/** The modulator-type menu: LFO, ADSR, Step Seq, Curve, Meta, Env Follower. */
juce::PopupMenu buildTypeMenu();

/** The corner form of switching: an active modulator goes off, any other is switched on. */
void toggleFromCorner (AutoMod& m);
/** The corner form of clearing: a typed modulator becomes blank, a blank one is removed. */
void clearOrRemove (InternalPlugin& processor, int index);
/** Opens the frame's "Mods" panel focused on the modulator at index, from any component inside an
    editor frame; nothing without a frame. */
void openAutomation (juce::Component& from, int index);

/** The live value line path of values (oldest first) from index first on, negated, its vertical
    extent at least -1 to 1. */
juce::Path makeLiveLine (const juce::Array<float>& values, int first);

/** The slot face of the row and the toolbar: body, type label and (when liveLine) the live value
    line. blankIcon, when given, is drawn in the middle of a blank slot. Every typed modulator is
    labelled, the MIDI one too: a tab without a name tells the user nothing. The slot's small
    buttons stand in the top 20 px, clearLeft px from the left end and clearRight px from the right
    end: the label keeps clear of them (see faceLabelArea). */
void paintFace (juce::Graphics& g, int w, int h, AutoMod& m, bool highlighted, bool liveLine,
                juce::Drawable* blankIcon, int clearLeft, int clearRight);
/** Where a face of width w draws its type label in font: centred on the face, or centred between
    the buttons where that clears them, or (a squeezed slot) on a line of its own under them. */
juce::Rectangle<int> faceLabelArea (int w, const juce::String& label, const juce::Font& font, int clearLeft,
                                    int clearRight);

/** What a selector's face shows of m, as numbers for a view that repaints only on a change: its
    state, type and colour, whether it is highlighted, and (when liveLine) the values of its live
    line. */
void readFace (AutoMod& m, bool highlighted, bool liveLine, std::vector<float>& out);

/** A copy of icon n of the default style sheet stroked in colour at thickness with a transparent
    fill; a thickness of 0 keeps the icon's own stroke and fill. */
std::unique_ptr<juce::DrawablePath> iconImage (int n, juce::Colour colour, float thickness);

/** Gives a slot button its normal and on images and a transparent body. */
void setButtonImages (juce::DrawableButton& b, const juce::Drawable& normal, const juce::Drawable& on);
/** Fades a slot's small button out over 500 ms. */
void fadeOut (juce::Component& c);
/** Shows or hides a slot's small button at once at full opacity, cancelling a running fade. */
void showNow (juce::Component& c, bool shown);

/** Where a page of selectors starts and how far apart they stand. */
struct Page
{
    float x0, pitch;
};
/** Pages a row of count selectors of which perPage fit: "<" (placed at prevBounds, moving the row
    by prevAdvance) while the page is not the first, ">" (at nextBounds) while later selectors are
    hidden, "+" otherwise; each takes its share of the pitch. */
Page layOutPageButtons (int count, int perPage, int firstVisible, Page page, juce::Button& prev,
                        juce::Rectangle<int> prevBounds, float prevAdvance, juce::Button& next,
                        juce::Rectangle<int> nextBounds, juce::Button& add);
/** Shows the selectors of the page and gives every selector its place on the row. */
template <typename SelectorArray>
void placeSelectors (const SelectorArray& selectors, int firstVisible,
                     int perPage, Page page, int height)
{
    for (int i = 0; i < selectors.size(); ++i)
    {
        auto* s = selectors.getUnchecked (i);
        s->setVisible (i >= firstVisible && i < firstVisible + perPage);
        s->setBounds ((int) (page.x0 + (float) (i - firstVisible) * page.pitch), 0, juce::jmax (0, (int) (page.pitch - 1.0f)),
                      height);
    }
}

/** Keeps a row's focused selector on its page. Whenever the focus, the number of selectors or the
    number a page holds changed since the last look, the page moves as little as it takes to show
    the focused selector (and never past the last full page); a page the user turned by hand in
    between stays where it is. */
class FocusPager
{
public:
    void follow (int focused, int count, int perPage, int& firstVisible);

private:
    int lastFocused = -1, lastCount = -1, lastPerPage = -1;
};

/** Whether shift, control, alt or command is held now. */
bool modifierHeld();
} // namespace ModSlots

/** The callback of the modulator-type menu: any result but -1 becomes the modulator's type. */
void myMenuCallback (int result, juce::ReferenceCountedObjectPtr<AutoMod> mod);

/** Link mode for a slot view of the row or the toolbar: the view's "link" toggle makes its
    modulator the link target of its window's instance, and a press on any knob of that window then gives
    that knob's parameter a depth of that modulator. Another instance's window keeps its own link mode. */
class LinkableModView
{
public:
    LinkableModView();
    virtual ~LinkableModView() = default;

    /** The click action of the view's "link" toggle. */
    void linkClicked();
    /** The link click: a press anywhere on the desktop while this view's modulator is the target. */
    void handleLinkPress (const juce::MouseEvent& e);
    /** Gives the modulator's slot a depth on param: toggled 0 <-> 1 with a modifier held, else 1. */
    void linkFocusedModTo (MidiParam* param);
    bool isLinkTarget() const;

    virtual void updateButtonVisibility() = 0;

    juce::ReferenceCountedObjectPtr<AutoMod> mod;
    juce::SharedResourcePointer<MySharedData> shared;

protected:
    /** The processor of the panel the view is in; null outside one. */
    virtual InternalPlugin* getPanelProcessor() = 0;
    virtual juce::Button& getLinkButton() = 0;

    /** The link state of the instance whose window shows the view. */
    LinkState& link() const;

private:
    void linkTo (MidiParam* param, bool toggle);
};
