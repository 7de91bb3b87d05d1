#pragma once

#include "web/API_Adaptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

/** Runs the benchmarks the command line names as a user with no store in reach runs the plug-in: settings
    and presets the processors write go to HOME and XDG_CONFIG_HOME in a folder of this run (never a real
    home), JUCE's GUI side is set up, and a default preset missing here is asked for at an address that
    refuses at once. Returns main's exit code. */
inline int runBenchmarksOffline (int argc, char** argv, const char* homeName)
{
    const auto home = juce::File::createTempFile (homeName);
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        API_Adaptor::setServiceAddress ("http://127.0.0.1:9/");
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
