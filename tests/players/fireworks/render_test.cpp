/*
 * Tests FrameSequence's composition into 255×255 images and PlayerWindow's setup and fade-driven
 * close. main forces Qt's offscreen platform unless one is already set, then creates the
 * QApplication the widgets need before running the tests.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "players/fireworks/PlayerWindow.h"

namespace zv::fireworks {
namespace {

QImage Solid(Qt::GlobalColor colour, int side = 4) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// frame_count is taken from the number of frames given.
Resource Res(std::vector<QImage> frames, int x = 0, int y = 0) {
    return Resource{x, y, static_cast<int>(frames.size()), std::move(frames)};
}

// By default the extended resource is one transparent frame, which adds nothing visible.
Chosen Both(std::vector<QImage> fireworks, Resource extended = Res({Solid(Qt::transparent)})) {
    return Chosen{Res(std::move(fireworks)), std::move(extended)};
}

bool FullyTransparent(const QImage &image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// A pixel counts as red when red is above 200, green and blue are below 60, and alpha is above
// 200.
int RedPixels(const QImage &image, const QRect &area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60 && c.alpha() > 200;
        }
    return n;
}

TEST(BraxelFrames, TwoFramesAlternateAndAFailedOneDrawsNothing) {
    // Each DrawNext moves to the next frame and wraps around, scaling it to the whole 255×255
    // area. A null frame draws a fully transparent image but still takes its turn.
    FrameSequence two(Both({Solid(Qt::red), Solid(Qt::blue)}), {}, {});
    const QColor want[] = {Qt::red, Qt::blue, Qt::red, Qt::blue};
    for (const QColor &c : want) {
        const QImage frame = two.DrawNext();
        ASSERT_EQ(frame.size(), QSize(255, 255));
        EXPECT_EQ(frame.pixelColor(127, 127), c);
        EXPECT_EQ(frame.pixelColor(254, 254), c);  // scaled to the whole area
    }
    FrameSequence failed(Both({QImage(), Solid(Qt::blue)}), {}, {});
    EXPECT_TRUE(FullyTransparent(failed.DrawNext()));
    EXPECT_EQ(failed.DrawNext().pixelColor(127, 127), QColor(Qt::blue));
}

TEST(BraxelFrames, ExtendedFrameFillsFromItsCornerToTheEdge) {
    // The 2×2 extended frame starts at 100,200 and stretches to the bottom-right corner. Pixels
    // left of or above that corner show the fireworks frame.
    FrameSequence seq(Both({Solid(Qt::red)}, Res({Solid(Qt::green, 2)}, 100, 200)), {}, {});
    const QImage frame = seq.DrawNext();
    EXPECT_EQ(frame.pixelColor(99, 254), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(254, 199), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(100, 200), QColor(Qt::green));
    EXPECT_EQ(frame.pixelColor(254, 254), QColor(Qt::green));
}

TEST(BraxelFrames, TextLinesOnlyWithBothResources) {
    const QImage plain = FrameSequence(Both({Solid(Qt::transparent)}), {}, {}).DrawNext();
    const QImage text =
        FrameSequence(Both({Solid(Qt::transparent)}), QString::fromUtf8("烟花绽放"), "Line two").DrawNext();
    EXPECT_NE(plain, text);
    EXPECT_GT(RedPixels(text, QRect(0, 0, 250, 50)), 10);
    EXPECT_GT(RedPixels(text, QRect(0, 50, 250, 50)), 10);
    EXPECT_EQ(RedPixels(text, QRect(0, 120, 255, 135)), 0);

    FrameSequence nothing(Chosen{}, "line one", "line two");
    EXPECT_TRUE(FullyTransparent(nothing.DrawNext()));
}

TEST(BraxelWindow, ToolWindowAtTheOriginThatClosesAfterTheFade) {
    ManualTimers timers;
    PlayerArgs args;
    // A display time of 0 makes the fade close at 5120 ms, as in the fade schedule tests.
    args.display_time_ms = 0;
    PlayerWindow window(timers, args, Both({Solid(Qt::red)}));
    int closed = 0;
    window.on_closed = [&] { ++closed; };
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    window.Start();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), QRect(0, 0, 255, 255));
    EXPECT_EQ(window.frame().pixelColor(0, 0), QColor(Qt::red));
    timers.Advance(5119);
    EXPECT_EQ(closed, 0);
    timers.Advance(1);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace zv::fireworks

int main(int argc, char **argv) {
    // The offscreen platform lets the tests run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
