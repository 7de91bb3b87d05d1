#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "modulation/AutoMod.h"
#include "modulation_ui/AutoModLayout.h"
#include "modulation_ui/BlankModUI.h"
#include "ui/VM_Combobox.h"
#include "ui/VM_Slider.h"

namespace quintara::test
{
/** A text that a window shows cut: its component, the text, and the room it needs and has. */
struct CutText
{
    juce::String where, text;
    float needed = 0.0f, room = 0.0f;
};

inline std::ostream& operator<< (std::ostream& out, const CutText& t)
{
    return out << t.where << " \"" << t.text << "\" needs " << t.needed << " px, has " << t.room;
}

/** A text drawn over another text or a control: where each is and the part they share. */
struct Overlap
{
    juce::String where, text, over;
    juce::Rectangle<int> common;
};

inline std::ostream& operator<< (std::ostream& out, const Overlap& o)
{
    return out << o.where << " \"" << o.text << "\" lies over " << o.over << " (" << o.common.getWidth() << " x "
               << o.common.getHeight() << " px at " << o.common.getX() << ", " << o.common.getY() << ")";
}

namespace textfit
{
    /** Where a component sits, by the names (or class) of it and its parents. */
    inline juce::String pathOf (const juce::Component& c, const juce::Component& root)
    {
        juce::StringArray names;
        for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
            names.insert (0, p->getName().isNotEmpty() ? p->getName() : juce::String (typeid (*p).name()));
        return names.joinIntoString ("/");
    }

    /** The part of a component that is not hidden by its parents' edges, in its own coordinates. */
    inline juce::Rectangle<int> visiblePart (const juce::Component& c, const juce::Component& root)
    {
        auto area = c.getLocalBounds();
        for (auto* p = &c; p != &root && p->getParentComponent() != nullptr; p = p->getParentComponent())
        {
            auto* parent = p->getParentComponent();
            area = area.getIntersection (c.getLocalArea (parent, parent->getLocalBounds()));
        }
        return area;
    }

    /** Whether a sibling in front of the component, or of one of its parents below root, covers
        all of it that its parent shows: an editor's compact view lays one view over the rest,
        which the user then neither sees nor reaches. */
    inline bool coveredInFront (const juce::Component& c, const juce::Component& root)
    {
        for (auto* p = &c; p != &root && p->getParentComponent() != nullptr; p = p->getParentComponent())
        {
            auto* parent = p->getParentComponent();
            const auto shown = parent->getLocalBounds().getIntersection (p->getBounds());
            for (int i = parent->getIndexOfChildComponent (p) + 1; i < parent->getNumChildComponents(); ++i)
            {
                // An overlay that lets the mouse through to what lies under it covers nothing.
                auto* sibling = parent->getChildComponent (i);
                bool takesClicks = false, childrenTakeClicks = false;
                sibling->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
                if (sibling->isVisible() && takesClicks && sibling->getBounds().contains (shown))
                    return true;
            }
        }
        return false;
    }

    /** Adds a cut text when one line of text in font does not fit w x h (squeezed to minScale
        across, as fitted text is drawn). */
    inline void checkLine (std::vector<CutText>& cut, const juce::String& where, const juce::String& text,
                           const juce::Font& font, float w, float h, float minScale = 1.0f)
    {
        if (text.trim().isEmpty())
            return;
        const auto width = font.getStringWidthFloat (text) * minScale;
        if (width > w + 0.5f)
            cut.push_back ({where, text, width, w});
        else if (font.getHeight() > h + 0.5f)
            cut.push_back ({where + " (height)", text, font.getHeight(), h});
    }

