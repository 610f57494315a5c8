// The video panel: a picture presented on another thread (a plain one, the render library's worker)
// is painted on the GUI thread the right way up, in its colours, scaled into its rectangle; a
// cleared panel is black.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <thread>
#include <vector>

#include "client/media/AVShow.h"
#include "client/media/VideoPanel.h"
#include "tests/support/QtTestMain.h"

namespace zv {
namespace {

// 2 x 2, bottom-up, blue-green-red bytes: the bottom row blue and green, the top row red and white.
const std::vector<uint8_t> kPicture = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class VideoPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        panel_ = std::make_unique<TVideoPanel>(queue_);
        panel_->resize(40, 40);
        panel_->installEventFilter(&counter_);
        panel_->show();
        UntilRepainted();  // shown: what paints next was asked for by the test
    }
    // The GUI thread's events until the panel paints again; a repaint never asked for hangs the test.
    void UntilRepainted() {
        const int before = counter_.paints;
        while (counter_.paints == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QColor At(int x, int y) { return panel_->grab().toImage().pixelColor(x, y); }

    MessageQueue queue_;
    PaintCounter counter_;
    std::unique_ptr<TVideoPanel> panel_;
};

TEST_F(VideoPanelTest, PresentedOnAnotherThreadItIsPaintedScaledIntoItsRectangle) {
    EXPECT_FALSE(panel_->HasPicture());
    std::thread([this] {
        ZvWindow *handle = panel_->Handle();
        handle->present(handle, kPicture.data(), 2, 2, 10, 0, 20, 40);
    }).join();
    UntilRepainted();
    ASSERT_TRUE(panel_->HasPicture());
    EXPECT_EQ(panel_->Picture().pixelColor(0, 0), QColor(Qt::red));  // kept top-down
    struct Probe {
        int x, y;
        Qt::GlobalColor colour;
    } probes[] = {{2, 2, Qt::black}, {37, 37, Qt::black},  // outside the rectangle
                  {11, 1, Qt::red},  {28, 1, Qt::white},  {11, 38, Qt::blue}, {28, 38, Qt::green}};
    const QImage shown = panel_->grab().toImage();
    for (const Probe &p : probes)
        EXPECT_EQ(shown.pixelColor(p.x, p.y), QColor(p.colour)) << p.x << "," << p.y;

    panel_->ClearPicture();
    EXPECT_FALSE(panel_->HasPicture());
    EXPECT_EQ(At(11, 1), QColor(Qt::black));
}

TEST_F(VideoPanelTest, TheRenderLibraryDrawsIntoIt) {
    TAVShowBase::SetLibraryPath(ZV_PAVIMO_PATH);
    TAVShowVideo video;
    ASSERT_TRUE(video.InitVideo(2, 2));
    ASSERT_TRUE(video.SetWindow(panel_->Handle(), 0, 0, 40, 40));
    ASSERT_TRUE(video.VideoStart());
    video.ShowVideo(kPicture.data());
    UntilRepainted();
    EXPECT_EQ(At(1, 1), QColor(Qt::red));
    EXPECT_EQ(At(38, 38), QColor(Qt::green));
}

}  // namespace
}  // namespace zv

int main(int argc, char **argv) { return zv::test::RunQtTests(argc, argv); }
