// The internal effect factory and the gain effect.
#include "HostTestSupport.h"

#include "host/GainProcessor.h"
#include "host/InternalEffectFactory.h"
#include "host/pluginManager.h"

using namespace hosttest;

namespace
{
// Wraps the factory's raw pointer so each test owns its effect and frees it on exit. A number
// without a processor gives null, so test the result before using it.
std::unique_ptr<InternalPlugin> makeEffect (int type)
{
    return std::unique_ptr<InternalPlugin> (createInternalEffect (type));
}

/** The effect's own work on one block (the base's nodes and fades are not part of it). */
juce::AudioBuffer<float> process (InternalPlugin& p, int offset)
{
    // Passing offsets that grow by 512 makes successive blocks continue one signal.
    auto buffer = makeSignal (512, 2, offset);
    juce::MidiBuffer midi;
    p.processBlock_internal (buffer, midi);
    return buffer;
}
} // namespace

TEST (EffectFactory, NumbersWithoutAProcessorYieldNone)
{
    // Covers a negative number, zero, gaps between the numbers that do build, and one far past
    // them.
    for (int type : {-1, 0, 7, 9, 13, 14, 20, 22, 30, 33, 34, 36, 44, 51, 53, 55, 1000})
        EXPECT_EQ (makeEffect (type), nullptr) << type;
}

TEST (EffectFactory, BuildsTheProcessorsOfThisBuildWithTheirTypeNumbers)
{
    for (int type : { 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 15, 16, 17, 18, 19, 21, 31, 32, 35, 37, 38, 40, 41, 42, 43, 52, 54 })
    {
        // Goes through the static creator instead of makeEffect; the caller owns the returned
        // pointer here too.
        std::unique_ptr<InternalPlugin> fx (InternalPlugin::CreatePluginInstance (type));
        ASSERT_NE (fx, nullptr) << type;
        EXPECT_EQ (fx->pluginType, type);
        EXPECT_FALSE (fx->isMaster) << type;
        EXPECT_TRUE (fx->getName().isNotEmpty()) << type;
    }
}

TEST (EffectFactory, FormatManagerBuildsNativeDescriptions)
{
    juce::PluginDescription d;
    // Only the number is filled in, so the lookup has to work without a name or format.
    d.uniqueId = 43;
    auto fx = VM_PluginFormatManager::buildNativePlugin (d);
    ASSERT_NE (fx, nullptr);
    EXPECT_EQ (fx->getName(), "Gain");
    d.uniqueId = 7;
    EXPECT_EQ (VM_PluginFormatManager::buildNativePlugin (d), nullptr);
}

TEST (GainEffect, DescribesItselfAsNativeType43)
{
    auto fx = makeEffect (43);
    ASSERT_NE (fx, nullptr);
    juce::PluginDescription d;
    fx->fillInPluginDescription (d);
    EXPECT_EQ (d.name, "Gain");
    EXPECT_EQ (d.uniqueId, 43);
    EXPECT_EQ (d.category, "Native");
    EXPECT_EQ (d.pluginFormatName, "custom");
    EXPECT_TRUE (fx->hasEditor());
    EXPECT_FALSE (fx->isMaster);

    auto* gain = fx->params[0];
    EXPECT_EQ (gain->getId().toString(), "Gain");
    EXPECT_EQ (gain->getUnits(), "dB");
    EXPECT_FLOAT_EQ (gain->getMaxRange().start, -100.0f);
    EXPECT_FLOAT_EQ (gain->getMaxRange().end, 24.0f);
    EXPECT_NEAR (gain->getParamValue(), 0.0f, 1.0e-4f);
    // The default is a linear position: 0 dB lies 100 of 124 dB above the bottom, and 100 / 124 =
    // 0.8064516. The range itself is skewed, so the same 0 dB converts to 0.5 there.
    EXPECT_NEAR (gain->getDefaultProportion(), 0.8064516f, 1.0e-6f);
    EXPECT_NEAR (gain->getMaxRange().convertTo0to1 (0.0f), 0.5f, 1.0e-4f);
    // Registered once with the host side, although the factory registers again.
    EXPECT_EQ (fx->getParameters().size(), 1);
}

TEST (GainEffect, UnityPassesAudioFromTheSecondBlockAndMinus100IsSilent)
{
    auto fx = makeEffect (43);
    fx->prepareToPlay (44100.0, 512);

    // The first block's output is dropped, as unity is only promised from the second one on.
    process (*fx, 0);
    for (int b = 1; b < 4; ++b)
    {
        auto out = process (*fx, 512 * b);
        EXPECT_LT (maxDifference (out, makeSignal (512, 2, 512 * b)), 1.0e-6f) << b;
    }

    fx->params[0]->setParamValue (-100.0f);
    // This block still carries the ramp down from unity, so only the next is measured. Plain
    // conversion of -100 dB would leave a factor of 0.00001; the exact zero expected below means
    // the bottom of the range mutes.
    process (*fx, 0);
    auto silent = process (*fx, 512);
    EXPECT_EQ (silent.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (allFinite (silent));
}

TEST (GainEffect, ChangesAreRampedOverOneBlock)
{
    auto fx = makeEffect (43);
    fx->prepareToPlay (44100.0, 512);
    // Lets the gain settle at unity so the ramp under test starts from 1.
    for (int b = 0; b < 3; ++b)
        process (*fx, 0);

    fx->params[0]->setParamValue (-6.0f);
    // With a constant input of 1, every output sample is the gain applied to it.
    juce::AudioBuffer<float> ones (2, 512);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 512);
    juce::MidiBuffer midi;
    fx->processBlock_internal (ones, midi);
    // 10^(-0.3) is about 0.501, so halfway through the block the gain should be about 0.751.
    const auto target = std::pow (10.0f, -6.0f * 0.05f);
    EXPECT_NEAR (ones.getSample (0, 0), 1.0f, 1.0e-5f);
    EXPECT_NEAR (ones.getSample (0, 256), 1.0f + (target - 1.0f) * 0.5f, 1.0e-3f);
    // The ramp would arrive at sample 512, the start of the next block, so the last sample, about
    // 0.502, is still just above the target.
    EXPECT_GT (ones.getSample (1, 511), target);
}

TEST (GainEffect, EditorShowsOneCentredKnob)
{
    auto fx = makeEffect (43);
    std::unique_ptr<juce::Component> ui (fx->createNativeUI());
    auto* gainUI = dynamic_cast<GainUI*> (ui.get());
    ASSERT_NE (gainUI, nullptr);
    EXPECT_EQ (ui->getWidth(), 150);
    EXPECT_EQ (ui->getHeight(), 150);
    ASSERT_EQ (gainUI->getNumKnobs(), 1);
    // Centred in 150 by 150: 45 + 60 + 45 across and 39 + 72 + 39 down.
    EXPECT_EQ (gainUI->getKnob (0)->getBounds(), juce::Rectangle<int> (45, 39, 60, 72));
    EXPECT_TRUE (gainUI->getKnob (0)->isVisible());

    const auto image = ui->createComponentSnapshot (ui->getLocalBounds());
    auto file = juce::File (QUINTARA_BINARY_DIR).getChildFile ("snapshots/GainUI.png");
    file.getParentDirectory().createDirectory();
    // The output stream appends to an existing file, so an old image has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
