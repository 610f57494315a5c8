/*
 * Composes each 255 x 255 picture from the current frame of each resource and the two text lines,
 * then DrawNext steps each resource on, wrapping at its frame count.
 */
#include "players/fireworks/Frames.h"

#include <QFontDatabase>
#include <QPainter>

namespace zv::fireworks {

namespace {

// The texts were laid out for a Chinese system's song typeface; any CJK face keeps them readable.
QString TextFamily() {
    const QStringList families = QFontDatabase::families();
    // Named song faces are tried first, then the first non-private Simplified Chinese family; the
    // last fallback is a name that may not be installed, left to Qt's font matching.
    for (const char *wanted : {"宋体", "SimSun", "NSimSun"})
        if (families.contains(QString::fromUtf8(wanted))) return QString::fromUtf8(wanted);
    for (const QString &family : QFontDatabase::families(QFontDatabase::SimplifiedChinese))
        if (!QFontDatabase::isPrivateFamily(family)) return family;
    return QString::fromUtf8("宋体");
}

const QImage *FrameAt(const Resource &r, int index) {
    // Null for an index past the loaded frames or a frame that failed to load, so that position
    // draws nothing.
    return index < static_cast<int>(r.frames.size()) && !r.frames[index].isNull() ? &r.frames[index]
                                                                                  : nullptr;
}

// frame_count 3 cycles 0, 1, 2, 0; a count of 0 or 1 stays at 0.
int Advance(const Resource &r, int index) { return index + 1 >= r.frame_count ? 0 : index + 1; }

void DrawLine(QPainter &p, const QString &text, int top) {
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // A half-transparent white copy one pixel down and right shadows the red text.
    p.setPen(QColor(255, 255, 255, 0x80));
    p.drawText(QRectF(1, top + 1, 252, 52), flags, text);
    p.setPen(QColor(255, 0, 0));
    p.drawText(QRectF(0, top, 250, 50), flags, text);
}

}  // namespace

FrameSequence::FrameSequence(Chosen chosen, QString line1, QString line2)
    : chosen_(std::move(chosen)), line1_(std::move(line1)), line2_(std::move(line2)) {}

QImage FrameSequence::DrawNext() {
    QImage frame = Draw();
    if (chosen_.fireworks) fireworks_index_ = Advance(*chosen_.fireworks, fireworks_index_);
    if (chosen_.extended) extended_index_ = Advance(*chosen_.extended, extended_index_);
    return frame;
}

QImage FrameSequence::Draw() const {
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    // point sizes as on a 96 dpi screen
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::transparent);
    if (!chosen_.fireworks || !chosen_.extended) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (const QImage *f = FrameAt(*chosen_.fireworks, fireworks_index_))
        p.drawImage(QRectF(0, 0, kSide, kSide), *f);
    const Resource &ext = *chosen_.extended;
    if (const QImage *f = FrameAt(ext, extended_index_))
        p.drawImage(QRectF(ext.x, ext.y, kSide - ext.x, kSide - ext.y), *f);
    if (line1_.isEmpty() && line2_.isEmpty()) return image;
    QFont font(TextFamily());
    font.setPointSize(11);
    font.setBold(true);
    p.setFont(font);
    DrawLine(p, line1_, 0);
    DrawLine(p, line2_, 50);
    return image;
}

}  // namespace zv::fireworks
