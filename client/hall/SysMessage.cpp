/*
 * Shows a read-only, always-on-top notice near the bottom-right corner of the primary screen.
 * While auto-close is checked it counts down once a second on the close button and closes itself
 * at zero. The checkbox, ShowMessage and hideEvent all start or stop the same timer, and only
 * ShowMessage resets the count.
 */
#include "client/hall/SysMessage.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace zv {

TfrmSysMessage::TfrmSysMessage(QWidget *parent)
    : QDialog(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName("frmSysMessage");
    setWindowTitle("系统消息");
    mmMsg = new QPlainTextEdit(this);
    mmMsg->setObjectName("mmMsg");
    mmMsg->setAccessibleName("系统消息");
    mmMsg->setReadOnly(true);
    bttnClose = new QPushButton("关闭", this);
    bttnClose->setObjectName("bttnClose");
    bttnClose->setAccessibleName("关闭");
    cbAutoHide = new QCheckBox("自动关闭", this);
    cbAutoHide->setObjectName("cbAutoHide");
    cbAutoHide->setAccessibleName("自动关闭");
    cbAutoHide->setChecked(true);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(cbAutoHide);
    bottom->addStretch();
    bottom->addWidget(bttnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mmMsg, 1);
    layout->addLayout(bottom);
    resize(300, 200);

    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Tick(); });
    connect(cbAutoHide, &QCheckBox::toggled, this, [this](bool on) {
        // The timer starts only when the window is visible, so ticking the box on a hidden window
        // starts no background count. Unticking stops the count where it is.
        if (on && isVisible())
            Timer1.start();
        else
            Timer1.stop();
    });
    connect(bttnClose, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmSysMessage::ShowMessage(const QString &text) {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // Uses the full screen rectangle, and the extra 25 pixels lift the window above the bottom
        // edge.
        move(s.width() - width(), s.height() - height() - 25);
    }
    mmMsg->setPlainText(text);
    countdown_ = 10;
    if (cbAutoHide->isChecked()) Timer1.start();
    show();
}

void TfrmSysMessage::Tick() {
    bttnClose->setText("关闭  ( " + QString::number(countdown_) + " )");
    // The count is shown before it drops: starting from 10, the ticks show 10 down to 1, and the
    // tenth tick reaches 0 and closes the window.
    if (--countdown_ <= 0) close();
}

void TfrmSysMessage::hideEvent(QHideEvent *e) {
    // Every hide, the close at zero included, stops the timer.
    Timer1.stop();
    QDialog::hideEvent(e);
}

}  // namespace zv
