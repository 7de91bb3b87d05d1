/*
 * Draws an auto filter's response curve with type and slope selectors, and sets that graph in an
 * editor with sliders and a modulation panel. A selector's choice is written to the processor, and
 * refreshUI then reads the processor back, so the selectors show what the filter holds. The
 * processor's change messages reach both the graph and the editor, which register as listeners and
 * must unregister before they are destroyed. The curve itself is worked out by the processor on
 * request, counted by responseDiffers when it changes and drawn by refreshGraph.
 */
#include "ui/AutoFilterUI.h"

#include <cmath>

#include "synth/AutoFilter.h"
#include "ui/CurveArea.h"

namespace
{
// Null when the default look is not a StyleSheet; the type selector then gets no icons.
StyleSheet* styleSheet()
{
    return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
}

constexpr int firstFilterIcon = 92; // low-pass; the next six follow in FilterType order
} // namespace

//==================================================================================================
FilterGraph::FilterGraph (AutoFilterProcessor* p)
    : XY_Graph (p, AutoFilterProcessor::freqIndex, AutoFilterProcessor::resIndex)
    , processor (p)
    , spectrumView (p != nullptr ? &p->getAnalyser() : nullptr)
{
    addAndMakeVisible (spectrumView);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    addChildComponent (typeSelector);
    if (auto* style = styleSheet())
        for (int id = 1; id <= 7; ++id)
            if (auto* icon = style->getIcon (firstFilterIcon + id - 1))
                typeSelector.addIconItem (*icon, id);
    typeSelector.onChange = [this] { typeChosen(); };

    // The item ids are the filter orders themselves, so orderChosen can use the selected id
    // directly: the item reading 48 has id 4.
    addChildComponent (orderSelector);
    for (int order : orders)
        orderSelector.addItem (juce::String (12 * order), order);
    orderSelector.setSelectedId (1, juce::sendNotificationAsync);
    orderSelector.onChange = [this] { orderChosen(); };

    linkXY (p, AutoFilterProcessor::freqIndex, AutoFilterProcessor::resIndex);
    responsePath.clear();
    setOpaque (true);
    setWantsKeyboardFocus (false);
    if (processor != nullptr)
        processor->addChangeListener (this);
    // The selectors show the filter at once, so the order chosen above never reaches a filter of
    // another order when its asynchronous notification arrives.
    refreshUI();
}

FilterGraph::~FilterGraph()
{
    if (processor != nullptr)
        processor->removeChangeListener (this);
    // Both callbacks capture this, so they are cut before the members they use are destroyed.
    typeSelector.onChange = nullptr;
    orderSelector.onChange = nullptr;
    // False leaves the selectors as they are instead of jumping them to the end of their fade.
    animator.cancelAllAnimations (false);
}

void FilterGraph::typeChosen()
{
    if (processor == nullptr)
        return;
    const int index = typeSelector.selectedIndex;
    // The type is the item's id, not its position: an icon that was not found leaves no item for
    // its type. No selection gives type 0.
    processor->setFilterType (juce::isPositiveAndBelow (index, typeSelector.itemIds.size())
                                  ? typeSelector.itemIds[index]
                                  : 0);
    refreshUI();
    // Editors around the graph follow the type (which controls it uses) from the filter's change message.
    processor->sendChangeMessage();
}

void FilterGraph::orderChosen()
{
    // No selection (an order the selector does not offer) leaves the processor's order alone: the
    // filter needs 1 to 8 stages.
    const int order = orderSelector.getSelectedId();
    if (processor == nullptr || order == 0)
        return;
    // refreshUI selects the order with an asynchronous notification that ends up here; the
    // comparison keeps that echo from setting the same order again.
    if (order != processor->getFilterOrder())
        processor->setFilterOrder (order);
    refreshUI();
}

void FilterGraph::setFilter (AutoFilterProcessor* p)
{
    if (p == processor)
        return;
    if (processor != nullptr)
        processor->removeChangeListener (this);
    processor = p;
    if (processor != nullptr)
        processor->addChangeListener (this);
    // With a null processor this returns at once and the selectors keep what they last showed.
    refreshUI();
}

void FilterGraph::refreshUI()
{
    if (processor == nullptr)
        return;

    const int position = typeSelector.itemIds.indexOf (processor->getFilterType());
    if (position != typeSelector.selectedIndex)
    {
        // Must be set before onChange runs: typeChosen calls refreshUI again, and that inner pass
        // stops only because the position now matches. The type it writes back is the one just
        // read from the processor.
        typeSelector.selectedIndex = position;
        if (typeSelector.onChange)
            typeSelector.onChange();
        typeSelector.sendChangeMessage();
        typeSelector.repaint();
    }

    const int order = processor->getFilterOrder();
    if (std::find (std::begin (orders), std::end (orders), order) != std::end (orders))
        orderSelector.setSelectedId (order, juce::sendNotificationAsync);
    else
        orderSelector.setSelectedId (0, juce::dontSendNotification);

    // Change messages come with every design the processor publishes, also an unchanged one: the
    // graph repaints only when what it shows differs.
    const bool on = processor->enabledParam.getParamValue() != 0.0f;
    spectrumView.setEnabled (on);
    // Only the curve already worked out is looked at here: working out a new one posts another
    // change message, and the clock asks for it at its own pace.
    if (on && responseDiffers())
        repaint();
}

void FilterGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshUI();
}

void FilterGraph::addPictureInputs (std::vector<float>& inputs)
{
    if (processor == nullptr)
        return;
    // Cheap while the design stands still; a moved design is worked out here and its curve comes
    // with the change message that follows. A design published again unchanged (the audio thread
    // publishes while it glides) gives the same curve and renders nothing.
    processor->refreshResponseCurve (getWidth());
    // Called for the count it advances, not for its answer: refreshUI may have noticed the new
    // curve first, and the count still carries the change.
    responseDiffers();
    // A float holds whole numbers exactly up to 2^24, so the count is kept to 24 bits. Unmasked,
    // 16777217 would round to 16777216 and two different curves would look the same.
    inputs.push_back ((float) (responsesSeen & 0xffffffu));
}

// Asking uses up the difference: a second call with the same curve answers false. The first call
// compares with an empty path, so an empty curve does not count as new.
bool FilterGraph::responseDiffers()
{
    if (processor == nullptr)
        return false;
    const auto response = processor->getFreqResponse();
    if (response == responseSeen)
        return false;
    responseSeen = response;
    ++responsesSeen;
    return true;
}

void FilterGraph::resized()
{
    const int w = getWidth(), h = getHeight();
    spectrumView.setBounds (1, 1, w - 2, h - 2);
    typeSelector.setBounds (w - 52, 2, 50, 20);
    orderSelector.setBounds (w - 52, 24, 50, 20);
    XY_Graph::resized();
}

void FilterGraph::mouseEnter (const juce::MouseEvent& e)
{
    XY_Graph::mouseEnter (e);
    typeSelector.toFront (false);
    if (fadeSelectors)
    {
        animator.fadeIn (&typeSelector, 250);
        animator.fadeIn (&orderSelector, 250);
    }
}

void FilterGraph::mouseExit (const juce::MouseEvent& e)
{
    XY_Graph::mouseExit (e);
    // Moving onto a selector also counts as leaving the graph itself. Asking with the children
    // included keeps the selectors from fading away under the pointer.
    if (!isMouseOver (true) && fadeSelectors)
    {
        animator.fadeOut (&typeSelector, 1000);
        animator.fadeOut (&orderSelector, 1000);
    }
}

void FilterGraph::refreshGraph()
{
    if (processor == nullptr)
        return;

    // Comes before the curve is read, so that a moved design is asked for at the current width.
    processor->refreshResponseCurve (getWidth());
    responsePath = processor->getFreqResponse();

    // The view spans at least 6 dB of boost to 6 dB of cut and never more than 24 dB of cut.
    const auto pathBounds = responsePath.getBounds();
    // Boost lies at negative y. A curve from -3 to 40 is shown from -6 to 24: the span widens at
    // the top, and the deep cut runs out of view at the bottom.
    const float top = juce::jmin (pathBounds.getY(), -6.0f);
    const float bottom = juce::jlimit (6.0f, 24.0f, pathBounds.getBottom());
    const juce::Rectangle<float> source (pathBounds.getX(), top, pathBounds.getWidth(), bottom - top);
    const auto target = getLocalBounds().reduced (4).toFloat();

    auto& image = firstImage;
    // Too small a graph or a curve without width cannot be stretched to fit; the image then keeps
    // what it held.
    if (!isEnabled() || getWidth() < 20 || pathBounds.getWidth() <= 0.0f || target.isEmpty())
        return;

    const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (source, target);
    juce::Graphics g (image);
    const auto background = findColour (StyleSheet::darkBackgroundColourId);
    g.fillAll (background);

    // A copy is transformed because paintInfo reads the bounds of the unscaled responsePath.
    auto shown = responsePath;
    shown.applyTransform (transform);
    const float height = (float) image.getHeight();
    // Finds the height of the 0 dB line, from which the area is filled. With 300 pixels for -6 to
    // 24 and a margin of 4, it lies at 4 + 6 * 10 = 64.
    float zeroY = 0.0f, zeroX = 0.0f;
    transform.transformPoint (zeroX, zeroY);
    zeroY = juce::jlimit (0.0f, height, zeroY);

    paintCurveArea (g, shown, zeroY, (float) image.getWidth(), height, background, 1.3f);
}

