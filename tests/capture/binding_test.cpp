// The client's binding of the capture library: one load per process, counted uses, every export
// reached by name, and a binding that stays harmless without its library.
#include <gtest/gtest.h>

#include <atomic>

#include "capture/Ludrex.h"
#include "client/media/Ludrex.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

// TearDown points the binding back at the real library, so a test that changes the path does not
// affect later tests.
class LudrexBinding : public ::testing::Test {
protected:
    void TearDown() override { TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH); }
};

// Two live instances count as two uses, and the count returns to 0 once both are destroyed at the
// end of the block.
TEST_F(LudrexBinding, CapturesThroughTheLibraryAndCountsUses) {
    TLudrexBase::SetLibraryPath(ZV_LUDREX_PATH);
    std::atomic<int> frames{0}, other{0};
    {
        TLudrex capture([&](const uint8_t *, int32_t length, uint64_t) {
            // Counts only frames of the set size: 240 * 180 * 3 = 129600 bytes.
            if (length == 240 * 180 * 3) ++frames;
        });
        TLudrex second;
        ASSERT_TRUE(capture.Created());
        EXPECT_EQ(TLudrexBase::UseCount(), 2);
        EXPECT_EQ(capture.GetCapDevCount(LUDREX_KIND_VIDEO), 1);
        EXPECT_EQ(capture.GetCapDevName(LUDREX_KIND_VIDEO, 0), "Zavira Test Pattern Camera");
        EXPECT_EQ(capture.GetCapDevName(LUDREX_KIND_VIDEO, 3), "");
        EXPECT_TRUE(capture.SelectCapDev(0, -1));
        // A rate of 0 is refused and leaves LUDREX_INVALID_PARAMETER as the last error.
        EXPECT_FALSE(capture.SetVideoCapDevProperty(240, 180, 0));
        EXPECT_EQ(capture.AVGetLastError(), LUDREX_INVALID_PARAMETER);
        EXPECT_TRUE(capture.SetVideoCapDevProperty(240, 180, 15));
        int32_t w = 0, h = 0, fps = 0;
        EXPECT_TRUE(capture.GetVideoCapDevProperty(w, h, fps));
        // Checks both sizes in one value: 240 * 1000 + 180 = 240180.
        EXPECT_EQ(w * 1000 + h, 240180);
        ASSERT_TRUE(capture.Run());
        ASSERT_TRUE(testing::WaitFor([&] { return frames >= 2; }));
        // A new callback takes over; the old one is not called once the swap returned.
        capture.SetVideoCallback([&](const uint8_t *, int32_t, uint64_t) { ++other; });
        const int before = frames;
        ASSERT_TRUE(testing::WaitFor([&] { return other >= 2; }));
        // One frame already being delivered when the swap happened may still reach the old
        // callback.
        EXPECT_LE(frames, before + 1);
        capture.Stop();
        EXPECT_TRUE(capture.Reset());
    }
    EXPECT_EQ(TLudrexBase::UseCount(), 0);
}

TEST_F(LudrexBinding, WithoutTheLibraryEveryCallYieldsZero) {
    // Both a missing file and ZV_NOT_LUDREX_PATH leave the binding without its library. Every call
    // then returns 0, false or an empty string, and Stop does nothing.
    for (const char *path : {"/nonexistent/libLudrex.so", ZV_NOT_LUDREX_PATH}) {
        SCOPED_TRACE(path);
        TLudrexBase::SetLibraryPath(path);
        TLudrex capture;
        EXPECT_FALSE(capture.Created());
        EXPECT_EQ(capture.GetCapDevCount(0), 0);
        EXPECT_EQ(capture.GetCapDevName(0, 0), "");
        EXPECT_FALSE(capture.SelectCapDev(-2, -2));
        EXPECT_FALSE(capture.Run());
        EXPECT_FALSE(capture.ShowPreview(true));
        EXPECT_EQ(capture.GetCurAudCapDevVolume(), 0);
        EXPECT_EQ(capture.AVGetLastError(), 0);
        capture.Stop();
    }
}

}  // namespace
}  // namespace zv