    inline void checkKnobCaption (std::vector<CutText>& cut, const juce::String& where, NameAndValueLabel& label,
                                  const juce::Rectangle<int>& visible)
    {
        auto* slider = label.slider;
        const auto text = label.getText();
        if (slider == nullptr || text.isEmpty())
            return;
        const int sw = slider->getWidth(), sh = slider->getHeight();
        const auto ratio = sh > 0 ? (float) sw / (float) sh : 1.0f;
        if (slider->forceRotary || (ratio > 0.5f && ratio < 2.0f))
        {
            if (sw >= 26 && sh >= 26)
            {
                // A knob's caption: one line under the knob, in a 12 px font from the label's top.
                checkLine (cut, where, text, juce::Font (12.0f), (float) visible.getWidth(),
                           (float) (visible.getBottom() - juce::jmax (0, visible.getY())));
                // ... and clear of the knob: the knob's ring (in the square 4 px down, of side the
                // smaller of the width less 8 and the height less 13) is open at the bottom from
                // 45 degrees either side, where the caption may start; its glyphs begin 2 px
                // below the label's top, and the ring is about 2 px thick.
                const float side = (float) juce::jmin (sw - 8, sh - 13);
                const float ringEnds = 4.0f + 0.5f * side * (1.0f + juce::MathConstants<float>::sqrt2 / 2.0f) + 2.0f;
                const float glyphTop = (float) label.getY() + 2.0f;
                if (glyphTop < ringEnds - 0.5f)
                    cut.push_back ({where + " (on the knob)", text, ringEnds, glyphTop});
            }
            else
            {
                // A small knob shrinks its caption down to 7 px before it gives up.
                checkLine (cut, where, label.caption, juce::Font (7.0f), (float) visible.getWidth(), 1000.0f);
            }
            return;
        }
        if (ratio >= 2.0f)
            checkLine (cut, where, text, label.getFont(), (float) visible.getWidth() - 6.0f,
                       (float) visible.getHeight(), label.getMinimumHorizontalScale());
        else if (slider->style == juce::Slider::RotaryHorizontalVerticalDrag)
            checkLine (cut, where, text, label.getFont(), (float) visible.getHeight(), (float) visible.getWidth(), 0.7f);
        else
            checkLine (cut, where, text, juce::Font ((float) juce::jmin (label.getHeight(), 12)),
                       (float) visible.getWidth(), (float) visible.getHeight());
    }

