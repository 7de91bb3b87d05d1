// States saved before inverted values were saved as played held an inverted handle's position, mirrored, and no
// mark: they load to the values they played then. States saved now mark every value as played, so that they
// restore the same wherever a handle is turned the other way.

#include "HostTestHelpers.h"
#include "HostTestSupport.h"

#include "effects/modulation_time/Tremolo.h"
#include "host/InternalEffectFactory.h"

using namespace hosttest;

namespace
{
/** A Tremolo whose "Depth" handle is turned over (inverted from its menu; kept in the machine's settings),
    saved by the code before the mark: its depth played at 75 %, "value" 25 (the handle's position), no mark. */
juce::MemoryBlock olderState()
{
    juce::MemoryBlock bytes;
    juce::File (QUINTARA_TEST_SUPPORT_DIR).getSiblingFile ("host").getChildFile ("data/tremolo_depth_inverted_before_mark.bin").loadFileAsData (bytes);
    return bytes;
}

std::unique_ptr<InternalPlugin> tremolo (bool depthInverted)
{
    std::unique_ptr<InternalPlugin> fx (createInternalEffect (TremoloProcessor::typeNumber));
    fx->loadsDefaultPreset = false;
    fx->params[TremoloProcessor::depthIndex]->setInverted (depthInverted);
    return fx;
}

float restoredDepth (InternalPlugin& fx, const juce::MemoryBlock& state)
{
    fx.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (quintara::test::waitForRestore (fx));
    return fx.params[TremoloProcessor::depthIndex]->getParamValue();
}

juce::ValueTree depthChildOf (const juce::MemoryBlock& state)
{
    const auto tree = juce::ValueTree::readFromData (state.getData(), state.getSize());
    return tree.getChildWithName ("Amp");
}
} // namespace

TEST (OlderStates, AnInvertedValueSavedBeforeItWasSavedAsPlayedLoadsToWhatItPlayedThen)
{
    const auto older = olderState();
    ASSERT_GT (older.getSize(), 0u);
    ASSERT_FALSE (depthChildOf (older).hasProperty ("value_as_played"));

    // Restored where the handle is turned as it was when the project was saved.
    auto fx = tremolo (true);
    EXPECT_FLOAT_EQ (restoredDepth (*fx, older), 75.0f);

    // Saved again now, it says so, and plays the same wherever the handle is turned.
    juce::MemoryBlock again;
    fx->getStateInformation (again);
    EXPECT_TRUE ((bool) depthChildOf (again)["value_as_played"]);
    EXPECT_DOUBLE_EQ ((double) depthChildOf (again)["value"], 75.0);
    for (const bool inverted : {false, true})
    {
        auto other = tremolo (inverted);
        EXPECT_FLOAT_EQ (restoredDepth (*other, again), 75.0f) << inverted;
    }
}

TEST (OlderStates, EveryValueSavedNowIsMarkedAsPlayedAndRestoresTheSameWhicheverWayTheHandlesAreTurned)
{
    for (const bool savedInverted : {false, true})
        for (const bool restoredInverted : {false, true})
        {
            SCOPED_TRACE (juce::String ("saved ") + (savedInverted ? "inverted" : "normal") + ", restored "
                          + (restoredInverted ? "inverted" : "normal"));
            auto fx = tremolo (savedInverted);
            fx->params[TremoloProcessor::depthIndex]->setParamValue (75.0f);
            juce::MemoryBlock state;
            fx->getStateInformation (state);
            EXPECT_TRUE ((bool) depthChildOf (state)["value_as_played"]);

            auto other = tremolo (restoredInverted);
            EXPECT_FLOAT_EQ (restoredDepth (*other, state), 75.0f);
            EXPECT_EQ (other->params[TremoloProcessor::depthIndex]->isInverted(), restoredInverted);
            juce::MemoryBlock again;
            other->getStateInformation (again);
            EXPECT_EQ (again, state);
        }
}
