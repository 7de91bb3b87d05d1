/*
 * Mixes how strongly a processor's modulators act on one parameter. refreshUI throws the controls
 * away and builds them again, with a control's position standing for the modulator's slot number,
 * and it runs on a change of parameter and on the processor's change messages. Slider movements go
 * straight to the parameter, which is held weakly because it can go before the window does.
 * Clicking a button, losing the focus and the loss of the processor all lead to closeSoon, which
 * hides a desktop window at once and deletes it from a later message.
 */
#include "modulation_ui/ModMixer.h"

#include "modulation_ui/ModSlots.h"
#include "ui/Style.h"

// The colour is watched along with the output. Its 32 bits go in as two halves of 16, because a
// float holds whole numbers exactly only up to 24 bits and a small change of colour could
// otherwise be lost. An empty slot adds nothing, so its list stays the same.
ModSlider::ModSlider (juce::ReferenceCountedObjectPtr<AutoMod> m)
    : mod (std::move (m))
    , watch (*this, 2, [this] (std::vector<float>& v)
             {
                 // Every second tick of the refresh clock: 30 times a second.
                 if (mod != nullptr)
                     v.insert (v.end(), {latestOutput (*mod), (float) (mod->colour.getARGB() >> 16), (float) (mod->colour.getARGB() & 0xffffu)});
             })
{
    setRange (-100.0, 100.0, 0.0);
    setSliderStyle (juce::Slider::LinearVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 100, 20);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix (" %");
    setSliderSnapsToMousePosition (true);
    // It has no text box: the depth shows in a bubble beside it while it is dragged.
    setPopupDisplayEnabled (true, false, nullptr);
}

ModSlider::~ModSlider() { mod = nullptr; }

float ModSlider::latestOutput (AutoMod& m)
{
    // The state is kept alive by the reference; the audio thread writes its output without ever
    // reallocating it, so a read sees this block's value or the last one.
    auto state = m.getCurrentState();
    return state != nullptr ? juce::jlimit (-1.0f, 1.0f, state->getLastValue()) : 0.0f;
}

void ModSlider::paint (juce::Graphics& g)
{
    if (mod == nullptr)
        return;

    const float a = latestOutput (*mod);
    const int W = getWidth(), H = getHeight();
    // The middle stands for 0: at a height of 100, an output of 0.5 gives 25 and the bars rise
    // from 50, while -0.5 gives 75 and they hang down.
    const float top = (1.0f - a) * (float) H * 0.5f;
    const auto c = mod->colour;
    g.setGradientFill (juce::ColourGradient (c.withAlpha (0.1f), 0.0f, (float) (H / 2), c.withAlpha (0.66f), 0.0f,
                                             top, false));
    g.drawLine (3.0f, (float) (H / 2), 3.0f, top, 4.0f);
    g.drawLine ((float) W - 3.0f, (float) (H / 2), (float) W - 3.0f, top, 4.0f);

    // Drawn last so that the thumb lies over the output bars.
    juce::Slider::paint (g);
}

//==================================================================================================
ModMixer::ModMixer (InternalPlugin* p, int paramIndex)
    : plugin (p)
    , focusedParam (paramIndex)
{
    setName ("Mix Mods");
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    if (p != nullptr)
    {
        modBroadcaster = &p->modChangeBroadcaster;
        p->modChangeBroadcaster.addChangeListener (this);
        p->addChangeListener (this);
    }
    refreshUI();
    // Only tests whether the processor is still there.
    ticker.start (250);
}

ModMixer::~ModMixer()
{
    // The timer and the listeners go first, so that neither can call into a mixer whose controls
    // are already being deleted.
    ticker.stop();
    stopListening();
    modButtons.clear();
    sliders.clear();
}

void ModMixer::stopListening()
{
    // With the processor gone there is no broadcaster left to unregister from, and the stored
    // pointer is just dropped.
    if (auto* p = plugin.get())
    {
        p->modChangeBroadcaster.removeChangeListener (this);
        p->removeChangeListener (this);
    }
    modBroadcaster = nullptr;
}

void ModMixer::setFocusedParam (int paramIndex)
{
    if (paramIndex == focusedParam)
        return;
    focusedParam = paramIndex;
    refreshUI();
}