    inline void collect (std::vector<CutText>& cut, juce::Component& c, juce::Component& root)
    {
        // The window itself is what the test shows, whether or not it is on the screen yet.
        if ((&c != &root && ! c.isVisible()) || c.getWidth() <= 0 || c.getHeight() <= 0)
            return;
        const auto visible = visiblePart (c, root);
        if (visible.isEmpty() || coveredInFront (c, root))
            return;
        const auto where = pathOf (c, root);
        auto& lf = c.getLookAndFeel();

        // A control reaching past its parent's edge is cut as much as any text.
        if (auto* parent = c.getParentComponent(); parent != nullptr && &c != &root
            && (dynamic_cast<VM_Slider*> (&c) != nullptr || dynamic_cast<juce::Button*> (&c) != nullptr)
            && ! parent->getLocalBounds().contains (c.getBounds()))
            cut.push_back ({where + " (past its parent's edge)", c.getName(), (float) c.getBottom(),
                            (float) parent->getHeight()});

        if (auto* caption = dynamic_cast<NameAndValueLabel*> (&c))
        {
            if (! caption->isBeingEdited())
                checkKnobCaption (cut, where, *caption, visible);
        }
        else if (auto* label = dynamic_cast<juce::Label*> (&c))
        {
            if (! label->isBeingEdited())
            {
                const auto area = label->getBorderSize().subtractedFrom (visible);
                checkLine (cut, where, label->getText(), lf.getLabelFont (*label), (float) area.getWidth(),
                           (float) visible.getHeight(), label->getMinimumHorizontalScale());
            }
        }
        else if (auto* picker = dynamic_cast<BlankModUI::AutoTypeSelect*> (&c))
        {
            // Its caption in the top third, in the graphics' default font.
            checkLine (cut, where, picker->getButtonText().toUpperCase(), juce::Font(), (float) visible.getWidth(),
                       (float) (c.getHeight() / 3));
        }
        else if (auto* presets = dynamic_cast<PresetsComboBox*> (&c))
        {
            // The preset's name (or " presets ") centred 4 px in from the sides, in the default font,
            // squeezed sideways as far as the box allows.
            checkLine (cut, where, presets->text.isNotEmpty() ? presets->text : juce::String (" presets "), juce::Font(),
                       (float) visible.getWidth() - 8.0f, (float) visible.getHeight() - 6.0f,
                       presets->text.isNotEmpty() ? PresetsComboBox::minimumTextScale : 1.0f);
        }
        else if (auto* selector = dynamic_cast<AutoModLayout::ModSelector*> (&c))
        {
            // The type after the on/off square, in a 12 px font.
            if (selector->mod != nullptr)
                checkLine (cut, where, AutoMod::getTypeLabel (selector->mod->type), juce::Font (12.0f),
                           (float) (juce::jmin (visible.getRight(), c.getWidth() - 20 + c.getHeight()) - c.getHeight()),
                           (float) visible.getHeight());
        }
        else if (auto* button = dynamic_cast<juce::TextButton*> (&c);
                 button != nullptr && typeid (*button) == typeid (juce::TextButton))
        {
            // Drawn by the look-and-feel: fitted into the button less 4 px on each side, in up to
            // two lines where they fit.
            const auto font = lf.getTextButtonFont (*button, button->getHeight());
            const float h = (float) visible.getHeight() - 8.0f;
            const int lines = juce::jlimit (1, 2, (int) (h / font.getHeight()));
            const auto text = button->getButtonText();
            if (text.isNotEmpty() && (visible.getWidth() < 12 || visible.getHeight() < 12))
                cut.push_back ({where, text, 12.0f, (float) juce::jmin (visible.getWidth(), visible.getHeight())});
            else if (lines == 1 || ! text.containsChar (' '))
                checkLine (cut, where, text, font, (float) visible.getWidth() - 8.0f, (float) visible.getHeight(), 0.7f);
            else
                for (auto& word : juce::StringArray::fromTokens (text, " ", ""))
                    checkLine (cut, where, word, font, (float) visible.getWidth() - 8.0f, h / 2.0f + 4.0f, 0.7f);
        }

        for (auto* child : c.getChildren())
            collect (cut, *child, root);
    }

    /** A text or a control a window shows, and the part of the window it covers. */
    struct Shown
    {
        juce::Component* component;
        juce::Rectangle<int> area; // in the window's coordinates
        bool isText;
    };

    /** Where a label's text is drawn in it: its text's width and height placed by its
        justification inside its border; a knob's caption one 12 px line centred at its top. */
    inline juce::Rectangle<int> textArea (juce::Label& label)
    {
        const auto inner = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        if (auto* caption = dynamic_cast<NameAndValueLabel*> (&label);
            caption != nullptr && caption->slider != nullptr && caption->slider->getWidth() >= 26
            && caption->slider->getHeight() >= 26)
        {
            const juce::Font font (12.0f);
            const int w = juce::jmin (label.getWidth(), (int) std::ceil (font.getStringWidthFloat (label.getText())));
            return juce::Justification (juce::Justification::centredTop)
                .appliedToRectangle (juce::Rectangle<int> (w, juce::jmin (label.getHeight(), (int) font.getHeight())),
                                     label.getLocalBounds());
        }
        const auto font = label.getLookAndFeel().getLabelFont (label);
        const int w = juce::jmin (inner.getWidth(), (int) std::ceil (font.getStringWidthFloat (label.getText())));
        const int h = juce::jmin (inner.getHeight(), (int) std::ceil (font.getHeight()));
        return label.getJustificationType().appliedToRectangle (juce::Rectangle<int> (w, h), inner);
    }

