#include "host/pluginManager.h"

PluginListWindow::PluginListWindow()
    : juce::DocumentWindow ("Available Plugins", juce::LookAndFeel::getDefaultLookAndFeel().findColour (10000),
                            juce::DocumentWindow::closeButton)
{
    userSettingsFolder.createDirectory();

    setUsingNativeTitleBar (true);
    setContentOwned (new juce::PluginListComponent (sharedData->formatManager, sharedData->knownPluginList,
                                                    getDeadMansPedalFile(), nullptr, true),
                     true);
    setResizable (true, false);
    centreWithSize (600, 500);
    setVisible (true);
}

PluginListWindow::~PluginListWindow()
{
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    delete this;
}

juce::File PluginListWindow::getDeadMansPedalFile()
{
    return userSettingsFolder.getChildFile ("RecentlyCrashedPluginsList");
}
