// Hosting of external plug-ins: the format manager, editor windows and the plug-in list window.
#include "HostTestSupport.h"

#include "host/pluginManager.h"

using namespace hosttest;

namespace
{
// Tests the hosting of external plug-ins through a real test VST3: creating it, the window kept
// for each instance, the plug-in list windows, and the frame around an editor. Tests that need a
// plug-in call createTestPlugin(), which gives them a raw pointer while the fixture keeps the
// ownership. Open windows and the error box hook are static state shared by the whole process, so
// TearDown() clears both after each test. The window counts rely on that: a window left open by
// one test would be counted by the next.
struct HostingTest : public ::testing::Test
{
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the editors go while their
        // processors still exist. An editor that outlived its processor would refer to a deleted
        // object.
        PluginWindow::closeAllCurrentlyOpenWindows();
        // The hook may hold a lambda that captures a test's local variables by reference; left
        // set, it would refer to a dead stack frame.
        VM_PluginFormatManager::errorBoxHook = nullptr;
    }

    /** A new instance of the test VST3, kept until the windows are closed after the test. */
    juce::AudioPluginInstance* createTestPlugin()
    {
        VM_PluginFormatManager formats;
        formats.addHostedFormats();
        juce::String error;
        auto instance = formats.createPluginInstance (testPluginDescription(), error);
        // A failure here does not end the function: a null instance is still stored and returned,
        // so callers assert on the pointer before they use it.
        EXPECT_TRUE (error.isEmpty()) << error;
        instances.push_back (std::move (instance));
        return instances.back().get();
    }

    juce::SharedResourcePointer<MySharedData> shared;
    // Declared after shared, so destroyed before it: the shared data is still there while the
    // plug-ins are deleted.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
};
} // namespace

TEST_F (HostingTest, TheTestPluginIsBuiltAndFoundByAScan)
{
    ASSERT_TRUE (testPluginFile().exists()) << testPluginFile().getFullPathName();
    const auto d = testPluginDescription();
    EXPECT_EQ (d.name, "Quintara Test Gain");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
}

TEST_F (HostingTest, FormatManagerCreatesTheTestPluginWithItsKnownGain)
{
    shared->setAudioSetup (48000.0, 256);
    auto* instance = createTestPlugin();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Quintara Test Gain");
    EXPECT_EQ (instance->getParameters().size(), 14); // thirteen of its own and the wrapper's bypass

    // The known gain of the test plug-in: one half.
    instance->prepareToPlay (48000.0, 256);
    auto block = makeSignal (256);
    // processBlock() overwrites its buffer, so the input is copied first to compare against.
    const auto dry = block;
    juce::MidiBuffer midi;
    instance->processBlock (block, midi);
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR (block.getSample (0, i), 0.5f * dry.getSample (0, i), 1.0e-6f);
    shared->setAudioSetup (44100.0, 512);
}

TEST_F (HostingTest, AMissingPluginReportsAnErrorAndNoInstance)
{
    auto d = testPluginDescription();
    // The rest of the description stays that of the real plug-in, so the format is still a known
    // one and only the file and id lead nowhere.
    d.fileOrIdentifier = "/nowhere/Missing.vst3";
    d.uniqueId = 1234;

    VM_PluginFormatManager formats;
    formats.addHostedFormats();
    juce::String error;
    EXPECT_EQ (formats.createPluginInstance (d, error), nullptr);
    EXPECT_TRUE (error.isNotEmpty());
}

TEST_F (HostingTest, TheErrorBoxIsShownOnlyOnTheMessageThread)
{
    juce::StringArray shown;
    // Title and text are joined by a bar, so that one comparison checks both.
    VM_PluginFormatManager::errorBoxHook = [&] (const juce::String& title, const juce::String& text)
    { shown.add (title + "|" + text); };

    VM_PluginFormatManager::showLoadError ("no such file");
    ASSERT_EQ (shown.size(), 1);
    EXPECT_EQ (shown[0], "Error|Sorry, Plugin cannot load.\n\nno such file");

    std::thread other ([] { VM_PluginFormatManager::showLoadError ("elsewhere"); });
    // Once the thread has ended, the pumped messages would deliver a box it had posted for later.
    // The count staying at 1 shows the call was dropped and not merely deferred.
    other.join();
    pumpMessages();
    EXPECT_EQ (shown.size(), 1);
}