void FilterGraph::paintInfo (juce::Graphics& g)
{
    if (!sharedData->debugUI || getWidth() < 300 || getHeight() < 250)
        return;

    g.setColour (findColour (StyleSheet::secondaryTextColourId));
    g.drawLine (5.0f, 5.0f, 5.0f, (float) getHeight() - 5.0f);

    const float m = juce::jmin (1.0f - responsePath.getBounds().getY(), 0.5f);
    // The logarithm is taken only above zero, and the result stops at -100.
    const float dB = m > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (m)) : -100.0f;
    g.setColour (juce::Colour (211, 211, 211).withAlpha (0.45f));
    g.setFont (10.0f);
    g.drawText ("m " + juce::String (dB) + "dB", juce::Rectangle<int> (10, 10, 50, 15), juce::Justification::centredLeft,
                false);
}

//==================================================================================================
AutoFilterUI::AutoFilterUI (AutoFilterProcessor* p)
    : processor (p)
    , graph (p)
    , modLayout (p, AutoFilterProcessor::freqIndex)
{
    setName ("filter control");
    getProperties().set ("miniview", true);
    addAndMakeVisible (modLayout);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);

    // Slider i belongs to parameter i; sliderAt relies on this order when given the processor's
    // parameter indices.
    if (processor != nullptr)
        for (int i = 0; i < processor->getNumParams(); ++i)
            addAndMakeVisible (sliders.add (new VM_Slider (processor->getControlParameter (i))));

    addAndMakeVisible (graph);
    graph.typeSelector.setVisible (true);
    graph.typeSelector.toFront (false);
    graph.fadeSelectors = true;
    graph.refreshUI();
    graph.linkXY (processor, AutoFilterProcessor::freqIndex, AutoFilterProcessor::resIndex);

    if (processor != nullptr)
        processor->addChangeListener (this);
    // Exactly the smallest size with the full layout, set once the children exist so that resized
    // can place them.
    setSize (550, 420);
    refreshUI();
}

AutoFilterUI::~AutoFilterUI()
{
    if (processor != nullptr)
        processor->removeChangeListener (this);
    sliders.clear();
}

void AutoFilterUI::refreshUI()
{
    for (auto* slider : sliders)
        if (auto* param = slider->getMidiParam())
        {
            const auto name = param->getName (1000);
            if (name != slider->getName())
            {
                slider->setName (name);
                slider->refreshLabel();
            }
        }
    // Laid out even when the size stands still, as the gain slider may have come or gone with the
    // filter type.
    resized();
}

void AutoFilterUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (processor != nullptr)
    {
        // Dragging upwards moves the gain while that parameter is enabled, and the resonance
        // otherwise.
        auto* gain = processor->getControlParameter (AutoFilterProcessor::gainIndex);
        const bool gainAvailable = gain != nullptr && gain->isEnabled();
        graph.linkXY (processor->getControlParameter (AutoFilterProcessor::freqIndex),
                      gainAvailable ? gain : processor->getControlParameter (AutoFilterProcessor::resIndex));
    }
    refreshUI();
}

void AutoFilterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w < 550 || h < 420)
    {
        // The graph is opaque, so in front it hides the sliders and the panel, which keep their
        // old bounds.
        graph.setBounds (0, 0, w, h);
        graph.toFront (false);
        return;
    }

    // At 550 x 420 the graph gets 520 x 189, and the mix slider stands to its right at x 525, 181
    // high.
    graph.setBounds (0, 0, w - 30, (int) std::floor (0.45 * h));
    if (auto* mix = sliderAt (AutoFilterProcessor::mixIndex))
        mix->setBounds (w - 25, 4, 20, (int) std::floor (0.45 * h - 8.0));

    auto* gainParam = processor != nullptr ? processor->getControlParameter (AutoFilterProcessor::gainIndex) : nullptr;
    const bool gainAvailable = gainParam != nullptr && gainParam->isEnabled();
    if (auto* gain = sliderAt (AutoFilterProcessor::gainIndex))
        gain->setVisible (gainAvailable);

    const auto g = graph.getBounds();
    const int half = g.getWidth() / 2;
    const int y = g.getBottom();
    // Without a processor there are no sliders and both are null; the modulation panel is then not
    // placed.
    auto* freq = sliderAt (AutoFilterProcessor::freqIndex);
    auto* res = sliderAt (AutoFilterProcessor::resIndex);
    if (freq == nullptr || res == nullptr)
        return;

    if (auto* gain = sliderAt (AutoFilterProcessor::gainIndex); gain != nullptr && gainAvailable)
    {
        // For a graph 520 wide, half is 260: the three sliders are 173 wide and start at 0, 173
        // and 346. Without the gain, two of 260 fill the row.
        const int third = (int) std::floor (2.0 * half / 3.0);
        freq->setBounds (g.getX(), y, third, 17);
        res->setBounds (g.getX() + 2 * half / 3, y, third, 17);
        gain->setBounds (g.getX() + 4 * half / 3, y, third, 17);
    }
    else
    {
        freq->setBounds (g.getX(), y, half, 17);
        res->setBounds (g.getX() + half, y, half, 17);
    }

    const int modTop = freq->getBottom() + 4;
    modLayout.setBounds (0, modTop, w, juce::jmax (0, h - modTop));
    modLayout.toFront (false);
}
