// The house style of the deployment pictures: soft rounded "sticker" shapes in a warm palette with a
// dark outline and a light gloss, Chinese labels in the system's CJK font. Everything is drawn from
// numbers, so the same build draws the same pictures.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>

namespace zv::assets::art {

extern const QColor kInk;    // outlines and dark text
extern const QColor kPaper;  // light backgrounds
QColor Tint(int i);          // the palette, cycling
QColor Lighter(const QColor &c, int percent = 140);

// Transparent ARGB canvas, or one filled with a colour.
QImage Canvas(int w, int h);
QImage Canvas(int w, int h, const QColor &fill);
// A painter with antialiasing; the caller ends it (or lets it go out of scope).
void Prepare(QPainter &p);

// The system's CJK font family; throws std::runtime_error when the machine has none.
QString CjkFamily();
QFont Font(double pixel_size, bool bold);
// Text fitted into r (shrunk until it fits), with a soft outline when halo is valid.
void Label(QPainter &p, const QRectF &r, const QString &text, const QColor &colour, double pixel_size,
           bool bold = true, const QColor &halo = QColor());

// A glossy rounded tile.
void Sticker(QPainter &p, const QRectF &r, const QColor &c, double radius);

enum class Motif {
    Heart,
    Star,
    Flower,
    Gem,
    Box,
    Lips,
    Hand,
    Cup,
    Cake,
    Egg,
    Tomato,
    Shoe,
    Coin,
    Bar,
    Ingot,
    Car,
    Boat,
    Rocket,
    Castle,
    Clover,
    Dice,
    Crown,
    Bolt,
    Cloud,
    Note,
    Card,
    Moon,
    Smile,
    Bell,
    Mic,
};
// A motif filling r; phase 0..1 wobbles it for animation frames.
void DrawMotif(QPainter &p, Motif m, const QRectF &r, const QColor &c, double phase = 0);

// A member's face picture, different for every seed.
void Face(QPainter &p, const QRectF &r, int seed);
// An emoticon's frame (faces with expressions and small extras, by id).
void Emoticon(QPainter &p, const QRectF &r, int id, int frame, int frames);
// A sparkle of four points at (x, y).
void Sparkle(QPainter &p, double x, double y, double size, const QColor &c);

}  // namespace zv::assets::art
