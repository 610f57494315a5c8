/*
 * Paints cartoon asset art with QPainter onto images from Canvas: rounded stickers, sparkles,
 * fitted text labels, a set of motifs, seeded faces and animated emoticons, coloured from an
 * eight-entry palette through Tint. DrawMotif and Emoticon fill and stroke their shapes through
 * Outline, which leaves its kInk pen and gradient brush on the painter, so later draws in the same
 * step inherit them unless they set their own. Animated pieces take a phase, one loop per unit,
 * that bounces, turns or changes small details. Label, and with it the coin motif and the sleepy
 * emoticon, throws through CjkFamily when no font with Chinese characters is installed.
 */
#include "tools/assets/Art.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <stdexcept>

namespace zv::assets::art {

// Border colour of every Outline and of dark details such as eyes and the castle door.
const QColor kInk(61, 58, 75);
// Off-white fill for pale shapes: the dice, the card and the boat's sail.
const QColor kPaper(255, 250, 240);

namespace {

// Eight colours reached only through Tint, which wraps any index into range; callers name fixed
// entries like Tint(1) and Tint(6) directly, so reordering changes those details.
const QColor kPalette[] = {
    QColor(255, 111, 97),   // coral
    QColor(255, 200, 87),   // sun
    QColor(78, 205, 196),   // mint
    QColor(93, 169, 233),   // sky
    QColor(155, 140, 232),  // lavender
    QColor(255, 143, 177),  // pink
    QColor(129, 199, 99),   // leaf
    QColor(255, 159, 67),   // orange
};

// Fills path with a vertical gradient from c lightened to 125% at the top of its bounding box to c
// at the bottom, then strokes it in kInk with round caps and joins; the pen and brush stay set
// afterwards.
void Outline(QPainter &p, const QPainterPath &path, const QColor &c, double width) {
    QLinearGradient g(path.boundingRect().topLeft(), path.boundingRect().bottomLeft());
    g.setColorAt(0, Lighter(c, 125));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.setPen(QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

// Translucent white oval over the upper-left part of r as a highlight; it clears the pen, so the
// next stroke needs a fresh one.
void Gloss(QPainter &p, const QRectF &r) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawEllipse(
        QRectF(r.x() + r.width() * 0.18, r.y() + r.height() * 0.12, r.width() * 0.3, r.height() * 0.18));
}

// Builds a star of 2 * points vertices alternating outer and inner radius, the first at the top
// (angle -π/2 plus turn), stepping π/points; with points = 5 that is ten vertices 36° apart.
QPainterPath StarPath(QPointF c, double outer, double inner, int points, double turn = 0) {
    QPainterPath path;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = -M_PI / 2 + turn + i * M_PI / points, rr = i % 2 ? inner : outer;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// Heart inside r from four cubic curves: from the top notch at 30% height round the right lobe,
// down to the point at the bottom centre, up the left lobe and back to the notch.
QPainterPath HeartPath(const QRectF &r) {
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    QPainterPath path;
    path.moveTo(x + w / 2, y + h * 0.3);
    path.cubicTo(x + w * 0.5, y, x + w, y, x + w, y + h * 0.32);
    path.cubicTo(x + w, y + h * 0.6, x + w * 0.6, y + h * 0.75, x + w / 2, y + h);
    path.cubicTo(x + w * 0.4, y + h * 0.75, x, y + h * 0.6, x, y + h * 0.32);
    path.cubicTo(x, y, x + w * 0.5, y, x + w / 2, y + h * 0.3);
    return path;
}

}  // namespace

// Wraps any int, negative too, into 0..7: Tint(-1) gives ((-1 % 8) + 8) % 8 = 7, the last entry,
// and Tint(9) gives entry 1.
QColor Tint(int i) { return kPalette[((i % 8) + 8) % 8]; }
QColor Lighter(const QColor &c, int percent) { return c.lighter(percent); }

// Premultiplied ARGB image cleared to transparent, ready for a QPainter.
QImage Canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}
// Same format, filled with the given colour instead.
QImage Canvas(int w, int h, const QColor &fill) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(fill);
    return img;
}

// Turns on shape, text and image smoothing for everything drawn afterwards with p.
void Prepare(QPainter &p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// Looks the family up once per process: the first of three preferred names the system lists for
// Simplified Chinese, else the first such family, else empty.
QString CjkFamily() {
    static const QString family = [] {
        const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        for (const char *want : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Noto Sans SC"})
            if (families.contains(QString::fromLatin1(want))) return QString::fromLatin1(want);
        return families.isEmpty() ? QString() : families.front();
    }();
    // An empty result is cached too, so every call throws again rather than drawing text without
    // Chinese glyphs.
    if (family.isEmpty())
        throw std::runtime_error("no font with Chinese characters (install fonts-wqy-microhei)");
    return family;
}

// Pixel size is rounded and kept at 6 or more: 5.4 becomes 6 and 12.5 becomes 13.
QFont Font(double pixel_size, bool bold) {
    QFont f(CjkFamily());
    f.setPixelSize(std::max(6, int(std::lround(pixel_size))));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Draws text centred in r as a path: the font shrinks one pixel at a time while the text is wider
// than r, stopping once the size reaches 7, so a string that never fits overflows at that size;
// the optional halo is stroked first, then the fill covers its inner half so only an outer rim
// shows.
void Label(QPainter &p, const QRectF &r, const QString &text, const QColor &colour, double pixel_size,
           bool bold, const QColor &halo) {
    double size = pixel_size;
    QFont f = Font(size, bold);
    while (size > 7 && QFontMetricsF(f).horizontalAdvance(text) > r.width()) f = Font(size -= 1, bold);
    QPainterPath path;
    const QFontMetricsF m(f);
    const double w = m.horizontalAdvance(text);
    // The baseline sits half of ascent minus descent below the centre, which centres the glyph box
    // vertically; ascent 16 and descent 4 put it 6 px below.
    const QPointF at(r.center().x() - w / 2, r.center().y() + (m.ascent() - m.descent()) / 2);
    path.addText(at, f, text);
    if (halo.isValid()) {
        // Halo width is a fifth of the pixel size, at least 1.5: 20 px text gets a 4 px stroke.
        p.setPen(QPen(halo, std::max(1.5, f.pixelSize() / 5.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}

// Rounded plate in c with a border of height/24 (at least 1), then a translucent white band over
// the top 42%, inset 2 px, as a shine.
void Sticker(QPainter &p, const QRectF &r, const QColor &c, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    Outline(p, path, c, std::max(1.0, r.height() / 24));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    QPainterPath top;
    top.addRoundedRect(QRectF(r.x() + 2, r.y() + 2, r.width() - 4, r.height() * 0.42), radius * 0.8,
                       radius * 0.8);
    p.drawPath(top);
}

// Four-pointed star of outer radius s and inner 0.28 s centred at (x, y), with no outline.
void Sparkle(QPainter &p, double x, double y, double s, const QColor &c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(StarPath(QPointF(x, y), s, s * 0.28, 4));
}

// Draws motif m inside box, inset 8% per side; phase moves the whole shape up and down and drives
// per-motif details such as turning, a swinging clapper or falling rain.
void DrawMotif(QPainter &p, Motif m, const QRectF &box, const QColor &c, double phase) {
    // Same offset on top and bottom, so r moves without resizing: phase 0.25 gives +4% of the
    // height, shifting down, and phase 0.75 shifts up as much.
    const double bounce = std::sin(phase * 2 * M_PI) * box.height() * 0.04;
    const QRectF r = box.adjusted(box.width() * 0.08, box.height() * 0.08 + bounce, -box.width() * 0.08,
                                  -box.height() * 0.08 + bounce);
    // Line width scales with the motif, a 22nd of its width but never under 1 px.
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height(), lw = std::max(1.0, w / 22);
    const QPointF mid = r.center();
    QPainterPath path;
    switch (m) {
        case Motif::Heart: Outline(p, HeartPath(r), c, lw); break;
        // Inner radius w/4.2 against outer w/2 sets the point depth; phase * 0.6 radians turns the
        // star.
        case Motif::Star: Outline(p, StarPath(mid, w / 2, w / 4.2, 5, phase * 0.6), c, lw); break;
        case Motif::Flower:
            // Five petals on a ring at 24% of the size, turned by phase radians, drawn before the
            // centre so the Tint(1) middle overlaps them.
            for (int i = 0; i < 5; ++i) {
                const double a = i * 2 * M_PI / 5 + phase;
                QPainterPath petal;
                petal.addEllipse(QPointF(mid.x() + w * 0.24 * std::cos(a), mid.y() + h * 0.24 * std::sin(a)),
                                 w * 0.2, h * 0.2);
                Outline(p, petal, c, lw);
            }
            path.addEllipse(mid, w * 0.15, h * 0.15);
            Outline(p, path, Tint(1), lw);
            break;
        case Motif::Gem:
            path.moveTo(x + w * 0.2, y + h * 0.25);
            path.lineTo(x + w * 0.8, y + h * 0.25);
            path.lineTo(x + w, y + h * 0.45);
            path.lineTo(x + w / 2, y + h);
            path.lineTo(x, y + h * 0.45);
            path.closeSubpath();
            Outline(p, path, c, lw);
            // Thinner ink pen for the facet lines across the girdle and down to the point.
            p.setPen(QPen(kInk, lw * 0.6));
            p.drawLine(QPointF(x, y + h * 0.45), QPointF(x + w, y + h * 0.45));
            p.drawLine(QPointF(x + w * 0.35, y + h * 0.45), QPointF(x + w / 2, y + h));
            p.drawLine(QPointF(x + w * 0.65, y + h * 0.45), QPointF(x + w / 2, y + h));
            break;
        case Motif::Box:
            // Body, then a lid overhanging 4% on each side, a Tint(1) ribbon over both, then two
            // loops for the bow.
            path.addRoundedRect(QRectF(x, y + h * 0.3, w, h * 0.7), w * 0.08, w * 0.08);
            Outline(p, path, c, lw);
            path = QPainterPath();
            path.addRoundedRect(QRectF(x - w * 0.04, y + h * 0.2, w * 1.08, h * 0.2), w * 0.05, w * 0.05);
            Outline(p, path, Lighter(c, 115), lw);
            p.fillRect(QRectF(mid.x() - w * 0.07, y + h * 0.2, w * 0.14, h * 0.8), Tint(1));
            path = QPainterPath();
            path.addEllipse(QPointF(mid.x() - w * 0.15, y + h * 0.12), w * 0.15, h * 0.09);
            path.addEllipse(QPointF(mid.x() + w * 0.15, y + h * 0.12), w * 0.15, h * 0.09);
            Outline(p, path, Tint(1), lw);
            break;
        case Motif::Lips:
            path.moveTo(x, mid.y());
            path.cubicTo(x + w * 0.25, y + h * 0.1, x + w * 0.4, y + h * 0.25, mid.x(), y + h * 0.35);
            path.cubicTo(x + w * 0.6, y + h * 0.25, x + w * 0.75, y + h * 0.1, x + w, mid.y());
            path.cubicTo(x + w * 0.75, y + h * 0.95, x + w * 0.25, y + h * 0.95, x, mid.y());
            Outline(p, path, c, lw);
            p.setPen(QPen(kInk, lw));
            p.drawLine(QPointF(x + w * 0.1, mid.y()), QPointF(x + w * 0.9, mid.y()));
            break;
        case Motif::Hand:
            path.addRoundedRect(QRectF(x + w * 0.15, y + h * 0.35, w * 0.7, h * 0.6), w * 0.2, w * 0.2);
            // Four fingers 0.175 w apart; the outer two (i = 0 and 3) start 8% lower.
            for (int i = 0; i < 4; ++i)
                path.addRoundedRect(QRectF(x + w * (0.15 + i * 0.175), y + h * (0.1 + (i % 3 == 0) * 0.08),
                                           w * 0.16, h * 0.45),
                                    w * 0.08, w * 0.08);
            path.addRoundedRect(QRectF(x, y + h * 0.45, w * 0.3, h * 0.16), w * 0.08, w * 0.08);
            // Winding fill plus simplified merges palm, fingers and thumb into one outline, so the
            // seams between overlapping pieces are not stroked; castle, cloud and note use the
            // same step.
            path.setFillRule(Qt::WindingFill);
            Outline(p, path.simplified(), c, lw);
            break;
        case Motif::Cup:
            path.addRoundedRect(QRectF(x + w * 0.1, y + h * 0.2, w * 0.6, h * 0.75), w * 0.08, w * 0.08);
            Outline(p, path, c, lw);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(kInk, lw * 2.2));
            // Qt angles are in 1/16 degree: start -90° with span 180° draws the right half of the
            // circle as a handle.
            p.drawArc(QRectF(x + w * 0.58, y + h * 0.35, w * 0.35, h * 0.35), -90 * 16, 180 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 230));
            // Nearly opaque white oval across the top as foam.
            p.drawEllipse(QRectF(x + w * 0.05, y + h * 0.05, w * 0.7, h * 0.28));
            break;
        case Motif::Cake:
            path.addRoundedRect(QRectF(x, y + h * 0.45, w, h * 0.55), w * 0.08, w * 0.08);
            Outline(p, path, c, lw);
            path = QPainterPath();
            path.addRoundedRect(QRectF(x + w * 0.15, y + h * 0.2, w * 0.7, h * 0.3), w * 0.08, w * 0.08);
            Outline(p, path, Tint(5), lw);
            p.fillRect(QRectF(mid.x() - w * 0.04, y, w * 0.08, h * 0.2), Tint(3));
            // The spark pulses between 0.7 and 1.3 times 9% of the width over one phase.
            Sparkle(p, mid.x(), y + h * 0.02, w * 0.09 * (1 + 0.3 * std::sin(phase * 2 * M_PI)), Tint(1));
            break;
        case Motif::Egg:
            path.addEllipse(QRectF(x + w * 0.15, y, w * 0.7, h));
            Outline(p, path, c, lw);
            break;
        case Motif::Tomato:
            path.addEllipse(QRectF(x, y + h * 0.15, w, h * 0.85));
            Outline(p, path, c, lw);
            // Five-point calyx in Tint(6) at the top.
            Outline(p, StarPath(QPointF(mid.x(), y + h * 0.2), w * 0.22, w * 0.08, 5), Tint(6), lw * 0.7);
            break;
        case Motif::Shoe:
            path.moveTo(x, y + h * 0.55);
            path.lineTo(x + w * 0.35, y + h * 0.2);
            path.lineTo(x + w * 0.55, y + h * 0.35);
            path.cubicTo(x + w * 0.8, y + h * 0.45, x + w, y + h * 0.55, x + w, y + h * 0.8);
            path.lineTo(x, y + h * 0.8);
            path.closeSubpath();
            Outline(p, path, c, lw);
            break;
        case Motif::Coin:
            path.addEllipse(r);
            Outline(p, path, c, lw);
            p.setPen(QPen(kInk, lw * 0.7));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(w * 0.15, h * 0.15, -w * 0.15, -h * 0.15));
            // Needs a Chinese-capable font, so this motif throws where CjkFamily does.
            Label(p, r, QStringLiteral("币"), kInk, h * 0.45);
            break;
        case Motif::Bar:
            path.moveTo(x + w * 0.2, y + h * 0.3);
            path.lineTo(x + w * 0.8, y + h * 0.3);
            path.lineTo(x + w, y + h * 0.8);
            path.lineTo(x, y + h * 0.8);
            path.closeSubpath();
            Outline(p, path, c, lw);
            break;
        case Motif::Ingot:
            path.moveTo(x, y + h * 0.3);
            path.cubicTo(x + w * 0.2, y + h * 0.55, x + w * 0.8, y + h * 0.55, x + w, y + h * 0.3);
            path.cubicTo(x + w * 0.95, y + h * 0.9, x + w * 0.05, y + h * 0.9, x, y + h * 0.3);
            Outline(p, path, c, lw);
            path = QPainterPath();
            path.addEllipse(QRectF(x + w * 0.3, y + h * 0.2, w * 0.4, h * 0.35));
            Outline(p, path, Lighter(c, 115), lw);
            break;
        case Motif::Car:
            path.moveTo(x, y + h * 0.75);
            path.lineTo(x, y + h * 0.5);
            path.lineTo(x + w * 0.2, y + h * 0.45);
            path.lineTo(x + w * 0.35, y + h * 0.25);
            path.lineTo(x + w * 0.7, y + h * 0.25);
            path.lineTo(x + w * 0.85, y + h * 0.45);
            path.lineTo(x + w, y + h * 0.5);
            path.lineTo(x + w, y + h * 0.75);
            path.closeSubpath();
            Outline(p, path, c, lw);
            // The window reuses Outline's ink pen; only the brush is changed.
            p.setBrush(QColor(200, 235, 255));
            p.drawRect(QRectF(x + w * 0.38, y + h * 0.3, w * 0.28, h * 0.15));
            // Two wheels at a quarter and three quarters of the width, each filled and stroked in
            // ink.
            for (double cx : {0.25, 0.75}) {
                path = QPainterPath();
                path.addEllipse(QPointF(x + w * cx, y + h * 0.78), w * 0.11, w * 0.11);
                Outline(p, path, kInk, lw);
            }
            break;
        case Motif::Boat:
            path.moveTo(x, y + h * 0.6);
            path.lineTo(x + w, y + h * 0.6);
            path.lineTo(x + w * 0.8, y + h * 0.9);
            path.lineTo(x + w * 0.2, y + h * 0.9);
            path.closeSubpath();
            Outline(p, path, c, lw);
            path = QPainterPath();
            path.moveTo(x + w * 0.5, y);
            path.lineTo(x + w * 0.85, y + h * 0.5);
            path.lineTo(x + w * 0.5, y + h * 0.5);
            path.closeSubpath();
            Outline(p, path, kPaper, lw);
            break;
        case Motif::Rocket:
            path.moveTo(mid.x(), y);
            path.cubicTo(x + w * 0.8, y + h * 0.2, x + w * 0.72, y + h * 0.6, x + w * 0.68, y + h * 0.78);
            path.lineTo(x + w * 0.32, y + h * 0.78);
            path.cubicTo(x + w * 0.28, y + h * 0.6, x + w * 0.2, y + h * 0.2, mid.x(), y);
            Outline(p, path, c, lw);
            path = QPainterPath();
            path.moveTo(x + w * 0.38, y + h * 0.78);
            // The flame tip reaches between 90% and 100% of the height as phase runs.
            path.lineTo(mid.x(), y + h * (0.95 + 0.05 * std::sin(phase * 2 * M_PI)));
            path.lineTo(x + w * 0.62, y + h * 0.78);
            path.closeSubpath();
            Outline(p, path, Tint(7), lw);
            path = QPainterPath();
            path.addEllipse(QPointF(mid.x(), y + h * 0.38), w * 0.1, w * 0.1);
            Outline(p, path, QColor(200, 235, 255), lw);
            break;
        case Motif::Castle:
            path.addRect(QRectF(x + w * 0.1, y + h * 0.4, w * 0.8, h * 0.6));
            path.addRect(QRectF(x, y + h * 0.2, w * 0.25, h * 0.8));
            path.addRect(QRectF(x + w * 0.75, y + h * 0.2, w * 0.25, h * 0.8));
            path.setFillRule(Qt::WindingFill);
            Outline(p, path.simplified(), c, lw);
            // Door fill only; the pen is still Outline's ink stroke.
            p.setBrush(kInk);
            p.drawRoundedRect(QRectF(mid.x() - w * 0.1, y + h * 0.7, w * 0.2, h * 0.3), w * 0.08, w * 0.08);
            path = QPainterPath();
            path.moveTo(mid.x(), y);
            path.lineTo(mid.x() + w * 0.2, y + h * 0.15);
            path.lineTo(mid.x(), y + h * 0.15);
            path.closeSubpath();
            Outline(p, path, Tint(0), lw * 0.7);
            break;
        case Motif::Clover:
            for (int i = 0; i < 4; ++i) {
                // Four hearts at 45° plus quarter turns, the set slowly turned by phase * 0.3
                // radians.
                const double a = i * M_PI / 2 + M_PI / 4 + phase * 0.3;
                Outline(p,
                        HeartPath(QRectF(mid.x() + w * 0.22 * std::cos(a) - w * 0.2,
                                         mid.y() + h * 0.22 * std::sin(a) - h * 0.2, w * 0.4, h * 0.4)),
                        c, lw);
            }
            break;
        case Motif::Dice: {
            path.addRoundedRect(r, w * 0.18, w * 0.18);
            Outline(p, path, kPaper, lw);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // Face 1..6 from phase: phase 0 gives 1, 0.5 gives 1 + 3 = 4, 0.99 gives 1 + 5 = 6.
            const int face = 1 + int(phase * 6) % 6;
            // Pip centres as fractions of r, one row per face; row 0 is unused and row n holds
            // exactly n pips, which the loop below relies on.
            static const double kPips[7][6][2] = {
                {},
                {{.5, .5}},
                {{.25, .25}, {.75, .75}},
                {{.25, .25}, {.5, .5}, {.75, .75}},
                {{.25, .25}, {.75, .25}, {.25, .75}, {.75, .75}},
                {{.25, .25}, {.75, .25}, {.5, .5}, {.25, .75}, {.75, .75}},
                {{.25, .25}, {.75, .25}, {.25, .5}, {.75, .5}, {.25, .75}, {.75, .75}},
            };
            for (int i = 0; i < face; ++i)
                p.drawEllipse(QPointF(x + w * kPips[face][i][0], y + h * kPips[face][i][1]), w * 0.08,
                              w * 0.08);
            break;
        }
        case Motif::Crown:
            path.moveTo(x, y + h * 0.25);
            path.lineTo(x + w * 0.25, y + h * 0.5);
            path.lineTo(mid.x(), y + h * 0.1);
            path.lineTo(x + w * 0.75, y + h * 0.5);
            path.lineTo(x + w, y + h * 0.25);
            path.lineTo(x + w * 0.9, y + h * 0.9);
            path.lineTo(x + w * 0.1, y + h * 0.9);
            path.closeSubpath();
            Outline(p, path, c, lw);
            p.setBrush(Tint(0));
            p.drawEllipse(QPointF(mid.x(), y + h * 0.65), w * 0.08, w * 0.08);
            break;
        case Motif::Bolt:
            path.moveTo(x + w * 0.6, y);
            path.lineTo(x + w * 0.15, y + h * 0.55);
            path.lineTo(x + w * 0.45, y + h * 0.55);
            path.lineTo(x + w * 0.35, y + h);
            path.lineTo(x + w * 0.85, y + h * 0.4);
            path.lineTo(x + w * 0.55, y + h * 0.4);
            path.closeSubpath();
            Outline(p, path, c, lw);
            break;
        case Motif::Cloud:
            path.addEllipse(QRectF(x, y + h * 0.3, w * 0.5, h * 0.4));
            path.addEllipse(QRectF(x + w * 0.25, y + h * 0.1, w * 0.5, h * 0.5));
            path.addEllipse(QRectF(x + w * 0.5, y + h * 0.3, w * 0.5, h * 0.4));
            path.setFillRule(Qt::WindingFill);
            Outline(p, path.simplified(), c, lw);
            p.setPen(QPen(Tint(3), lw * 1.5, Qt::SolidLine, Qt::RoundCap));
            for (int i = 0; i < 3; ++i) {
                // Each drop's offset loops 0..1 with a third of a phase between them, so the three
                // streaks fall a quarter of the height and restart in turn.
                const double dy = std::fmod(phase + i * 0.33, 1.0) * h * 0.25;
                p.drawLine(QPointF(x + w * (0.3 + i * 0.2), y + h * 0.75 + dy),
                           QPointF(x + w * (0.27 + i * 0.2), y + h * 0.82 + dy));
            }
            break;
        case Motif::Note:
            path.addEllipse(QRectF(x, y + h * 0.65, w * 0.35, h * 0.3));
            path.addEllipse(QRectF(x + w * 0.55, y + h * 0.55, w * 0.35, h * 0.3));
            path.addRect(QRectF(x + w * 0.27, y + h * 0.1, w * 0.08, h * 0.7));
            path.addRect(QRectF(x + w * 0.82, y, w * 0.08, h * 0.7));
            // Beam joining the two stems; every piece is merged into one outline below.
            path.addPolygon(
                QPolygonF({QPointF(x + w * 0.27, y + h * 0.1), QPointF(x + w * 0.9, y),
                           QPointF(x + w * 0.9, y + h * 0.15), QPointF(x + w * 0.27, y + h * 0.25)}));
            path.setFillRule(Qt::WindingFill);
            Outline(p, path.simplified(), c, lw);
            break;
        case Motif::Card:
            path.addRoundedRect(QRectF(x + w * 0.12, y, w * 0.76, h), w * 0.1, w * 0.1);
            Outline(p, path, kPaper, lw);
            Outline(p, HeartPath(QRectF(mid.x() - w * 0.2, mid.y() - h * 0.18, w * 0.4, h * 0.36)), c,
                    lw * 0.7);
            break;
        case Motif::Moon:
            path.addEllipse(r);
            {
                QPainterPath cut;
                // The circle minus a copy moved 30% right and 15% up leaves a crescent on the
                // left.
                cut.addEllipse(r.translated(w * 0.3, -h * 0.15));
                path = path.subtracted(cut);
            }
            Outline(p, path, c, lw);
            break;
        case Motif::Smile:
            path.addEllipse(r);
            Outline(p, path, c, lw);
            p.setBrush(kInk);
            p.drawEllipse(QPointF(x + w * 0.35, y + h * 0.4), w * 0.06, h * 0.08);
            p.drawEllipse(QPointF(x + w * 0.65, y + h * 0.4), w * 0.06, h * 0.08);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(kInk, lw * 1.2, Qt::SolidLine, Qt::RoundCap));
            // Start -30° with span -120° sweeps clockwise through the bottom, giving a smile.
            p.drawArc(QRectF(x + w * 0.28, y + h * 0.35, w * 0.44, h * 0.4), -30 * 16, -120 * 16);
            break;
        case Motif::Bell:
            path.moveTo(x + w * 0.1, y + h * 0.8);
            path.cubicTo(x + w * 0.25, y + h * 0.6, x + w * 0.15, y + h * 0.1, mid.x(), y + h * 0.1);
            path.cubicTo(x + w * 0.85, y + h * 0.1, x + w * 0.75, y + h * 0.6, x + w * 0.9, y + h * 0.8);
            path.closeSubpath();
            Outline(p, path, c, lw);
            p.setBrush(kInk);
            // The clapper swings 8% of the width either side with phase.
            p.drawEllipse(QPointF(mid.x() + w * 0.08 * std::sin(phase * 2 * M_PI), y + h * 0.88), w * 0.09,
                          w * 0.09);
            break;
        case Motif::Mic:
            path.addRoundedRect(QRectF(x + w * 0.32, y, w * 0.36, h * 0.6), w * 0.18, w * 0.18);
            Outline(p, path, c, lw);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(kInk, lw * 1.2, Qt::SolidLine, Qt::RoundCap));
            // Lower half-circle stand around the capsule, then stem and base.
            p.drawArc(QRectF(x + w * 0.2, y + h * 0.2, w * 0.6, h * 0.55), 180 * 16, 180 * 16);
            p.drawLine(QPointF(mid.x(), y + h * 0.75), QPointF(mid.x(), y + h * 0.95));
            p.drawLine(QPointF(x + w * 0.3, y + h * 0.95), QPointF(x + w * 0.7, y + h * 0.95));
            break;
    }
    // Dice and card have paper faces, so they get no shine.
    if (m != Motif::Dice && m != Motif::Card) Gloss(p, r);
}

// Deterministic per seed: the scrambled value s picks background, skin, hair, hair style, bow
// colour and eye size from separate shifts of its bits, so the same seed always gives the same
// face.
void Face(QPainter &p, const QRectF &r, int seed) {
    // soft background, round face, hair, eyes, cheeks, a smile; each seed picks its own mix
    const unsigned s = unsigned(seed) * 2654435761u;
    const QColor bg = Lighter(Tint(int(s % 8)), 160);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    const double w = r.width(), h = r.height(), x = r.x(), y = r.y();
    static const QColor kSkin[] = {QColor(255, 224, 189), QColor(241, 194, 150), QColor(224, 172, 125),
                                   QColor(255, 214, 170)};
    static const QColor kHair[] = {QColor(70, 50, 40),   QColor(150, 90, 50), QColor(30, 30, 40),
                                   QColor(220, 170, 80), QColor(200, 80, 60), QColor(120, 100, 200)};
    // Skin reads bits 3 and 4 of s, hair the value above bit 5 modulo 6, so they vary separately
    // from the background's low three bits.
    const QColor skin = kSkin[(s >> 3) % 4], hair = kHair[(s >> 5) % 6];
    const int style = int((s >> 9) % 4);
    QPainterPath head;
    head.addEllipse(QRectF(x + w * 0.2, y + h * 0.2, w * 0.6, h * 0.66));
    // Drawn before the head so the long hair shows only around it.
    if (style == 1) {  // long hair behind
        p.setBrush(hair);
        p.drawRoundedRect(QRectF(x + w * 0.14, y + h * 0.22, w * 0.72, h * 0.7), w * 0.3, w * 0.3);
    }
    p.setPen(QPen(kInk, std::max(1.0, w / 30)));
    p.setBrush(skin);
    p.drawPath(head);
    p.setPen(Qt::NoPen);
    p.setBrush(hair);
    QPainterPath fringe;
    fringe.moveTo(x + w * 0.18, y + h * 0.5);
    fringe.cubicTo(x + w * 0.15, y + h * 0.1, x + w * 0.85, y + h * 0.1, x + w * 0.82, y + h * 0.5);
    // Style 2 sinks the fringe's inner edge to 45% of the height, a heavier fringe; other styles
    // stop at 30%.
    fringe.cubicTo(x + w * 0.7, y + h * 0.3, x + w * 0.4, y + h * (style == 2 ? 0.45 : 0.3), x + w * 0.18,
                   y + h * 0.5);
    p.drawPath(fringe);
    if (style == 3) {  // a bow
        // s >> 13 fits an int, and Tint wraps it into the palette.
        p.setBrush(Tint(int(s >> 13)));
        p.drawEllipse(QRectF(x + w * 0.62, y + h * 0.14, w * 0.14, h * 0.12));
        p.drawEllipse(QRectF(x + w * 0.74, y + h * 0.14, w * 0.14, h * 0.12));
    }
    p.setBrush(kInk);
    // Eye radius is 4% or 5% of the width, from one bit of s.
    const double eye = w * (0.04 + 0.01 * ((s >> 15) % 2));
    p.drawEllipse(QPointF(x + w * 0.4, y + h * 0.55), eye, eye * 1.2);
    p.drawEllipse(QPointF(x + w * 0.6, y + h * 0.55), eye, eye * 1.2);
    p.setBrush(QColor(255, 120, 120, 110));
    p.drawEllipse(QPointF(x + w * 0.32, y + h * 0.65), w * 0.06, h * 0.04);
    p.drawEllipse(QPointF(x + w * 0.68, y + h * 0.65), w * 0.06, h * 0.04);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, std::max(1.0, w / 28), Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(x + w * 0.42, y + h * 0.6, w * 0.16, h * 0.12), -20 * 16, -140 * 16);
}

// Draws emoticon id at frame of frames: id % 12 picks the expression and (id / 12) % 4 the face
// colour, so id 25 is a happy face with closed eyes in kFaces[2]; frames of 0 or less freeze phase
// at 0.
void Emoticon(QPainter &p, const QRectF &r, int id, int frame, int frames) {
    const double phase = frames > 0 ? double(frame) / frames : 0;
    const double w = r.width(), h = r.height();
    const double bob = std::sin(phase * 2 * M_PI) * h * 0.04;
    // The face moves up and down 4% of the height over the loop without changing size.
    const QRectF f = r.adjusted(w * 0.08, h * 0.08 + bob, -w * 0.08, -h * 0.08 + bob);
    const double x = f.x(), y = f.y(), fw = f.width(), fh = f.height();
    const int kind = id % 12;
    static const QColor kFaces[] = {QColor(255, 210, 80), QColor(255, 190, 90), QColor(255, 160, 170),
                                    QColor(160, 215, 255)};
    QColor face = kFaces[(id / 12) % 4];
    // The angry kind ignores the cycled colour and always uses this fixed one.
    if (kind == 5) face = QColor(255, 120, 100);  // angry
    QPainterPath path;
    path.addEllipse(f);
    Outline(p, path, face, std::max(1.0, w / 24));
    Gloss(p, f);
    // The last frame of each loop shows closed eyes, except on the wink, whose eyes are drawn
    // directly.
    const bool blink = frame == frames - 1 && kind != 6;
    p.setPen(QPen(kInk, std::max(1.0, w / 20), Qt::SolidLine, Qt::RoundCap));
    // Closed eyes are upper arcs, open eyes dark ovals; dy moves them down, e.g. 0.03 for angry
    // and -0.02 for surprised.
    auto eyes = [&](double dy) {
        if (blink || kind == 1) {
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.25, y + fh * (0.33 + dy), fw * 0.18, fh * 0.14), 0, 180 * 16);
            p.drawArc(QRectF(x + fw * 0.57, y + fh * (0.33 + dy), fw * 0.18, fh * 0.14), 0, 180 * 16);
        } else {
            p.setBrush(kInk);
            p.drawEllipse(QPointF(x + fw * 0.34, y + fh * (0.4 + dy)), fw * 0.05, fh * 0.07);
            p.drawEllipse(QPointF(x + fw * 0.66, y + fh * (0.4 + dy)), fw * 0.05, fh * 0.07);
        }
    };
    switch (kind) {
        case 0:  // smile
        case 1:  // happy, eyes closed
            eyes(0);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.28, y + fh * 0.4, fw * 0.44, fh * 0.35), -20 * 16, -140 * 16);
            break;
        case 2:  // laugh
            eyes(0);
            p.setBrush(QColor(200, 60, 70));
            p.drawChord(QRectF(x + fw * 0.25, y + fh * 0.45, fw * 0.5, fh * 0.4), 0, -180 * 16);
            break;
        case 3:  // love
            // Heart eyes go through Outline, which leaves its own pen, so the mouth's pen is set
            // again afterwards.
            Outline(p, HeartPath(QRectF(x + fw * 0.2, y + fh * 0.28, fw * 0.25, fh * 0.22)), Tint(0), 1);
            Outline(p, HeartPath(QRectF(x + fw * 0.55, y + fh * 0.28, fw * 0.25, fh * 0.22)), Tint(0), 1);
            p.setPen(QPen(kInk, std::max(1.0, w / 20), Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.32, y + fh * 0.5, fw * 0.36, fh * 0.25), -20 * 16, -140 * 16);
            break;
        case 4:  // sad with a tear
            eyes(0.02);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.32, y + fh * 0.65, fw * 0.36, fh * 0.25), 20 * 16, 140 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(90, 170, 255));
            // The tear slides down 20% of the face height through the loop.
            p.drawEllipse(QPointF(x + fw * 0.3, y + fh * (0.55 + 0.2 * phase)), fw * 0.05, fh * 0.08);
            break;
        case 5:  // angry
            eyes(0.03);
            // Slanted brows toward the middle and a flat mouth, using the pen set before the
            // switch.
            p.drawLine(QPointF(x + fw * 0.22, y + fh * 0.25), QPointF(x + fw * 0.42, y + fh * 0.33));
            p.drawLine(QPointF(x + fw * 0.78, y + fh * 0.25), QPointF(x + fw * 0.58, y + fh * 0.33));
            p.drawLine(QPointF(x + fw * 0.38, y + fh * 0.72), QPointF(x + fw * 0.62, y + fh * 0.72));
            break;
        case 6:  // wink
            p.setBrush(kInk);
            p.drawEllipse(QPointF(x + fw * 0.34, y + fh * 0.4), fw * 0.05, fh * 0.07);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.57, y + fh * 0.36, fw * 0.18, fh * 0.1), 0, 180 * 16);
            p.drawArc(QRectF(x + fw * 0.3, y + fh * 0.45, fw * 0.4, fh * 0.3), -20 * 16, -140 * 16);
            break;
        case 7:  // surprised
            eyes(-0.02);
            p.setBrush(kInk);
            p.drawEllipse(QPointF(x + fw * 0.5, y + fh * 0.7), fw * 0.08, fh * (0.08 + 0.03 * phase));
            break;
        case 8:  // cool
            p.setBrush(kInk);
            p.drawRoundedRect(QRectF(x + fw * 0.18, y + fh * 0.32, fw * 0.3, fh * 0.16), 3, 3);
            p.drawRoundedRect(QRectF(x + fw * 0.52, y + fh * 0.32, fw * 0.3, fh * 0.16), 3, 3);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.35, y + fh * 0.5, fw * 0.35, fh * 0.22), -10 * 16, -120 * 16);
            break;
        case 9:  // sleepy
            p.drawLine(QPointF(x + fw * 0.26, y + fh * 0.42), QPointF(x + fw * 0.42, y + fh * 0.42));
            p.drawLine(QPointF(x + fw * 0.58, y + fh * 0.42), QPointF(x + fw * 0.74, y + fh * 0.42));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(x + fw * 0.5, y + fh * 0.7), fw * 0.06, fh * 0.05);
            // The z drifts up a tenth of the face height per loop; Label needs a Chinese-capable
            // font and throws without one.
            Label(p, QRectF(x + fw * 0.6, y - fh * 0.1 - phase * fh * 0.1, fw * 0.5, fh * 0.35),
                  QStringLiteral("z"), Tint(3), fh * 0.3);
            break;
        case 10:  // tongue out
            eyes(0);
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(x + fw * 0.32, y + fh * 0.65), QPointF(x + fw * 0.68, y + fh * 0.65));
            p.setBrush(QColor(255, 110, 130));
            // The tongue grows 6% of the face height over the loop.
            p.drawChord(QRectF(x + fw * 0.42, y + fh * 0.55, fw * 0.2, fh * (0.25 + 0.06 * phase)), 0,
                        -180 * 16);
            break;
        default:  // shy, with blush and a sweat drop
            eyes(0);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 100, 120, 140));
            p.drawEllipse(QPointF(x + fw * 0.25, y + fh * 0.58), fw * 0.09, fh * 0.06);
            p.drawEllipse(QPointF(x + fw * 0.75, y + fh * 0.58), fw * 0.09, fh * 0.06);
            p.setBrush(QColor(120, 190, 255));
            p.drawEllipse(QPointF(x + fw * 0.82, y + fh * (0.22 + 0.08 * phase)), fw * 0.05, fh * 0.08);
            // Pen restored because the blush and drop cleared it.
            p.setPen(QPen(kInk, std::max(1.0, w / 20), Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(x + fw * 0.4, y + fh * 0.58, fw * 0.2, fh * 0.14), -20 * 16, -140 * 16);
            break;
    }
    // From id 90 on, a sparkle at the upper right drifts left a tenth of the width over the loop.
    if (id >= 90) Sparkle(p, x + fw * (0.9 - 0.1 * phase), y + fh * 0.1, fw * 0.14, Tint(1));  // VIP shine
}

}  // namespace zv::assets::art