    inline void collectShown (std::vector<Shown>& shown, juce::Component& c, juce::Component& root)
    {
        if ((&c != &root && ! c.isVisible()) || c.getWidth() <= 0 || c.getHeight() <= 0)
            return;
        const auto visible = visiblePart (c, root);
        if (visible.isEmpty() || coveredInFront (c, root))
            return;

        juce::Rectangle<int> own;
        bool isText = false;
        if (auto* label = dynamic_cast<juce::Label*> (&c))
        {
            isText = label->getText().trim().isNotEmpty() && ! label->isBeingEdited();
            own = isText ? textArea (*label) : juce::Rectangle<int>();
        }
        else if (auto* button = dynamic_cast<juce::TextButton*> (&c))
        {
            isText = button->getButtonText().trim().isNotEmpty();
            own = c.getLocalBounds();
        }
        else if (dynamic_cast<juce::Button*> (&c) != nullptr || dynamic_cast<juce::Slider*> (&c) != nullptr
                 || dynamic_cast<juce::ComboBox*> (&c) != nullptr)
        {
            own = c.getLocalBounds();
        }
        if (&c != &root && ! own.isEmpty())
            if (const auto area = own.getIntersection (visible); ! area.isEmpty())
                shown.push_back ({&c, root.getLocalArea (&c, area), isText});

        for (auto* child : c.getChildren())
            collectShown (shown, *child, root);
    }

    /** Whether two components are drawn one over the other by design: one inside the other, a
        label attached to its control, a knob's caption under its own knob. */
    inline bool belongTogether (juce::Component& a, juce::Component& b)
    {
        if (a.isParentOf (&b) || b.isParentOf (&a))
            return true;
        for (auto [x, y] : {std::pair (&a, &b), std::pair (&b, &a)})
        {
            if (auto* label = dynamic_cast<juce::Label*> (x); label != nullptr && label->getAttachedComponent() == y)
                return true;
            if (auto* caption = dynamic_cast<NameAndValueLabel*> (x); caption != nullptr && caption->slider == y)
                return true;
        }
        return false;
    }
} // namespace textfit

/** Every text of a window drawn over another text or a control (a button, knob, slider or list
    box): a label by the room its text takes in it, the rest by their bounds, all clipped to what
    their parents show. Parts and their children, and labels over their own controls, are not
    counted. Each overlap is given once, with the size of the covered part. */
inline std::vector<Overlap> findOverlaps (juce::Component& window)
{
    std::vector<textfit::Shown> shown;
    textfit::collectShown (shown, window, window);
    std::vector<Overlap> overlaps;
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
        {
            const auto& a = shown[i];
            const auto& b = shown[j];
            if (! a.isText && ! b.isText)
                continue;
            const auto common = a.area.getIntersection (b.area);
            if (common.getWidth() < 2 || common.getHeight() < 2 || textfit::belongTogether (*a.component, *b.component))
                continue;
            const auto& text = a.isText ? a : b;
            const auto& other = a.isText ? b : a;
            juce::String what = text.component->getName();
            if (auto* label = dynamic_cast<juce::Label*> (text.component))
                what = label->getText();
            else if (auto* button = dynamic_cast<juce::Button*> (text.component))
                what = button->getButtonText();
            overlaps.push_back ({textfit::pathOf (*text.component, window), what,
                                 textfit::pathOf (*other.component, window), common});
        }
    return overlaps;
}

/** Every text of a window that does not show whole: labels and knob captions in their fonts,
    text buttons as the look-and-feel draws them, the modulation panel's own painted captions,
    knob captions drawn over their knob's ring, and knobs and buttons reaching past their parent.
    Hidden and empty components, and those a sibling in front covers, show nothing and are passed
    over. */
inline std::vector<CutText> findCutTexts (juce::Component& window)
{
    std::vector<CutText> cut;
    textfit::collect (cut, window, window);
    return cut;
}
} // namespace quintara::test
