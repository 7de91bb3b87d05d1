// Ownership of the current preset and its audio-clip asset: merges of clip records, their addresses,
// downloads and requests.

#include "PresetTestFixture.h"
#include "support/ImpulseFiles.h"

using namespace quintara::test;

namespace
{
// Requests to this path are what the tests count to tell whether a clip record was asked for; one
// test also sets the reply given here.
const juce::String clipInfoPath ("clip/get_audio_info/");

// The helper joins base address and path as they are, so the tests pass paths without a leading
// slash.
class PresetAssetTest : public PresetTest
{
protected:
    /** An address on the stand-in service. */
    static juce::String onService (const juce::String& path) { return service->baseAddress() + path; }
};
} // namespace

TEST_F (PresetAssetTest, APresetWithoutAClipOwnsItAndAClipNumberZeroAsksNothing)
{
    // A fresh preset reports clip number -1 and counts as owned, since there is no clip that could
    // be unowned.
    auto& p = make();
    EXPECT_EQ (p.getAssetId(), -1);
    EXPECT_TRUE (p.isAssetOwned());

    // Zero is a number that is present but names no clip, unlike the -1 above, so it has to be
    // caught separately before a request goes out.
    p.getCurrentMetadata().setProperty ("asset_id", 0, nullptr);
    p.refreshAssetMeta (true);
    // A request sent late gets 300 ms to arrive; without this wait the empty list would prove
    // nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_TRUE (service->requestsTo (clipInfoPath).empty());

    // The clip number prefers the clip record, then "asset_id", then "asset_clip".
    p.getCurrentMetadata().setProperty ("asset_id", -1, nullptr).setProperty ("asset_clip", 12, nullptr);
    // The -1 in "asset_id" counts as absent, so the lookup falls through to 12. The 4 set next on
    // the clip record wins although 12 is still there.
    EXPECT_EQ (p.getAssetId(), 12);
    p.getAssetMetaData().setProperty ("id", 4, nullptr);
    EXPECT_EQ (p.getAssetId(), 4);
    p.getCurrentMetadata().setProperty ("plugin_version", 3, nullptr);
    EXPECT_EQ (p.getCurrentPresetDebug(), "3 0");
}

TEST_F (PresetAssetTest, AMergedClipIsDownloadedOnceFromItsMendedAddress)
{
    auto& p = make();
    const auto clip = juce::File::createTempFile (".wav");
    ASSERT_TRUE (writeUnitImpulse (clip));
    juce::MemoryBlock clipBytes;
    clip.loadFileAsData (clipBytes);
    clip.deleteFile();
    // Only the address with folder 1 is served, while the record below links to folder 5462. The
    // download can therefore succeed only if the merge rewrites the link first.
    service->serveFile ("API/Media/1/clips/3.wav", clipBytes);
    const auto record = treeOf ("clip", {{"id", 3}, {"owned", true}, {"download_link", onService ("API/Media/5462/clips/3.wav")}});

    p.addAssetMetaData (record, false);
    // The copy matters: a ValueTree shares its data, so setting "owned" directly would also change
    // the record merged again further down.
    p.addAssetMetaData (record.createCopy().setProperty ("owned", false, nullptr), false);
    EXPECT_EQ (p.getAssetURL().toString (false), onService ("API/Media/1/clips/3.wav"));
    EXPECT_TRUE ((bool) p.getAssetMetaData()["owned"]); // never turned back to false

    ASSERT_TRUE (runMessageLoopUntil ([&] { return p.getAssetFile().existsAsFile(); }, 10000));
    // The file exists by now, so this third merge of the same clip must leave the request count at
    // one.
    p.addAssetMetaData (record, false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (service->requestsTo ("API/Media/1/clips/3.wav").size(), 1u);
    EXPECT_TRUE (service->requestsTo ("API/Media/5462/clips/3.wav").empty());

    // Another clip's record only reaches the library, unless forced.
    p.addAssetMetaData (treeOf ("clip", {{"id", 8}, {"title", "Other"}}), false);
    // Clip 8 differs from the current clip 3, so the unforced merge leaves the preset's record
    // alone.
    EXPECT_EQ ((int) p.getAssetMetaData()["id"], 3);
    EXPECT_TRUE (library()->getAsset (8).isValid());
    p.addAssetMetaData (treeOf ("clip", {{"id", 8}}), true);
    EXPECT_EQ ((int) p.getAssetMetaData()["id"], 8);
}

TEST_F (PresetAssetTest, AnAudioMarketAddressIsAskedForAgainOnlyOnce)
{
    auto& p = make();
    // A number from 7000 to 7999 makes it unlikely that two runs use the same clip address.
    const int id = 7000 + juce::Random::getSystemRandom().nextInt (1000);
    const auto link = onService ("audio-market/clips/" + juce::String (id) + ".wav");
    auto reply = juce::DynamicObject::Ptr (new juce::DynamicObject());
    reply->setProperty ("id", id);
    reply->setProperty ("download_link", link);
    // The reply carries the very link that caused the question. If each such link led to a new
    // request, the answer would start the next round without end.
    service->setReply (clipInfoPath, juce::var (reply.get()));

    // The preset already names this clip, so the unforced merge that follows concerns its own clip
    // and not just the library.
    p.getCurrentMetadata().setProperty ("asset_id", id, nullptr);
    p.addAssetMetaData (treeOf ("clip", {{"id", id}, {"download_link", link}}), false);
    ASSERT_TRUE (service->waitForRequests (clipInfoPath, 1));
    // The first request has arrived; the further 1.5 seconds leave room for a second one, which
    // would show up in the count.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    EXPECT_EQ (service->requestsTo (clipInfoPath).size(), 1u);
    EXPECT_EQ (p.getAssetURL().toString (false), link);
}

TEST_F (PresetAssetTest, OwnershipOfAClipIsSharedBetweenTheRecordAndTheLibrary)
{
    auto& p = make();
    auto* lib = library();
    p.getAssetMetaData().setProperty ("id", 11, nullptr);
    // With a real clip number and no "owned" on the preset's record, the library's false decides,
    // in contrast to a preset without a clip.
    lib->addOrUpdateAsset (treeOf ("sample", {{"id", 11}, {"owned", false}}));
    EXPECT_FALSE (p.isAssetOwned());

    // The record says owned: the library's record follows.
    p.setAssetOwned (true);
    EXPECT_TRUE (p.isAssetOwned());
    EXPECT_TRUE (lib->isClipOwned (11));

    // The library says owned: the record follows.
    p.getAssetMetaData().setProperty ("id", 12, nullptr).setProperty ("owned", false, nullptr);
    // Clip 12 is new to the library, so the ownership just given to clip 11 cannot influence the
    // result.
    lib->addOrUpdateAsset (treeOf ("sample", {{"id", 12}, {"owned", true}}));
    EXPECT_TRUE (p.isAssetOwned());
    EXPECT_TRUE ((bool) p.getAssetMetaData()["owned"]);

    // Ownership of the preset is kept on its own metadata, apart from the "owned" of the clip
    // record.
    p.setPresetOwned (true);
    EXPECT_TRUE (p.isPresetOwned());
    EXPECT_TRUE ((bool) p.getCurrentMetadata()["owned"]);
}
