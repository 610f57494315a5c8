/*
 * Draws the castle strip from an HTML page without a web engine. ReadPage takes the plain text and
 * up to three colours from the page, and SetPage restarts the scroll only when the text changed.
 * Restart decides whether the text scrolls or sits centred, Step moves it left on the timer and
 * wraps it to the right edge, and show, hide and resize events restart or stop the timer.
 */
#include "client/room/ui/CastleMarquee.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

namespace zv {

namespace {
// as the page's marquee moved: 3 pixels every 85 ms
constexpr int kStepPx = 3, kStepMs = 85;
}  // namespace

TCastleMarquee::TCastleMarquee(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(13);
    setFont(f);
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
}

TCastleMarquee::Look TCastleMarquee::ReadPage(const std::string &html) {
    Look look;
    const QString page = QString::fromStdString(html);
    QTextDocument doc;
    doc.setHtml(page);
    // blanks and line breaks of the page's source run together as a browser runs them
    static const QRegularExpression breaks("[\\r\\n\\t ]+");
    look.text = doc.toPlainText().replace(breaks, " ").trimmed();
    static const QRegularExpression gradient(
        R"(linear-gradient\([^,]*,\s*(#[0-9a-fA-F]{3,6})\s*,\s*(#[0-9a-fA-F]{3,6})\s*\))");
    // Only the first linear-gradient with two hex colours counts; a page without one keeps the
    // default colours.
    if (const auto m = gradient.match(page); m.hasMatch()) {
        look.from = QColor(m.captured(1));
        look.to = QColor(m.captured(2));
    }
    // The required ;, { or blank before "color" keeps background-color from matching.
    static const QRegularExpression ink(R"([;{\s]color\s*:\s*(#[0-9a-fA-F]{3,6}))");
    if (const auto m = ink.match(page); m.hasMatch()) look.ink = QColor(m.captured(1));
    return look;
}

void TCastleMarquee::SetPage(const std::string &html) {
    look_ = ReadPage(html);
    // Same text: only the colours can differ, so the strip repaints without resetting the scroll
    // position.
    if (look_.text == text_) {
        update();
        return;
    }
    text_ = look_.text;
    setAccessibleDescription(text_);
    Restart();
}

void TCastleMarquee::Restart() {
    text_width_ = QFontMetrics(font()).horizontalAdvance(text_);
    const bool moves = isVisible() && !text_.isEmpty() && text_width_ > width();
    // Wide text starts just past the right edge; narrow text is centred, so a 200-pixel text in a
    // 300-pixel strip gets offset 50.
    offset_ = moves ? width() : (width() - text_width_) / 2;
    if (moves && !timer_.isActive()) timer_.start();
    if (!moves) timer_.stop();
    update();
}

void TCastleMarquee::Step() {
    offset_ -= kStepPx;
    // A 400-pixel text starts again at the right edge once its offset falls below -400.
    if (offset_ + text_width_ < 0) offset_ = width();
    update();
}

void TCastleMarquee::paintEvent(QPaintEvent *) {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, look_.from);
    g.setColorAt(1, look_.to);
    p.fillRect(rect(), g);
    if (text_.isEmpty()) return;
    p.setPen(look_.ink);
    p.drawText(QRect(offset_, 0, text_width_ + 4, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

void TCastleMarquee::showEvent(QShowEvent *) { Restart(); }
void TCastleMarquee::hideEvent(QHideEvent *) { timer_.stop(); }
void TCastleMarquee::resizeEvent(QResizeEvent *) { Restart(); }

}  // namespace zv
