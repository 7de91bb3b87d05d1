/*
 * Offers the modulator types as picture buttons and writes the clicked one into the blank
 * modulator. The constructor builds the buttons from one table, whose order is also their order on
 * screen, and each button's click handler carries its own type. The click only sets the type and
 * the changed flag; nothing here replaces the modulator or the editor.
 */
#include "modulation_ui/BlankModUI.h"

#include "ui/Style.h"

BlankModUI::AutoTypeSelect::AutoTypeSelect (const juce::String& caption, int iconNumber)
    : juce::TextButton (caption)
{
    // The shape and its paints are copied into the button's own icon, so the sheet's icon stays
    // untouched. Without a StyleSheet or such an icon the path stays empty and only the caption
    // and the dark square show.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        if (auto* source = sheet->getIcon (iconNumber))
        {
            icon.setPath (source->getPath());
            icon.setFill (source->getFill());
            icon.setStrokeFill (source->getStrokeFill());
            icon.setStrokeType (source->getStrokeType());
        }
}

namespace
{
/** The curve modulator's picture: a response curve rising slowly, then steeply, in a frame. The
    envelope follower's icon stood for both, and two choices that look alike are one too many. */
void drawCurvePicture (juce::DrawablePath& icon)
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
    // A new sub-path keeps the curve apart from the frame. Since y grows downwards, it runs from
    // the bottom left (0, 20) to the top right (20, 0).
    p.startNewSubPath (0.0f, 20.0f);
    p.cubicTo (12.0f, 20.0f, 14.0f, 12.0f, 20.0f, 0.0f);
    icon.setPath (p);
    // A visible fill would cover the frame's area and close the open curve into a solid shape.
    icon.setFill (juce::Colours::transparentBlack);
    icon.setStrokeFill (juce::Colours::white);
    icon.setStrokeType (juce::PathStrokeType (1.5f));
}
} // namespace

void BlankModUI::AutoTypeSelect::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    if (w < 20 || h < 20)
        return;

    g.setColour (findColour (StyleSheet::surfaceColourId));
    g.fillRect (getLocalBounds().reduced (2));

    g.setColour (findColour (StyleSheet::textColourId));
    g.drawText (getButtonText().toUpperCase(), juce::Rectangle<int> (0, 0, w, h / 3), juce::Justification::centred,
                true);

    // The top third is for the caption. A 90 by 90 button gives t = 30 and an icon box of 78 by 48
    // at (6, 36).
    const int t = juce::jmin (h, h / 3);
    const juce::Rectangle<int> iconBox (6, t + 6, juce::jmax (w - 12, 0), juce::jmax (h - t - 12, 0));
    g.setColour (juce::Colours::darkgrey);
    g.fillRect (iconBox);
    // Small icons keep their own size, larger ones shrink to fit the box.
    icon.drawWithin (g, iconBox.toFloat(),
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    if (isMouseOver (false))
    {
        g.setColour (findColour (StyleSheet::highlightColourId));
        g.drawRect (getLocalBounds(), 1);
    }
}

BlankModUI::BlankModUI (juce::ReferenceCountedObjectPtr<AutoMod> m)
    : mod (std::move (m))
{
    struct Choice
    {
        const char* caption;
        int icon;
        AutoMod::MOD_TYPE type;
    };
    static constexpr Choice choices[] = {
        {"meta", 1, AutoMod::META},           {"adsr", 81, AutoMod::ADSR},     {"lfo", 84, AutoMod::LFO},
        {"env fol", 90, AutoMod::ENV_FOLLOWER}, {"Seq", 89, AutoMod::SEQUENCER}, {"Curve", -1, AutoMod::CURVE},
    };

    for (const auto& choice : choices)
    {
        auto* b = buttons.add (new AutoTypeSelect (choice.caption, choice.icon));
        // A negative icon number marks the choice whose picture is drawn here instead of taken
        // from the sheet.
        if (choice.icon < 0)
            drawCurvePicture (b->icon);
        b->onClick = [this, t = choice.type]
        {
            if (mod == nullptr)
                return;
            mod->setType (t);
            // Raised after the type is set, so that the flag stands for a choice already made.
            mod->changed = true;
        };
        addAndMakeVisible (b);
    }
}

void BlankModUI::paint (juce::Graphics&) { refreshColors(); }

void BlankModUI::resized()
{
    if (buttons.isEmpty())
        return;

    const float W = (float) getWidth(), H = (float) getHeight();
    // The largest square that fits three columns and two rows with 4 px gaps. For 308 by 104 it is
    // min (50, 100) = 50, the grid starts at (75, 0), and button 4 (column 1, row 1) lands at
    // (129, 54).
    const float s = juce::jmin ((H - 4.0f) * 0.5f, (W - 8.0f) / 3.0f);
    const float x0 = (W - (3.0f * s + 8.0f)) * 0.5f;
    const float y0 = (H - (2.0f * s + 4.0f)) * 0.5f;
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds ((int) (x0 + (s + 4.0f) * (float) (i % 3)), (int) (y0 + (s + 4.0f) * (float) (i / 3)),
                               (int) s, (int) s);
}
