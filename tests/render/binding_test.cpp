// The client's binding of the render library: one load per process, exports looked up at each
// call, and a binding that stays harmless without its library.
#include <gtest/gtest.h>

#include <vector>

#include "client/media/AVShow.h"
#include "tests/devices/AvTestSupport.h"

namespace zv {
namespace {

class AVShowBinding : public ::testing::Test {
protected:
    // Tests change the library path, so putting the real one back keeps later tests in the process
    // loading the render library.
    void TearDown() override { TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH); }
};

TEST_F(AVShowBinding, DrawsThroughTheLibrary) {
    TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
    testing::RecordingWindow window;
    {
        TAVShowVideo video;
        ASSERT_TRUE(video.Created());
        // While a video object lives, the shared load is counted once. After the scope below, the
        // count is back to 0.
        EXPECT_EQ(TAVShowBase::UseCount(), 1);
        // Starting fails before InitVideo and SetWindow have been called.
        EXPECT_FALSE(video.VideoStart());
        EXPECT_TRUE(video.InitVideo(2, 2));
        EXPECT_TRUE(video.SetWindow(window.handle(), 0, 0, 20, 20));
        EXPECT_TRUE(video.VideoStart());
        // 12 bytes are 2x2 pixels at 3 bytes each, the size given to InitVideo.
        const std::vector<uint8_t> frame(12, 0x5A);
        video.ShowVideo(frame.data());
        ASSERT_TRUE(testing::WaitFor([&] { return window.Count() == 1; }));
        EXPECT_EQ(window.Last().rgb, frame);
        // These calls return nothing, so they are only driven through the binding here.
        video.VHideWindow();
        video.VShowWindow();
        video.VRenderResize(10, 10);
    }
    EXPECT_EQ(TAVShowBase::UseCount(), 0);
}

TEST_F(AVShowBinding, WithoutTheLibraryEveryCallYieldsZero) {
    // Both a file that does not exist and ZV_NOT_PAVIMO_PATH must leave the binding without a
    // usable library.
    for (const char *path : {"/nonexistent/libPavimo.so", ZV_NOT_PAVIMO_PATH}) {
        SCOPED_TRACE(path);
        TAVShowBase::SetLibraryPath(path);
        testing::RecordingWindow window;
        TAVShowVideo video;
        EXPECT_FALSE(video.Created());
        EXPECT_FALSE(video.InitVideo(2, 2));
        EXPECT_FALSE(video.SetWindow(window.handle(), 0, 0, 1, 1));
        EXPECT_FALSE(video.VideoStart());
        const std::vector<uint8_t> frame(12, 1);
        video.ShowVideo(frame.data());
        video.VideoSnap("/tmp/never.bmp");
        // Neither ShowVideo nor VideoSnap reached the window.
        EXPECT_EQ(window.Count(), 0u);
    }
}

}  // namespace
}  // namespace zv
