// The client's pictures: icon strips, badges, faces, emoticons, gifts, seals, magic emotions, games,
// acclaims, welcome banners, window backgrounds and dialog icons.
#include "tools/assets/Pictures.h"

#include <QPainterPath>
#include <cmath>

#include "tools/assets/Art.h"
#include "tools/assets/AssetCatalogue.h"

namespace zv::assets {
namespace {

using art::Motif;
const QColor kKey(255, 0, 255);  // the strips' clear colour, taken from each square's corner

// Turns the UTF-8 literals used in this file into QStrings; without it the Chinese labels would
// not be read as UTF-8.
QString Q(const char *utf8) { return QString::fromUtf8(utf8); }
std::string N(int n) { return std::to_string(n); }

// Runs draw once per frame index 0..count-1, each time on a fresh w x h canvas made by art::Canvas
// and prepared by art::Prepare, and returns the frames in order.
template <class Draw>
std::vector<QImage> Frames(int w, int h, int count, Draw draw) {
    std::vector<QImage> out;
    for (int f = 0; f < count; ++f) {
        QImage img = art::Canvas(w, h);
        QPainter p(&img);
        art::Prepare(p);
        draw(p, f);
        p.end();
        out.push_back(img);
    }
    return out;
}

// A single-frame shortcut over Frames that ignores the frame index and returns the only image.
template <class Draw>
QImage Picture(int w, int h, Draw draw) {
    return Frames(w, h, 1, [&](QPainter &p, int) { draw(p); })[0];
}

// Squares of size h on the key colour, left to right.
template <class Draw>
QImage Strip(int h, int count, Draw draw) {
    // The strip is h*count wide: with h = 16 and count 4 it is 64 x 16, and square 2 spans x
    // 32..47.
    QImage img = art::Canvas(h * count, h, kKey);
    QPainter p(&img);
    art::Prepare(p);
    for (int i = 0; i < count; ++i) {
        p.save();
        // The clip leaves out each square's first column (square 2 draws only in x 33..47), so one
        // drawing cannot spill into its neighbour or over the key corner.
        p.setClipRect(QRectF(i * h + 1, 0, h - 1, h));
        draw(p, QRectF(i * h, 0, h, h), i);
        p.restore();
    }
    p.end();
    // the corner of every square stays the key, whatever antialiasing did
    for (int i = 0; i < count; ++i) img.setPixel(i * h, 0, kKey.rgb());
    return img;
}

void Slash(QPainter &p, const QRectF &r) {
    // A red diagonal from top-left to bottom-right, inset 20% on each side, with a pen one ninth
    // of the square's width; it marks the "off" squares.
    p.setPen(QPen(QColor(220, 40, 40), r.width() / 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft() + QPointF(r.width() * 0.2, r.height() * 0.2),
               r.bottomRight() - QPointF(r.width() * 0.2, r.height() * 0.2));
}

// Several ids share a motif, and any id not listed here falls back to a star.
Motif GiftMotif(int id) {
    switch (id) {
        case 412:
        case 413: return Motif::Star;
        case 101: return Motif::Flower;
        case 102: return Motif::Box;
        case 103:
        case 510: return Motif::Lips;
        case 104: return Motif::Gem;
        case 1000: return Motif::Box;
        case 201: return Motif::Hand;
        case 202:
        case 203: return Motif::Cup;
        case 204: return Motif::Cake;
        case 301: return Motif::Egg;
        case 302: return Motif::Tomato;
        case 303: return Motif::Shoe;
        case 520: return Motif::Heart;
        case 401: return Motif::Coin;
        case 402: return Motif::Bar;
        case 403: return Motif::Ingot;
        case 501: return Motif::Car;
        case 502: return Motif::Boat;
        case 511: return Motif::Rocket;
        case 522: return Motif::Castle;
        case 602: return Motif::Clover;
        case 603: return Motif::Dice;
        default: return Motif::Star;
    }
}

QColor GiftColour(int id) {
    // Colour follows the motif rather than the id, except that cups and boxes split by id: 202
    // gets Tint(1) and 102 a brown, while other cups and boxes get their own colour.
    switch (GiftMotif(id)) {
        case Motif::Flower:
        case Motif::Lips:
        case Motif::Heart:
        case Motif::Tomato: return art::Tint(0);
        case Motif::Coin:
        case Motif::Bar:
        case Motif::Ingot:
        case Motif::Star: return art::Tint(1);
        case Motif::Clover: return art::Tint(6);
        case Motif::Egg: return art::kPaper;
        case Motif::Cup: return id == 202 ? art::Tint(1) : QColor(150, 100, 70);
        case Motif::Box: return id == 102 ? QColor(150, 90, 60) : art::Tint(5);
        default: return art::Tint(id);
    }
}

}  // namespace

QImage GiftIcon(int id, int size, double phase) {
    return Picture(size, size, [&](QPainter &p) {
        // phase is handed to DrawMotif; MakeGiftPictures uses 0 for the still icon and 0, 0.25,
        // 0.5, 0.75 for the four animated frames.
        art::DrawMotif(p, GiftMotif(id), QRectF(0, 0, size, size), GiftColour(id), phase);
    });
}

void MakeImageStrips(Output &out) {
    // send and receive buttons: video on, video off, audio on, audio off
    for (const char *name : {"Images/imglstAVSend.bmp", "Images/imglstAVRecv.bmp"}) {
        // Whether a strip is the receive variant comes from its file name, which picks Tint(3)
        // over Tint(2) for the "on" squares.
        const bool recv = std::string(name).find("Recv") != std::string::npos;
        out.Bmp(name, Strip(16, 4, [&](QPainter &p, const QRectF &r, int i) {
                    const QRectF in = r.adjusted(1, 1, -1, -1);
                    QPainterPath cam;
                    // Squares 0 and 1 are a camera body with a lens wedge on its right; squares 2
                    // and 3 are a microphone. Odd squares are grey and slashed, so the strip reads
                    // on, off, on, off.
                    if (i < 2) {
                        p.setPen(QPen(art::kInk, 1));
                        p.setBrush(i == 0 ? art::Tint(recv ? 3 : 2) : QColor(180, 180, 180));
                        p.drawRoundedRect(QRectF(in.x(), in.y() + 3, 9, 8), 2, 2);
                        p.drawPolygon(
                            QPolygonF({QPointF(in.x() + 9, in.y() + 6), QPointF(in.right(), in.y() + 3),
                                       QPointF(in.right(), in.y() + 11), QPointF(in.x() + 9, in.y() + 8)}));
                    } else {
                        art::DrawMotif(p, Motif::Mic, in,
                                       i == 2 ? art::Tint(recv ? 3 : 2) : QColor(180, 180, 180));
                    }
                    if (i % 2) Slash(p, in);
                }));
    }
    // mic states 0..5, the idle mark of badge members (6) and the manager mark (7)
    out.Bmp("Images/imglstMicState.bmp", Strip(16, 8, [&](QPainter &p, const QRectF &r, int i) {
                const QRectF in = r.adjusted(1, 1, -1, -1);
                // Indexed by mic state; states 1..5 draw a mic in the tint listed here, and state
                // 0 takes the empty-ring branch instead.
                static const int kTint[] = {-1, 6, 0, 3, 4, 7};
                if (i == 0) {
                    p.setPen(QPen(QColor(190, 190, 190), 1));
                    p.setBrush(Qt::NoBrush);
                    p.drawEllipse(in.adjusted(3, 3, -3, -3));
                } else if (i <= 5) {
                    art::DrawMotif(p, Motif::Mic, in, art::Tint(kTint[i]));
                } else if (i == 6) {
                    art::DrawMotif(p, Motif::Star, in, art::Tint(1));
                } else {
                    art::Sticker(p, in, art::Tint(3), 3);
                    // The manager mark is a rounded sticker in Tint(3) with one white character on
                    // it.
                    art::Label(p, in, Q("管"), Qt::white, 11);
                }
            }));
}

void MakeBadges(Output &out) {
    // member types and star ranks (31..38); the badge types and the stars sparkle
    static const Motif kMotif[] = {Motif::Smile, Motif::Crown, Motif::Gem,    Motif::Heart, Motif::Star,
                                   Motif::Moon,  Motif::Smile, Motif::Flower, Motif::Note,  Motif::Bolt};
    // Badges 0..38 each become one GIF; the listed numbers get four frames with a moving sparkle,
    // and the others get a single frame.
    for (int n = 0; n < 39; ++n) {
        const bool animated =
            n == 2 || n == 15 || n == 17 || (n >= 20 && n <= 22) || (n >= 26 && n <= 30) || n > 30;
        // Ranks above 30 are stars and 23 and 24 are crowns; every other badge cycles through the
        // ten motifs by n % 10, so badge 12 is a gem in Tint(12).
        const Motif m = n > 30 ? Motif::Star : n == 23 || n == 24 ? Motif::Crown : kMotif[n % 10];
        // Badge 0 is grey, and the star ranks alternate colour: odd ranks such as 33 get Tint(1),
        // even ones such as 34 get Tint(5).
        const QColor c = n == 0 ? QColor(190, 190, 190) : n > 30 ? art::Tint(n % 2 ? 1 : 5) : art::Tint(n);
        out.Gif("Images/UserGroup/" + N(n) + ".gif",
                Frames(16, 16, animated ? 4 : 1,
                       [&](QPainter &p, int f) {
                           art::DrawMotif(p, m, QRectF(0, 0, 16, 16), c, f / 4.0);
                           // The sparkle moves right one step per frame, at x = 3, 6, 9 and 12
                           // along y = 3.
                           if (animated) art::Sparkle(p, 3 + f * 3, 3, 2.5, Qt::white);
                       }),
                20);
    }
    // member-list status marks, 9 x 9
    struct Mark {
        const char *file;
        QColor c;
    };
    for (const Mark &m :
         {Mark{"Images/Busy.bmp", art::Tint(0)}, Mark{"Images/Leave.bmp", art::Tint(1)},
          Mark{"Images/Hide.bmp", QColor(150, 150, 160)}, Mark{"Images/NoSpeak.bmp", QColor(220, 40, 40)}}) {
        out.Bmp(m.file, Picture(9, 9, [&](QPainter &p) {
                    p.setPen(QPen(art::kInk, 0.8));
                    p.setBrush(m.c);
                    p.drawEllipse(QRectF(0.5, 0.5, 8, 8));
                    // Only the no-speak mark gets a white bar across its dot; the choice is made
                    // by file name.
                    if (std::string(m.file).find("NoSpeak") != std::string::npos) {
                        p.setPen(QPen(Qt::white, 1.4));
                        p.drawLine(QPointF(2.5, 4.5), QPointF(6.5, 4.5));
                    }
                }));
    }
    for (bool checked : {true, false})
        out.Bmp(
            checked ? "Images/Checked.bmp" : "Images/UnChecked.bmp", Picture(20, 20, [&](QPainter &p) {
                p.setPen(QPen(art::kInk, 1.2));
                p.setBrush(Qt::white);
                p.drawRoundedRect(QRectF(3, 3, 14, 14), 3, 3);
                if (checked) {
                    // The tick is drawn only for the checked box, in a darkened Tint(6) with
                    // rounded ends, over the same white rounded box used by both.
                    p.setPen(QPen(art::Tint(6).darker(130), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    p.drawPolyline(QPolygonF({QPointF(6, 10), QPointF(9, 13), QPointF(14.5, 6.5)}));
                }
            }));
    // the level meter's bar, stretched into each bar
    out.Bmp("Images/Audio.bmp", Picture(4, 32, [&](QPainter &p) {
                // Red at the top, yellow at 35% of the height and green at the bottom, so a bar
                // stretched upward shows green first.
                QLinearGradient g(0, 0, 0, 32);
                g.setColorAt(0, QColor(240, 70, 60));
                g.setColorAt(0.35, QColor(255, 200, 60));
                g.setColorAt(1, QColor(90, 200, 90));
                p.fillRect(QRectF(0, 0, 4, 32), g);
            }));
    // chat line icons
    out.Bmp("Images/sysmng.bmp", Picture(16, 16, [&](QPainter &p) {
                art::DrawMotif(p, Motif::Bell, QRectF(0, 0, 16, 16), art::Tint(7));
            }));
    out.Gif("Images/tempBulletin.gif",
            Frames(16, 16, 2,
                   [&](QPainter &p, int f) {
                       // Two frames, the second with the bell at phase 0.25, held 40 per frame.
                       art::DrawMotif(p, Motif::Bell, QRectF(0, 0, 16, 16), art::Tint(0), f * 0.25);
                   }),
            40);
    out.Gif("images/xitong.gif",
            Frames(16, 16, 1,
                   [&](QPainter &p, int) {
                       // A Tint(3) sticker with one white character, the same construction as the
                       // manager mark in the mic strip.
                       art::Sticker(p, QRectF(1, 1, 14, 14), art::Tint(3), 4);
                       art::Label(p, QRectF(1, 1, 14, 14), Q("系"), Qt::white, 11);
                   }),
            0);
    out.Gif("images/guangbo.gif",
            Frames(16, 16, 1,
                   [&](QPainter &p, int) {
                       // A loudspeaker outline: a small box from x 2 to 6 opening into a horn that
                       // reaches the full height at x 13.
                       QPainterPath horn;
                       horn.moveTo(2, 6);
                       horn.lineTo(6, 6);
                       horn.lineTo(13, 2);
                       horn.lineTo(13, 14);
                       horn.lineTo(6, 10);
                       horn.lineTo(2, 10);
                       horn.closeSubpath();
                       p.setPen(QPen(art::kInk, 1));
                       p.setBrush(art::Tint(7));
                       p.drawPath(horn);
                   }),
            0);
    out.Gif("images/roomBoard.gif",
            Frames(16, 16, 1,
                   [&](QPainter &p, int) {
                       // A paper-coloured note with three Tint(0) lines at y = 6, 9 and 12.
                       art::Sticker(p, QRectF(1, 2, 14, 12), art::kPaper, 2);
                       p.setPen(QPen(art::Tint(0), 1.2));
                       for (int y : {6, 9, 12}) p.drawLine(QPointF(4, y), QPointF(12, y));
                   }),
            0);
}

void MakeWelcomeBanners(Output &out) {
    // Every banner is 96 x 24 with four frames: a rounded sticker in c, the motif on the left in
    // Tint(1), the text in white outlined in a darker c, and a sparkle that moves to x = 30, 46,
    // 62 and 78.
    auto banner = [&](const std::string &file, const QString &text, const QColor &c, Motif m) {
        out.Gif(file,
                Frames(96, 24, 4,
                       [&](QPainter &p, int f) {
                           art::Sticker(p, QRectF(1, 1, 94, 22), c, 10);
                           art::DrawMotif(p, m, QRectF(2, 1, 22, 22), art::Tint(1), f / 4.0);
                           art::Label(p, QRectF(24, 1, 70, 22), text, Qt::white, 13, true, c.darker(150));
                           art::Sparkle(p, 30 + f * 16, 5, 3, QColor(255, 255, 255, 220));
                       }),
                15);
    };
    banner("Images/CastleKing.gif", Q("城主驾到"), art::Tint(0), Motif::Crown);
    banner("Images/CastleQueue.gif", Q("城后驾到"), art::Tint(5), Motif::Crown);
    static const char *kTitles[] = {"玫瑰天使", "红唇娇娃", "香香公主", "金钻女神",
                                    "香车美女", "晕晕酒仙", "猪头之星", "天王巨星"};
    for (int r = 1; r <= 8; ++r) {
        // Rank r takes title r-1, so MonthStar1 and WeekStar1 share the first title and differ
        // only in prefix and colour.
        banner("Images/MonthStar" + N(r) + ".gif", Q("月") + Q(kTitles[r - 1]), art::Tint(4), Motif::Star);
        banner("Images/WeekStar" + N(r) + ".gif", Q("周") + Q(kTitles[r - 1]), art::Tint(3), Motif::Star);
    }
    for (int n = 1; n <= 31; ++n)
        banner("Images/Level_" + N(n) + ".gif", QString::number(n) + Q("级会员"), art::Tint(n + 2),
               Motif::Gem);
}

void MakeFaces(Output &out) {
    // The small faces are 20 x 20 and run from 0 to 80; the large still faces below start at 1 and
    // stop at 71.
    for (int n = 0; n <= 80; ++n)
        out.Bmp("face/" + N(n) + "_r.bmp",
                Picture(20, 20, [&](QPainter &p) { art::Face(p, QRectF(0, 0, 20, 20), n); }));
    for (int n = 1; n <= 71; ++n)
        out.Bmp("face/" + N(n) + ".bmp",
                Picture(40, 40, [&](QPainter &p) { art::Face(p, QRectF(0, 0, 40, 40), n); }));
    // the animated faces wave a little sparkle
    for (int n = 72; n <= 81; ++n)
        out.Gif("face/" + N(n) + ".gif",
                Frames(40, 40, 4,
                       [&](QPainter &p, int f) {
                           // Faces 72..81 are drawn like the still ones and then get a sparkle at
                           // x 32 whose y alternates 8, 10 and whose size grows 4 to 7 over the
                           // four frames.
                           art::Face(p, QRectF(0, 0, 40, 40), n);
                           art::Sparkle(p, 32, 8 + (f % 2) * 2, 4 + f, art::Tint(n));
                       }),
                25);
}

void MakeEmoticons(Output &out) {
    std::string ini;
    const auto &tabs = EmoticonTabs();
    for (size_t t = 0; t < tabs.size(); ++t) {
        const auto &tab = tabs[t];
        // The [VipEmotion] section goes in just before the second tab's section, and its Count is
        // the number of tabs after the first.
        if (t == 1) ini += "[VipEmotion]\r\nCount=" + N(int(tabs.size() - 1)) + "\r\n";
        // Each tab writes its section name, Name, Count, StartId, EndId and index, with CRLF line
        // ends; a tab with ids 1..40 gets Count=40, StartId=1 and EndId=40.
        ini += std::string("[") + tab.section + "]\r\nName=" + tab.name +
               "\r\nCount=" + N(tab.last_id - tab.first_id + 1) + "\r\nStartId=" + N(tab.first_id) +
               "\r\nEndId=" + N(tab.last_id) + "\r\nindex=" + N(int(t)) + "\r\n";
        // rows rounds up: 40 emoticons give (40 + 14) / 15 = 3 rows, so the grid bitmap is 450 x
        // 90.
        const int count = tab.last_id - tab.first_id + 1, rows = (count + 14) / 15;
        // the picker's grid: 30 x 30 cells, 15 to a row, each emoticon's first frame
        out.Bmp(t == 0 ? "Emotion/image/SysEmotion.bmp" : "Emotion/image/VipEm" + N(int(t)) + ".bmp",
                Picture(450, rows * 30, [&](QPainter &p) {
                    p.fillRect(QRectF(0, 0, 450, rows * 30), Qt::white);
                    p.setPen(QPen(QColor(225, 225, 235), 1));
                    for (int i = 0; i <= 15; ++i)
                        p.drawLine(QPointF(i * 30 + 0.5, 0), QPointF(i * 30 + 0.5, rows * 30));
                    for (int j = 0; j <= rows; ++j)
                        p.drawLine(QPointF(0, j * 30 + 0.5), QPointF(450, j * 30 + 0.5));
                    // Cell k sits at column k % 15 and row k / 15 with a 3-pixel inset; k = 17
                    // draws at (63, 33).
                    for (int k = 0; k < count; ++k)
                        art::Emoticon(p, QRectF((k % 15) * 30 + 3, (k / 15) * 30 + 3, 24, 24),
                                      tab.first_id + k, 0, 4);
                }));
        for (int id = tab.first_id; id <= tab.last_id; ++id)
            out.Gif("Emotion/" + N(id) + ".gif",
                    Frames(24, 24, 4,
                           [&](QPainter &p, int f) { art::Emoticon(p, QRectF(0, 0, 24, 24), id, f, 4); }),
                    20);
    }
    // The ini is written through Text, so it is stored in GBK.
    out.Text("Emotion/EmConfig.Ini", ini);
}

void MakeGiftPictures(Output &out) {
    for (const auto &g : Gifts()) {
        out.Bmp("GiftImage/" + N(g.id) + ".bmp", GiftIcon(g.id, 30, 0));
        std::vector<QImage> frames;
        // The animated gift is 60 pixels across, twice the still icon, with phases 0, 0.25, 0.5
        // and 0.75.
        for (int f = 0; f < 4; ++f) frames.push_back(GiftIcon(g.id, 60, f / 4.0));
        out.Gif("GiftImage/" + N(g.id) + ".gif", frames, 15);
    }
    // the rocket's banner: a night sky with rising sparks
    out.Gif("GiftImage/" + N(kBannerGift) + "_bg.gif",
            Frames(600, 80, 4,
                   [&](QPainter &p, int f) {
                       QLinearGradient g(0, 0, 0, 80);
                       g.setColorAt(0, QColor(40, 30, 90));
                       g.setColorAt(1, QColor(120, 60, 140));
                       p.fillRect(QRectF(0, 0, 600, 80), g);
                       for (int i = 0; i < 24; ++i) {
                           // Sparks spread along x by i*97 mod 600 and rise 8 pixels per frame,
                           // wrapping within the 80-pixel height; the +400 keeps fmod's argument
                           // positive for all 24 sparks. For i = 3 and f = 1, x = 291 and y =
                           // fmod(423, 80) = 23.
                           const double x = (i * 97) % 600, y = std::fmod(70 - i * 13 - f * 8 + 400, 80.0);
                           art::Sparkle(p, x, y, 2 + i % 3, art::Lighter(art::Tint(i), 150));
                       }
                   }),
            20);
}

void MakeSeals(Output &out) {
    // A double-bordered stamp on a white fill with alpha 200, with the name drawn at half the
    // height (16 for a 32-pixel stamp).
    auto stamp = [](const QString &name, const QColor &c, int w, int h) {
        return Picture(w, h, [&](QPainter &p) {
            p.setPen(QPen(c, 2));
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 5, 5);
            p.setPen(QPen(c, 0.8));
            p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), 3, 3);
            art::Label(p, QRectF(5, 3, w - 10, h - 6), name, c, h * 0.5);
        });
    };
    for (const auto &s : Seals()) {
        // Groups 3 and 4 get darkened Tint(4) and Tint(7); every other group is red.
        const QColor c = s.group == 3   ? art::Tint(4).darker(120)
                         : s.group == 4 ? art::Tint(7).darker(110)
                                        : QColor(210, 40, 40);
        // The BMP flattens the translucent fill onto white, while the _2.png copy keeps it
        // translucent.
        out.Bmp("seal/" + N(s.id) + ".bmp", stamp(Q(s.name), c, 65, 32));
        out.Png("seal/" + N(s.id) + "_2.png", stamp(Q(s.name), c, 65, 32));
        // Only kFallbackSeal gets the smaller 45 x 22 PNG under its plain id.
        if (s.id == kFallbackSeal) out.Png("seal/" + N(s.id) + ".png", stamp(Q(s.name), c, 45, 22));
    }
    out.Xml("Seal/SealList.xml", SealListXml());
}

void MakeMagicEmotionPictures(Output &out) {
    static const Motif kMotif[] = {Motif::Flower, Motif::Heart, Motif::Lips, Motif::Heart, Motif::Hand,
                                   Motif::Cup,    Motif::Bolt,  Motif::Egg,  Motif::Cloud, Motif::Star};
    for (size_t i = 0; i < MagicEmotions().size(); ++i) {
        const auto &m = MagicEmotions()[i];
        out.Bmp("MigFace/" + N(m.id) + ".bmp", Picture(36, 36, [&](QPainter &p) {
                    // The list index, not the id, chooses the background tint, the motif (i % 10)
                    // and the motif colour, so entries keep their look only while their order
                    // stays the same.
                    art::Sticker(p, QRectF(1, 1, 34, 34), art::Lighter(art::Tint(int(i)), 150), 8);
                    art::DrawMotif(p, kMotif[i % 10], QRectF(3, 3, 30, 30), art::Tint(int(i)));
                }));
    }
}

void MakeGamePictures(Output &out) {
    for (const auto &g : Games()) {
        // Ids 1, 101 and 102 get a coin, a dice and a card; every other game gets a star.
        const Motif m = g.id == 1     ? Motif::Coin
                        : g.id == 101 ? Motif::Dice
                        : g.id == 102 ? Motif::Card
                                      : Motif::Star;
        out.Bmp("GameItem/" + N(g.id) + ".bmp", Picture(30, 30, [&](QPainter &p) {
                    art::DrawMotif(p, m, QRectF(0, 0, 30, 30), art::Tint(g.id), 0.5);
                }));
    }
}

void MakeAcclaimPictures(Output &out) {
    static const Motif kMotif[] = {Motif::Hand,  Motif::Star, Motif::Flower,
                                   Motif::Heart, Motif::Bolt, Motif::Note};
    for (size_t i = 0; i < Acclaims().size(); ++i)
        out.Gif(std::string("Accalim/") + Acclaims()[i].picture,
                Frames(24, 24, 4,
                       [&](QPainter &p, int f) {
                           // The motif cycles by i % 6 and the colour is Tint(i + 1), so the first
                           // acclaim is a hand in Tint(1).
                           art::DrawMotif(p, kMotif[i % 6], QRectF(0, 0, 24, 24), art::Tint(int(i) + 1),
                                          f / 4.0);
                       }),
                15);
}

void MakeWindowPictures(Output &out) {
    static const char *kLogo[] = {"视频社区", "Zavira多人视频", "Talvessa", "Quintor", "视频社区"};
    // Each of the five variants gets a logo, a waiting-video background and a loading animation,
    // with the caption kLogo[i - 1].
    for (int i = 1; i <= 5; ++i) {
        out.Bmp("Common/logo" + N(i) + ".bmp", Picture(180, 50, [&](QPainter &p) {
                    QLinearGradient g(0, 0, 180, 0);
                    g.setColorAt(0, art::Tint(0));
                    g.setColorAt(1, art::Tint(5));
                    p.fillRect(QRectF(0, 0, 180, 50), g);
                    art::DrawMotif(p, Motif::Heart, QRectF(4, 5, 40, 40), art::Tint(1));
                    art::Label(p, QRectF(46, 4, 130, 42), Q(kLogo[i - 1]), Qt::white, 22, true,
                               art::Tint(0).darker(140));
                }));
        out.Bmp("Common/AV_RecBack" + N(i) + ".bmp", Picture(320, 240, [&](QPainter &p) {
                    QLinearGradient g(0, 0, 0, 240);
                    g.setColorAt(0, QColor(70, 80, 120));
                    g.setColorAt(1, QColor(40, 44, 70));
                    p.fillRect(QRectF(0, 0, 320, 240), g);
                    // Fourteen faint sparkles placed at k*71 mod 320 and k*43 mod 240, with sizes
                    // 2..4.
                    for (int k = 0; k < 14; ++k)
                        art::Sparkle(p, (k * 71) % 320, (k * 43) % 240, 2 + k % 3, QColor(255, 255, 255, 90));
                    art::DrawMotif(p, Motif::Heart, QRectF(130, 60, 60, 60), art::Tint(0));
                    art::Label(p, QRectF(20, 130, 280, 36), Q(kLogo[i - 1]), Qt::white, 24);
                    art::Label(p, QRectF(20, 170, 280, 24), Q("等待视频……"), QColor(220, 220, 240), 15,
                               false);
                }));
        out.Gif("Common/loadvideo" + N(i) + ".gif",
                Frames(120, 90, 8,
                       [&](QPainter &p, int f) {
                           p.fillRect(QRectF(0, 0, 120, 90), QColor(50, 56, 88));
                           for (int k = 0; k < 8; ++k) {
                               // Eight dots sit evenly on a circle of radius 20 around (60, 36),
                               // at k * 45 degrees.
                               const double a = k * M_PI / 4;
                               QColor c = art::Tint(k);
                               // Alpha is 30 + 30 * ((k - f + 8) % 8), from 30 to 240; the +8
                               // keeps the operand non-negative. At f = 0, dot 7 is brightest and
                               // dot 0 faintest, and the bright spot moves one dot per frame.
                               c.setAlpha(((k - f + 8) % 8) * 30 + 30);
                               p.setPen(Qt::NoPen);
                               p.setBrush(c);
                               p.drawEllipse(QPointF(60 + 20 * std::cos(a), 36 + 20 * std::sin(a)), 5, 5);
                           }
                           art::Label(p, QRectF(0, 64, 120, 22), Q("视频连接中"), Qt::white, 13, false);
                       }),
                12);
    }
    struct Pop {
        const char *file;
        QColor c;
        const char *mark;
    };
    for (const Pop &pop : {Pop{"Info", art::Tint(3), "i"}, Pop{"Question", art::Tint(2), "?"},
                           Pop{"Warning", art::Tint(1), "!"}, Pop{"Error", art::Tint(0), "×"}}) {
        // These are JPEG files, which have no alpha, so each icon is painted on a solid white
        // square before the circle and its mark are drawn.
        out.Jpg(std::string("Picture/HintInfo/System_Pop_") + pop.file + ".jpg",
                Picture(48, 48, [&](QPainter &p) {
                    p.fillRect(QRectF(0, 0, 48, 48), Qt::white);
                    QPainterPath c;
                    c.addEllipse(QRectF(4, 4, 40, 40));
                    p.setPen(QPen(art::kInk, 2));
                    p.setBrush(pop.c);
                    p.drawPath(c);
                    art::Label(p, QRectF(4, 4, 40, 40), Q(pop.mark), Qt::white, 28);
                }));
    }
}

}  // namespace zv::assets
