// Pieces both media windows draw: the ten-bar level meter over the picture (bar i at x 3i + 1, two
// pixels wide, rising from the bottom by its level 0..16, the level picture stretched into it) and
// the switch pictures cut from a strip.
#pragma once

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <array>

namespace zv {

// The hint of a speaker's name: the mic time the room gives ("" when not limited).
inline QString MicTimeHint(int64_t ms) {
    if (ms <= 0) return QString();
    const int64_t seconds = ms / 1000;
    return QString("麦时：%1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

// A bar of a media window: its row of controls, and the window watching it (to drag, to show the
// top bar). A top bar darkens the picture under it.
inline QHBoxLayout *MediaBar(QWidget *&bar, QWidget *window, const char *name, bool top) {
    bar = new QWidget(window);
    bar->setObjectName(name);
    bar->installEventFilter(window);
    // the room's skin dresses buttons for dialogs (border, padding, a minimum height) and would hang
    // them out of a bar this low: the bars' buttons are plain text
    const QString buttons =
        "QPushButton{border:none;background:transparent;padding:0px 3px;min-height:0px}"
        "QPushButton:hover{color:#2b7de9}QPushButton:disabled{color:#9aa7b6}";
    if (top)
        bar->setStyleSheet(QString("#%1{background:rgba(0,0,0,110)} ").arg(name) + buttons +
                           "QPushButton{color:white}");
    else
        bar->setStyleSheet(buttons);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    return row;
}

// A two-state switch of a media window's bar, named for the screen reader by its tip.
inline QToolButton *MediaSwitch(QWidget *parent, const char *name, const QString &tip) {
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFixedSize(20, 20);
    return b;
}

inline QPushButton *MediaButton(QWidget *parent, const char *name, const QString &text, const QString &tip) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setFlat(true);
    b->setFixedHeight(20);
    return b;
}

// Drags a media window by its picture and bars: a top-level window as if by its caption, a window
// inside the room within it. grab keeps the press point between events.
inline void DragByEvent(QWidget *w, QEvent *e, QPoint &grab) {
    if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseMove) return;
    const auto *m = static_cast<QMouseEvent *>(e);
    if (w->isWindow()) {
        if (e->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton && w->windowHandle())
            w->windowHandle()->startSystemMove();
        return;
    }
    const QPoint at = m->globalPosition().toPoint();
    if (e->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton)
        grab = at - w->pos();
    else if (e->type() == QEvent::MouseMove && (m->buttons() & Qt::LeftButton))
        w->move(at - grab);
}

// Picture i of a strip of square icons, its corner colour made clear.
inline QPixmap StripPicture(const QImage &strip, int i) {
    const int h = strip.height();
    if (h <= 0 || strip.width() < (i + 1) * h) return {};
    QImage square = strip.copy(i * h, 0, h, h).convertToFormat(QImage::Format_ARGB32);
    const QRgb clear = square.pixel(0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < h; ++x)
            if (square.pixel(x, y) == clear) square.setPixel(x, y, qRgba(0, 0, 0, 0));
    return QPixmap::fromImage(square);
}

// A switch's pictures for on and off, from a strip; the button shows the one of its state.
inline void SetSwitchPictures(QToolButton *b, const QImage &strip, int on, int off) {
    QIcon icon;
    icon.addPixmap(StripPicture(strip, on), QIcon::Normal, QIcon::On);
    icon.addPixmap(StripPicture(strip, off), QIcon::Normal, QIcon::Off);
    b->setIcon(icon);
}

class TLevelMeter : public QWidget {
public:
    TLevelMeter(QWidget *parent, const QImage &bar) : QWidget(parent), bar_(bar) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName("pnlMeter");
    }
    void SetLevels(const std::array<int32_t, 10> &levels) {
        levels_ = levels;
        update();
    }
    const std::array<int32_t, 10> &Levels() const { return levels_; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        for (int i = 0; i < 10; ++i) {
            const int level = std::min(levels_[size_t(i)], 16);
            if (level <= 0) continue;
            const QRect r(3 * i + 1, height() - level, 2, level);
            if (bar_.isNull())
                p.fillRect(r, QColor(80, 200, 80));
            else
                p.drawImage(r, bar_);
        }
    }

private:
    QImage bar_;
    std::array<int32_t, 10> levels_{};
};

}  // namespace zv
