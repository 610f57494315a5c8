// The system message window offscreen: its countdown on the close button, closing at zero, and
// staying while "自动关闭" is off.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "client/hall/SysMessage.h"

namespace zv {
namespace {

TEST(SysMessageTest, CountsDownOnTheButtonAndClosesAtZero) {
    TfrmSysMessage window;
    window.ShowMessage("维护通知");
    EXPECT_EQ(window.mmMsg->toPlainText(), "维护通知");
    EXPECT_TRUE(window.Timer1.isActive());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window.pos(), QPoint(screen.width() - window.width(), screen.height() - window.height() - 25));
    for (int n = 10; n >= 2; --n) {
        window.Tick();
        EXPECT_EQ(window.bttnClose->text(), "关闭  ( " + QString::number(n) + " )");
        EXPECT_TRUE(window.isVisible()) << n;
    }
    window.Tick();
    EXPECT_EQ(window.bttnClose->text(), "关闭  ( 1 )");
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.Timer1.isActive());

    // a new message counts from ten again
    window.ShowMessage("again");
    window.Tick();
    EXPECT_EQ(window.bttnClose->text(), "关闭  ( 10 )");
}

TEST(SysMessageTest, WithoutAutoHideItStaysUntilClosed) {
    TfrmSysMessage window;
    window.cbAutoHide->setChecked(false);
    window.ShowMessage("text");
    EXPECT_FALSE(window.Timer1.isActive());
    window.cbAutoHide->setChecked(true);
    EXPECT_TRUE(window.Timer1.isActive());
    window.cbAutoHide->setChecked(false);
    EXPECT_FALSE(window.Timer1.isActive());
    EXPECT_TRUE(window.isVisible());
    window.bttnClose->click();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace zv