TEST_F (HostingTest, AskingTwiceForAnEditorBringsTheFirstWindowBack)
{
    auto* instance = createTestPlugin();
    ASSERT_NE (instance, nullptr);

    auto* first = PluginWindow::getWindowFor (instance, false);
    ASSERT_NE (first, nullptr);
    // A window is found by its instance and its kind together; the second argument asks for the
    // generic kind.
    EXPECT_EQ (PluginWindow::getWindowFor (instance, false), first);
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 1);

    // A generic window of the same instance is another kind.
    auto* generic = PluginWindow::getWindowFor (instance, true);
    EXPECT_NE (generic, first);
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 2);
}

TEST_F (HostingTest, AnInstanceWithoutEditorOpensAGenericWindowNamedAfterIt)
{
    auto* instance = createTestPlugin();
    ASSERT_NE (instance, nullptr);
    // Without an editor of its own, the instance gets the generic one even though the call below
    // passes false.
    ASSERT_FALSE (instance->hasEditor());

    auto* window = PluginWindow::getWindowFor (instance, false);
    ASSERT_NE (window, nullptr);
    auto* editor = window->getContentComponent();
    ASSERT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor), nullptr);
    EXPECT_EQ (window->getName(), "Quintara Test Gain");
    // An ordinary window: the desktop's own title bar, not kept above every other application.
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isAlwaysOnTop());
    // The window fits its editor: a larger window would stretch it.
    juce::GenericAudioProcessorEditor natural (*instance);
    EXPECT_EQ (editor->getWidth(), natural.getWidth());
    EXPECT_EQ (editor->getHeight(), natural.getHeight());
}

TEST_F (HostingTest, ClosingTheWindowsOfOneInstanceLeavesTheOthersOpen)
{
    auto* a = createTestPlugin();
    auto* b = createTestPlugin();
    ASSERT_TRUE (a != nullptr && b != nullptr);

    PluginWindow::getWindowFor (a, false);
    PluginWindow::getWindowFor (a, true);
    auto* kept = PluginWindow::getWindowFor (b, false);

    PluginWindow::closeCurrentlyOpenWindowsFor (a);
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 1);
    // Asking again returns the same pointer, which shows that the one window left is b's.
    EXPECT_EQ (PluginWindow::getWindowFor (b, false), kept);
    // The editor went with its window, so the processor no longer has an active one.
    EXPECT_EQ (a->getActiveEditor(), nullptr);

    kept->closeButtonPressed();
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 0);
    EXPECT_EQ (b->getActiveEditor(), nullptr);
}

TEST_F (HostingTest, ManagePluginsOpensIndependentListWindows)
{
    ASSERT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (MySharedData::managePluginsCommand)));
    ASSERT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (MySharedData::managePluginsCommand)));

    // The windows are collected before any is closed, since closing one changes the list that the
    // loop indexes.
    juce::Array<PluginListWindow*> windows;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<PluginListWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            windows.add (w);

    // Each command opened a window of its own. This must stop the test on failure, as both entries
    // are indexed below.
    ASSERT_EQ (windows.size(), 2);
    for (auto* w : windows)
    {
        EXPECT_EQ (w->getName(), "Available Plugins");
        EXPECT_EQ (w->getTitleBarHeight(), 20);
        EXPECT_TRUE (w->isAlwaysOnTop());
        auto* list = dynamic_cast<juce::PluginListComponent*> (w->getContentComponent());
        ASSERT_NE (list, nullptr);
        // Every column shows whole, the manufacturer's too.
        auto& header = list->getTableListBox().getHeader();
        EXPECT_GE (list->getWidth(), header.getTotalWidth()) << "the list is narrower than its columns";
        EXPECT_GE (w->getWidth(), PluginListWindow::listWidth);
    }

    windows[0]->closeButtonPressed();
    windows[1]->closeButtonPressed();
    // Counts top-level windows of every kind, not just the lists.
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F (HostingTest, PluginContainerFramesItsContent)
{
    juce::Component content;
    content.setSize (400, 300);
    PluginContainer container (&content);
    // A border of 10 on each side: 400 + 2 * 10 = 420 wide, 300 + 2 * 10 = 320 high.
    EXPECT_EQ (container.getWidth(), 420);
    EXPECT_EQ (container.getHeight(), 320);
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (10, 10, 400, 300));
    EXPECT_EQ (container.getConstrainer().getMinimumWidth(), 300);
    EXPECT_EQ (container.getConstrainer().getMaximumHeight(), 1000);
    EXPECT_FALSE (container.getWantsKeyboardFocus());

    container.setSize (600, 500);
    // Resizing the container resizes the content inside the same border: 600 - 20 = 580 and 500 -
    // 20 = 480.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (10, 10, 580, 480));

    // The snapshot makes the container paint itself without being on the desktop.
    auto image = container.createComponentSnapshot (container.getLocalBounds());
    EXPECT_EQ (image.getWidth(), 600);
}
