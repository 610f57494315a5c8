// The client's bindings of the codec and spectrum libraries: one load per process, counted uses,
// and objects that stay harmless without their library.
#include <gtest/gtest.h>

#include <vector>

#include "client/media/AVCode.h"
#include "client/media/FTTShow.h"

namespace zv {
namespace {

// The sound format handed to every spectrum call in these tests.
constexpr WaveFormatEx kPcm{kWaveFormatPcm, 2, 11025, 44100, 4, 16, 0};

// Every library path the test changes is put back.
class Loaders : public ::testing::Test {
protected:
    void TearDown() override {
        TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
        TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
    }
    // Every call on the objects yields 0 and changes nothing.
    static void ExpectInert(TVEnCode &enc, TVDeCode &dec, TFTTShow &show) {
        // Input bytes are 7 and output bytes are 9, so any write into the output shows up in the
        // comparison with a buffer of all 9s.
        std::vector<uint8_t> frame(kCodecBufferBytes, 7), out(kCodecBufferBytes, 9);
        // key starts at -1 so that the encoder setting it to 0 can be seen.
        int32_t key = -1;
        EXPECT_FALSE(enc.Created());
        EXPECT_EQ(enc.InitVEncoder(240, 180, 64000, 25), 0);
        EXPECT_EQ(enc.VEncode(frame.data(), 240 * 180 * 3, kCodecBufferBytes, out.data(), key), 0);
        EXPECT_EQ(key, 0);
        EXPECT_FALSE(dec.Created());
        EXPECT_EQ(dec.InitVDecoder(), 0);
        EXPECT_EQ(dec.VDecode(frame.data(), 100, out.data(), key), 0);
        EXPECT_EQ(out, std::vector<uint8_t>(kCodecBufferBytes, 9));
        EXPECT_FALSE(show.Loaded());
        TOutputArray levels;
        // Levels start at 5, so an array the spectrum call left alone is told apart from one it
        // cleared.
        levels.fill(5);
        show.ComputeFFT(frame.data(), 4096, levels, kPcm, 4096);
        EXPECT_EQ(levels[0], 5);
    }
};

TEST_F(Loaders, LoadOncePerProcessAndUnloadAfterTheLastUser) {
    TAVCodeBase::SetLibraryPath(ZV_CODEC_PATH);
    TFTTShowBase::SetLibraryPath(ZV_HADREL_PATH);
    {
        TVEnCode enc;
        TVDeCode dec;
        TFTTShow show;
        EXPECT_TRUE(enc.Created());
        EXPECT_TRUE(dec.Created());
        EXPECT_TRUE(show.Loaded());
        // The encoder and the decoder each hold one use of the codec library; the spectrum object
        // holds one use of its own library.
        EXPECT_EQ(TAVCodeBase::UseCount(), 2);
        EXPECT_EQ(TFTTShowBase::UseCount(), 1);
        // AddRef hands back the one shared loader on every call; each AddRef is paired with a
        // Release, so the count is back to 2 before the objects go out of scope.
        LibraryLoader *a = TAVCodeBase::AddRef();
        LibraryLoader *b = TAVCodeBase::AddRef();
        EXPECT_EQ(a, b);
        TAVCodeBase::Release();
        TAVCodeBase::Release();
    }
    // Destroying the three objects drops both counts to 0.
    EXPECT_EQ(TAVCodeBase::UseCount(), 0);
    EXPECT_EQ(TFTTShowBase::UseCount(), 0);
    TAVCodeBase::Release();  // one release too many does not go below zero
    EXPECT_EQ(TAVCodeBase::UseCount(), 0);
}

TEST_F(Loaders, AMissingLibraryOrExportLeavesTheObjectsInert) {
    // In the second case the codec path names the spectrum library and the spectrum path names
    // another library, so both load but neither exports what its binding looks for.
    struct Case {
        const char *name, *codec, *spectrum;
        int uses;  // the library loads, but lacks the exports
    } cases[] = {
        {"no library", "/nonexistent/libCodec.so", "/nonexistent/libHadrel.so", 0},
        {"other library", ZV_HADREL_PATH, ZV_QUORRA_PATH, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TAVCodeBase::SetLibraryPath(c.codec);
        TFTTShowBase::SetLibraryPath(c.spectrum);
        // Fresh objects on each pass, so each case loads with its own paths.
        TVEnCode enc;
        TVDeCode dec;
        TFTTShow show;
        EXPECT_EQ(TAVCodeBase::UseCount(), c.uses);
        ExpectInert(enc, dec, show);
    }
}

TEST_F(Loaders, ExceptionsInsideTheLibraryCountAsZero) {
    // Both bindings load a library whose exported calls throw; every result below must come back
    // as 0 instead of an exception leaving the test.
    TAVCodeBase::SetLibraryPath(ZV_THROWING_PATH);
    TFTTShowBase::SetLibraryPath(ZV_THROWING_PATH);
    TVEnCode enc;
    TVDeCode dec;
    TFTTShow show;
    ASSERT_TRUE(enc.Created());
    std::vector<uint8_t> frame(kCodecBufferBytes), out(kCodecBufferBytes);
    int32_t key = -1;
    EXPECT_EQ(enc.InitVEncoder(240, 180, 64000, 25), 0);
    EXPECT_EQ(enc.VEncode(frame.data(), 240 * 180 * 3, kCodecBufferBytes, out.data(), key), 0);
    EXPECT_EQ(dec.VDecode(frame.data(), 100, out.data(), key), 0);
    TOutputArray levels{};
    // Nothing is checked on the levels: this call passes as long as no exception escapes it.
    show.ComputeFFT(frame.data(), 4096, levels, kPcm, 4096);
}

}  // namespace
}  // namespace zv
