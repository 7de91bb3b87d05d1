#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "shared/MessageThreadPoller.h"
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

/** The table of the vendor's products: installed and available version of each, and a button that
    opens the product's page. On opening it clears old installers out of the per-user "Updates"
    folder and asks the service for the current versions, asking again (with a growing pause) while
    the service does not answer. */
class UpdatePanel : public ColorShiftingComponent,
                    public juce::Button::Listener,
                    public juce::DeletedAtShutdown,
                    public juce::ChangeListener
{
public:
    explicit UpdatePanel (juce::ValueTree userData);
    ~UpdatePanel() override;

    /** The local installer file of an installer address: a plain file name inside the per-user
        "Updates" folder; juce::File() for an address that names no such file. */
    static juce::File getUpdateFileForURL (juce::URL address);

    bool isInstalled (juce::String product);
    float getInstalledVersion (juce::String product);

    /** Deletes "*.pkg" and "*.exe" files older than three days from the per-user "Updates" folder. */
    static void cleanUpInstallers();

    /** Creates and labels the row widgets for the current versions, deletes the installers of
        products that are up to date, and grows the panel to hold every row. Runs on every reply and
        timer tick, never in paint. */
    void refreshRows();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Asks again while the service fails, and moves the waiting text (every 66 ms, on the
        process's poller). */
    void timerCallback();
    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override;

    /** Milliseconds until the next versions request while the service fails: 1 s, doubling, at most 30 s. */
    int getRetryDelayMs() const noexcept { return retryDelayMs; }

    /** True once a versions request has failed, or has gone unanswered for longer than a request's
        connection time-out, while no versions are known: the panel says that the service could not
        be reached and shows the installed versions alone. */
    bool isServiceUnreachable() const;

    /** What the panel says while it shows no versions of the service. */
    juce::String getStatusText() const;

    /** The installed products of the user data (display name and version), in order. */
    juce::Array<std::pair<juce::String, float>> getInstalledProducts() const;

    juce::ValueTree userData;
    juce::ValueTree versions;
    juce::OwnedArray<juce::HyperlinkButton> productLinks;
    juce::OwnedArray<juce::TextButton> actionButtons;
    API_Adaptor webClient;

private:
    /** The product list of the versions reply. */
    juce::ValueTree productList() const;
    float columnWidth() const { return (float) (getWidth() - 40) / 4.0f; }

    int retryDelayMs = 1000;
    juce::uint32 nextRetryTime = 0;
    juce::uint32 firstAskedTime = 0;
    bool lastRequestFailed = false;
    PolledTimer ticker{[this] { timerCallback(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePanel)
};