void ModMixer::refreshUI()
{
    for (auto* s : sliders)
        removeChildComponent (s);
    for (auto* b : modButtons)
        removeChildComponent (b);
    sliders.clear();
    modButtons.clear();

    auto* p = plugin.get();
    // The old controls are already gone here, so during loading or saving the mixer stays empty
    // until a later refresh.
    if (p == nullptr || p->isLoadingOrSaving())
        return;

    auto* param = p->params[focusedParam];
    auto* value = param != nullptr ? param->getParam() : nullptr;
    juce::WeakReference<MidiParam> weakParam (param);

    for (int k = 0; k < p->getNumMods(); ++k)
    {
        // An empty slot still gets its slider and button, as their position must keep matching the
        // slot number k.
        auto m = ModSlots::fetch (*p, k);
        auto* slider = sliders.add (new ModSlider (m));
        addAndMakeVisible (slider);
        // Depths are stored as fractions and shown as percent: 0.25 becomes 25. The message for a
        // changed value arrives after the action below is in place, and so writes back the same
        // depth.
        if (value != nullptr)
            slider->setValue (value->getModScalar (k) * 100.0, juce::sendNotificationAsync);
        // Catching the slider by plain pointer holds because the slider owns this action. The
        // parameter has no such tie and is looked up anew at each change.
        slider->onValueChange = [weakParam, k, slider]
        {
            if (auto* target = weakParam.get())
                if (auto* v = target->getParam())
                    v->setModScalar (k, (float) slider->getValue() / 100.0f);
        };

        auto* button = modButtons.add (new juce::DrawableButton ("mod " + juce::String (k + 1),
                                                                 juce::DrawableButton::ImageFitted));
        addAndMakeVisible (button);
        if (m != nullptr)
        {
            juce::DrawablePath image;
            image.setPath (m->getIcon());
            image.setFill (m->colour.withAlpha (0.1f));
            image.setStrokeFill (m->colour);
            image.setStrokeThickness (1.0f);
            button->setImages (&image);
        }
        button->onClick = [this, weakParam, k]
        {
            if (auto* owner = plugin.get())
                owner->showAutomation (weakParam.get(), k);
            closeSoon();
        };
    }

    // Called directly, since new children need their places even when the window keeps its size.
    resized();
    repaint();
}

void ModMixer::resized()
{
    const int n = plugin != nullptr ? plugin->getNumMods() : 0;
    // Four modulators need 130, and the last control then ends at 115. The window grows to fit but
    // does not shrink when modulators go.
    const int needed = 30 * n + 10;
    if (getWidth() < needed)
    {
        // setSize calls this method again with enough width, and that inner call places the
        // controls.
        setSize (needed, 150);
        return;
    }

    for (int i = 0; i < sliders.size(); ++i)
    {
        // At a height of 150 the slider runs from 10 to 116 and its button from 120 to 146.
        sliders[i]->setBounds (10 + 28 * i, 10, 21, getHeight() - 44);
        if (auto* b = modButtons[i])
            b->setBounds (10 + 28 * i, sliders[i]->getBottom() + 4, 21, 26);
    }
}

void ModMixer::paint (juce::Graphics& g)
{
    auto background = findColour (StyleSheet::surfaceColourId);
    auto border = findColour (StyleSheet::edgeColourId);
    if (isMouseOverOrDragging (true))
    {
        background = background.brighter (0.3f);
        border = border.brighter (0.3f);
    }
    if (isOnDesktop())
    {
        background = background.brighter (0.5f);
        border = border.brighter (0.5f);
    }
    g.setColour (background);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (border);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, 4.0f, 1.0f);
}

void ModMixer::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        dragger.startDraggingComponent (this, e);
}

void ModMixer::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent == this)
        dragger.dragComponent (this, e, nullptr);
}

void ModMixer::focusLost (FocusChangeType)
{
    // Children count as well, so moving the focus to one of the sliders keeps the mixer open.
    if (! hasKeyboardFocus (true))
        closeSoon();
}

void ModMixer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* p = plugin.get();
    if (p == nullptr)
        return;
    if (source == &p->modChangeBroadcaster)
        refreshUI();
    // Catches a modulator added or removed that the processor itself reports. After a completed
    // rebuild the two counts agree, so one message does not build the controls twice.
    if (p->getNumMods() != sliders.size())
        refreshUI();
}

void ModMixer::timerCallback()
{
    if (plugin == nullptr)
    {
        // The processor went: its broadcasters with it, and this window with nothing left to mix.
        modBroadcaster = nullptr;
        closeSoon();
    }
}

void ModMixer::closeSoon()
{
    // Only a mixer on the desktop owns itself; one held by an owner is the owner's to delete.
    if (closing || ! isOnDesktop())
        return;
    // Hiding the window can take its focus and lead back here, so the flag is set before that and
    // the deletion is queued once.
    closing = true;
    ticker.stop();
    setVisible (false);
    // The mixer may be deleted by other means, such as at shutdown, before the message runs. The
    // pointer is then null and nothing is deleted twice.
    juce::Component::SafePointer<ModMixer> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (auto* m = self.getComponent())
            delete m;
    });
}
