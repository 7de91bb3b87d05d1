#pragma once

#include "content/PresetBrowser.h"
#include "content/PresetTestFixture.h"
#include "support/UiTestHelpers.h"

#include <algorithm>

namespace quintara::test
{
/** Browser tests: a fresh library, stand-in service and processor per test, and helpers to read the
    search panel's result tree and the requests the stand-in saw. */
class BrowserTest : public PresetTest
{
protected:
    void SetUp() override
    {
        PresetTest::SetUp();
        SearchCols::confirmPurchase = [this] (const juce::String& question, std::function<void (bool)> answer) {
            questions.add (question);
            answer (purchaseAnswer);
        };
        library()->webClient.reset();
        library()->webClient.lastSearch = SearchParameters();
    }

    void TearDown() override
    {
        // Replies that arrive after a test belong to nobody: let the shared client go quiet first.
        runMessageLoopUntil ([this] { return ! library()->webClient.isThreadRunning(); }, 10000);
        library()->webClient.reset();
        PresetTest::TearDown();
    }

    /** Logs a user in as the login form leaves it: in the shared user data and in the web clients'. */
    void logIn (int id, const juce::String& email = "ann@example.com")
    {
        for (auto tree : {data().getUserData(), userData})
            tree.setProperty ("id", id, nullptr).setProperty ("email", email, nullptr).setProperty ("balance", 20, nullptr);
    }

    /** The item list of a pack of a search panel's result tree. */
    static juce::ValueTree itemsOf (SearchLayout& panel, const juce::String& packName)
    {
        const juce::ScopedLock sl (searchLock);
        return panel.results.getChildWithName ("packs").getChildWithProperty ("name", packName).getChildWithName ("presets");
    }

    static juce::StringArray namesIn (const juce::ValueTree& list)
    {
        const juce::ScopedLock sl (searchLock);
        juce::StringArray names;
        for (const auto& item : list)
            names.add (item.hasProperty ("title") ? item["title"].toString() : item["name"].toString());
        return names;
    }

    /** The "page" field of every request to path, in order. */
    static juce::StringArray pagesAskedFor (const juce::String& path)
    {
        juce::StringArray pages;
        for (const auto& request : service->requestsTo (path))
            pages.add (request.field ("page"));
        return pages;
    }

    /** The requests the stand-in saw, one line each, for failure messages. */
    static std::string requestLog()
    {
        juce::String log;
        for (const auto& request : service->requests())
        {
            log << request.method << " " << request.path;
            for (const auto& [key, value] : request.fields)
                log << " " << key << "=" << value.substring (0, 40);
            log << "\n";
        }
        return log.toStdString();
    }

    /** Runs the message loop until the library client has been idle for a while. */
    void settle (int quietMs = 600)
    {
        auto& client = library()->webClient;
        auto quietSince = juce::Time::getMillisecondCounter();
        runMessageLoopUntil ([&] {
            if (client.isThreadRunning() || client.getNumQueuedRequests() > 0)
                quietSince = juce::Time::getMillisecondCounter();
            return juce::Time::getMillisecondCounter() - quietSince > (juce::uint32) quietMs;
        }, 20000);
    }

    /** A PNG of a coloured disc on a gradient, as a pack picture. */
    static juce::MemoryBlock packPicture (juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, 96, 96, true);
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (colour, 0, 0, colour.darker (2.0f), 96, 96, false));
        g.fillAll();
        g.setColour (colour.brighter (0.6f).withAlpha (0.7f));
        g.fillEllipse (20, 20, 56, 56);
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    /** Local presets of the processor as the library lists them. */
    void setLocalPresets (InternalPlugin& p, std::initializer_list<juce::ValueTree> records)
    {
        auto list = library()->getPresetsListFor (p.getName());
        {
            const juce::ScopedLock lock (library()->libraryLock);
            list.removeAllChildren (nullptr);
            for (const auto& record : records)
                list.appendChild (record, nullptr);
        }
        p.setPresetsTree (list);
    }

    /** Waits for the panel's local search to end. */
    static bool waitForLocalSearch (SearchLayout& panel)
    {
        return runMessageLoopUntil ([&] { return ! panel.searchThread.isThreadRunning(); }, 10000);
    }

    juce::StringArray questions;
    bool purchaseAnswer = true;
};
} // namespace quintara::test
