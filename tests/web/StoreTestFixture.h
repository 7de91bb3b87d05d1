#pragma once

#include "shared/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "WebTestFixture.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace quintara::test
{
using Fields = std::vector<std::pair<juce::String, juce::String>>;

/** Every form field of a recorded request in the order it travelled: url-encoded fields, then the
    multipart parts, a file part as its name with the value "file:" followed by its file name. */
inline Fields sentFields (const RecordedRequest& request)
{
    Fields fields = request.fields;
    for (const auto& part : request.parts)
        fields.emplace_back (part.name, part.fileName.isEmpty() ? part.data.toString() : "file:" + part.fileName);
    return fields;
}

/** The message pop-ups on screen (they stay about two seconds). */
inline std::vector<DisplayWindow*> popUpsOnScreen()
{
    std::vector<DisplayWindow*> windows;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
            windows.push_back (window);
    return windows;
}

/** Lets pop-ups posted so far reach the screen: a new one goes on the desktop after its first
    timer tick, which the window system may take a while to honour. */
inline void settlePopUps()
{
    runMessageLoopUntil ([] { return getNumPendingDisplayMessages() == 0; }, 2000);

    const auto start = juce::Time::getMillisecondCounter();
    auto lastChange = start;
    auto count = popUpsOnScreen().size();
    for (auto now = start; now - start < 2000 && now - lastChange < 250; now = juce::Time::getMillisecondCounter())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
        if (const auto n = popUpsOnScreen().size(); n != count)
            count = n, lastChange = juce::Time::getMillisecondCounter();
    }
}

/** The texts of the pop-ups on screen, once the posted ones are there. */
inline juce::StringArray shownPopUps()
{
    settlePopUps();
    juce::StringArray texts;
    for (auto* window : popUpsOnScreen())
        texts.add (window->getText());
    return texts;
}

/** Closes the message pop-ups on screen, once the posted ones are there. */
inline void clearPopUps()
{
    settlePopUps();
    for (auto* window : popUpsOnScreen())
        delete window;
}

/** Tests of the store endpoints against the stand-in service, with the message pop-ups of earlier
    tests cleared away and a way to become a registered, logged-in user of the stand-in. */
class StoreTest : public WebServiceTest
{
protected:
    void SetUp() override
    {
        WebServiceTest::SetUp();
        clearPopUps();
    }

    /** Registers an account with the stand-in (starting balance 20) and logs it in: the user data
        then holds its "id", "email" and "balance", as the login panel leaves it. */
    void logIn (const juce::String& email = "ann@example.com", const juce::String& userName = "Ann")
    {
        API_Adaptor client;
        client.customerRegistration (email, userName, "secret");
        const auto record = client.customer_Login (email, "secret");
        ASSERT_TRUE (record.hasProperty ("userId")) << record.toXmlString();
        userData.setProperty ("id", record["userId"], nullptr);
        userData.setProperty ("email", email, nullptr);
        userData.setProperty ("balance", record["balance"], nullptr);
    }

    /** Waits until path has received count requests and the client has stored their replies. */
    static bool waitForQueued (API_Adaptor& client, const juce::String& path, size_t count = 1)
    {
        return service->waitForRequests (path, count) &&
               runMessageLoopUntil ([&] { return !client.isThreadRunning() && !client.isTimerRunning(); }, 10000);
    }

    /** A file of the given size in the temporary home. Up to 32 MB it holds printable bytes (the
        stand-in reports uploads as text); larger ones are sparse and cost no disk. */
    static juce::File makeFile (const juce::String& name, juce::int64 size)
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
        file.deleteFile();
        if (size == 0)
        {
            file.create();
        }
        else if (size <= (32 << 20))
        {
            juce::MemoryBlock content ((size_t) size);
            content.fillWith ('q');
            file.replaceWithData (content.getData(), content.getSize());
        }
        else
        {
            file.create();
            std::filesystem::resize_file (file.getFullPathName().toStdString(), (std::uintmax_t) size);
        }
        return file;
    }
};
} // namespace quintara::test
