/*
 * Puts short messages on screen, whichever thread they come from. On the message thread
 * displayMessageWindow shows the text at once; from elsewhere the text goes into a mailbox slot,
 * and an async update later takes it to showOrLog on the message thread. There it becomes a
 * DisplayWindow whose own timer moves it onto the desktop, starts the fade and deletes it when the
 * animation ends. Each slot's atomic state decides which side may touch its text and sequence.
 */
#include "ui/DisplayWindow.h"

#include "shared/ScreenAccess.h"

#include <array>
#include <atomic>

namespace
{
/** A message never takes the process down: where no window can be shown it goes to the log. */
void showOrLog (const juce::String& text)
{
    if (ScreenAccess::canShow ("Message", text))
        new DisplayWindow (text, true);
}

/** Texts handed to the message thread by any thread, without locks or allocation: a fixed set of
    slots, each claimed by one writer at a time. */
class DisplayMailbox : public juce::AsyncUpdater
{
public:
    static constexpr int numSlots = 32;

    ~DisplayMailbox() override { cancelPendingUpdate(); }

    // Takes the first free slot, passing over the others. On success the swap leaves the caller
    // with the slot's empty string; on false the caller's text is untouched.
    bool post (juce::String& text)
    {
        for (auto& slot : slots)
        {
            // A failed exchange overwrites expected with the state it found, so it is set afresh
            // for each slot.
            int expected = free;
            if (slot.state.compare_exchange_strong (expected, writing, std::memory_order_acquire))
            {
                slot.text.swapWith (text); // the slot's text is empty, so nothing is freed here
                slot.sequence = nextSequence.fetch_add (1, std::memory_order_relaxed);
                // This store comes last: a reader that sees ready with acquire also sees the text
                // and sequence written before it.
                slot.state.store (ready, std::memory_order_release);
                triggerAsyncUpdate();
                return true;
            }
        }
        return false;
    }

    // Counts slots still being written as well as ready ones; with other threads posting, the
    // number is only a snapshot.
    int numPending() const
    {
        int n = 0;
        for (auto& slot : slots)
            n += slot.state.load() != free ? 1 : 0;
        return n;
    }

    void handleAsyncUpdate() override
    {
        // Show the texts in the order they were posted.
        for (;;)
        {
            // The lowest sequence is the oldest text. Slot position does not tell, because a
            // reused slot 0 can hold a newer text than slot 5. A slot still being written is
            // skipped, and its writer triggers another update afterwards.
            Slot* first = nullptr;
            for (auto& slot : slots)
                if (slot.state.load (std::memory_order_acquire) == ready &&
                    (first == nullptr || slot.sequence < first->sequence))
                    first = &slot;
            if (first == nullptr)
                return;

            // The text is taken out before the slot is freed, so the next writer finds it empty
            // and can use it while the window is being made.
            juce::String text;
            text.swapWith (first->text);
            first->state.store (free, std::memory_order_release);
            showOrLog (text);
        }
    }

private:
    enum SlotState : int
    {
        free = 0,
        writing = 1,
        ready = 2
    };

    struct Slot
    {
        std::atomic<int> state{free};
        juce::String text;
        juce::uint64 sequence = 0;
    };

    std::array<Slot, numSlots> slots;
    std::atomic<juce::uint64> nextSequence{0};
};

// Made before main() so that the first call, from whatever thread, allocates nothing.
DisplayMailbox mailbox;
} // namespace

void displayMessageWindow (juce::String text)
{
    // Without a message manager the text waits in the mailbox, just as it does from another
    // thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        showOrLog (text);
        return;
    }

    // Never wait for the message thread: a full mailbox drops the message.
    mailbox.post (text);
}

int getNumPendingDisplayMessages()
{
    return mailbox.numPending();
}

//==============================================================================================
DisplayWindow::DisplayWindow (juce::String t, bool)
    : text (t)
    , animator (std::make_unique<juce::ComponentAnimator>())
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    // 15 pixels a character plus 80 to spare: 10 characters give a window of 230 by 60.
    centreWithSize (text.length() * 15 + 80, 60);
    setVisible (true);
    startTimer (50);
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
    animator.reset();
}

void DisplayWindow::timerCallback()
{
    if (!isOnDesktop())
    {
        // Read before leaving the parent, whose coordinates getBounds is relative to, so the
        // window keeps its place on screen.
        const auto screenBounds = getScreenBounds();
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
        setBounds (screenBounds);
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        toFront (false);

        const auto b = getBounds();
        // Shrinks to half the size about the same centre: 230 by 60 at (100, 100) ends as 115 by
        // 30 at (157, 115).
        animator->animateComponent (
            this, {b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4, b.getWidth() / 2, b.getHeight() / 2},
            0.0f, 2000, false, 0.1, 1.0);
        return;
    }

    ticks += 1.0f;
    // Must stay the last statement, as no member may be touched after the delete.
    if (!animator->isAnimating (this))
        delete this;
}

void DisplayWindow::paint (juce::Graphics& g)
{
    const auto k = 1.0f - ticks / 15.0f;
    const auto a = (float) (k * 0.2);
    const auto w = getWidth(), h = getHeight();

    const auto control = findColour (StyleSheet::controlColourId).withRotatedHue (a);
    juce::ColourGradient fill (control.withMultipliedBrightness (k * 0.8f), (float) (w / 3), (float) (h / 3),
                               control.withMultipliedBrightness (k * 0.5f), (float) w, (float) h, true);
    g.setGradientFill (fill);
    g.fillAll();

    const auto edge = findColour (StyleSheet::edgeColourId).withRotatedHue (a);
    // The copy keeps the fill's centre and radius; only its two end colours are replaced.
    auto frame = fill;
    frame.setColour (0, edge);
    frame.setColour (1, edge.withMultipliedBrightness (1.6f));
    g.setGradientFill (frame);
    g.drawRect (getLocalBounds(), 1);

    g.setColour (findColour (StyleSheet::textColourId).withRotatedHue (a));
    g.setFont (juce::Font ((float) h * 0.5f, juce::Font::bold));
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 0.1f);
}
