// Effect movies, sounds, fireworks frames, the catalogue files and the web server's pictures.
#include <cmath>

#include "tools/assets/Art.h"
#include "tools/assets/AssetCatalogue.h"
#include "tools/assets/Pictures.h"
#include "tools/assets/Swf.h"
#include "tools/assets/Wav.h"

namespace zv::assets {
namespace {

using art::Motif;
std::string N(int n) { return std::to_string(n); }
// Source literals are UTF-8, so Chinese labels reach Qt intact.
QString Q(const char *utf8) { return QString::fromUtf8(utf8); }

// Alpha is passed separately and defaults to opaque; the QColor's own alpha is ignored.
SwfColor C(const QColor &c, int alpha = 255) {
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), uint8_t(alpha)};
}

// A burst movie: a big shape pops in at the centre and pulses while sparks fly out and fade;
// kind picks the shapes, seed the colours. Transparent around the shapes.
std::string Burst(int w, int h, int kind, int seed, int frames) {
    SwfMovie movie(w, h, 20);
    const QColor main = art::Tint(seed), second = art::Tint(seed + 3);
    SwfShape hero;
    if (kind == 0) {
        hero.push_back(SwfHeart(160, C(main.darker(130))));
        hero.push_back(SwfHeart(140, C(main)));
    } else if (kind == 1) {
        hero.push_back(SwfStar(110, 48, 5, C(art::Tint(1).darker(125))));
        hero.push_back(SwfStar(95, 40, 5, C(art::Tint(1))));
    } else {
        hero.push_back(SwfCircle(90, C(main.darker(130))));
        hero.push_back(SwfCircle(78, C(main)));
        hero.push_back(SwfStar(50, 22, 6, C(Qt::white, 200)));
    }
    const int hero_id = movie.DefineShape(hero);
    const int spark_a = movie.DefineShape({SwfStar(14, 5, 4, C(art::Lighter(second, 130)))});
    const int spark_b =
        movie.DefineShape({kind == 0 ? SwfHeart(22, C(main)) : SwfCircle(8, C(art::Tint(seed + 5)))});
    constexpr int kSparks = 14;
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / (frames - 1);
        // With 40 frames, t = f / 39. The scale climbs from 0 (held at 0.05 by the max) to 1.15 by
        // t = 0.2, then follows 1 + 0.06 sin(6πt).
        const double pop = t < 0.2 ? t / 0.2 * 1.15 : 1.0 + 0.06 * std::sin(t * 6 * M_PI);
        // Full strength until t = 0.8, then linear to 0 on the last frame, so t = 0.9 gives 0.5.
        const double fade = t < 0.8 ? 1.0 : (1 - t) / 0.2;
        // Only the star kind (1) gets a non-zero fourth value, t * 90. Every other kind passes 0.
        movie.Place(1, hero_id, {w / 2.0, h / 2.0, std::max(0.05, pop), kind == 1 ? t * 90 : 0, fade});
        for (int s = 0; s < kSparks; ++s) {
            // Sparks sit evenly on a ring turned by the seed. Their distance grows from 40 by up
            // to 0.45 of the shorter side, times 0.7, 1.0 or 1.3 by s % 3. At 800x500 and t = 1,
            // spark 2 reaches 40 + 225 * 1.3 = 332.5.
            const double a = s * 2 * M_PI / kSparks + seed,
                         d = 40 + t * (std::min(w, h) * 0.45) * (0.7 + 0.3 * (s % 3));
            // Depths 2..15 sit above the hero at depth 1. Odd sparks use spark_a and even ones
            // spark_b. Their alpha also drops by up to half as t grows.
            movie.Place(2 + s, s % 2 ? spark_a : spark_b,
                        {w / 2.0 + d * std::cos(a), h / 2.0 + d * std::sin(a), 0.6 + 0.6 * t, t * 360,
                         fade * (1 - 0.5 * t)});
        }
        movie.ShowFrame();
    }
    return movie.Finish();
}

// Three dice tumbling across the chat pane, their faces turning, and settling on the thrown values:
// the movie's parameters point, point2 and point3 (1..6) pick the faces of the last frame.
std::string DiceMovie() {
    SwfMovie movie(240, 100, 20);
    // pips of each face, in steps of the pip grid
    static const std::vector<std::pair<int, int>> kPips[6] = {
        {{0, 0}},
        {{-1, -1}, {1, 1}},
        {{-1, -1}, {0, 0}, {1, 1}},
        {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}},
        {{-1, -1}, {1, -1}, {0, 0}, {-1, 1}, {1, 1}},
        {{-1, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {1, 1}},
    };
    std::vector<int> faces;
    for (const auto &pips : kPips) {
        SwfShape die = {SwfRect(44, 44, {61, 58, 75, 255}), SwfRect(40, 40, {255, 250, 240, 255})};
        // Each pip is moved by shifting its start and every control and end point of its circle by
        // 11 pixels per grid step.
        for (auto [px, py] : pips) {
            SwfPath pip = SwfCircle(4, {255, 111, 97, 255});
            const double x = px * 11.0, y = py * 11.0;
            pip.start_x += x;
            pip.start_y += y;
            for (auto &seg : pip.segments) seg.cx += x, seg.cy += y, seg.x += x, seg.y += y;
            die.push_back(pip);
        }
        // Faces are defined in pip order 1..6, so the clip's frames follow the same order that
        // gotoAndStop relies on.
        faces.push_back(movie.DefineShape(die));
    }
    // while it tumbles a die shows its faces in turn
    const int tumbling = movie.DefineClip(faces);
    constexpr int kFrames = 24;
    const char *const names[] = {"d1", "d2", "d3"};
    for (int f = 0; f < kFrames; ++f) {
        // Motion ends at frame 16 (t = 1) with an ease-out curve, and frames 16..23 hold still.
        // The dice come to rest at x = 20, 90 and 160 and y = 50, since the bounce height shrinks
        // by (1 - t). The turn falls from 540 to d * 10.
        const double t = std::min(1.0, f / 16.0), ease = 1 - (1 - t) * (1 - t);
        for (int d = 0; d < 3; ++d)
            movie.Place(
                1 + d, tumbling,
                {-30 + ease * (50 + d * 70.0), 50 - 30 * std::abs(std::sin(ease * 3 * M_PI)) * (1 - t), 0.9,
                 (1 - ease) * 540 + d * 10, 1},
                names[d]);
        if (f == kFrames - 1) {
            // d.gotoAndStop(Number(point)) for each die, then the movie stops
            SwfActions settle;
            const char *const values[] = {"point", "point2", "point3"};
            // Per die the stack ends as value, argument count 1, clip, method name, which is the
            // order CallMethod reads. Pop then drops the result.
            for (int d = 0; d < 3; ++d)
                settle.PushString(values[d])
                    .GetVariable()
                    .ToNumber()
                    .PushInt(1)
                    .PushString(names[d])
                    .GetVariable()
                    .PushString("gotoAndStop")
                    .CallMethod()
                    .Pop();
            settle.Stop();
            movie.Action(settle);
        }
        movie.ShowFrame();
    }
    return movie.Finish();
}

// A game's movie: its stars circle a card; a green button asks the client to start a game
// ("GameStart"), a red one tells it the game is over ("GameOver").
std::string GameMovie(int seed) {
    SwfMovie movie(400, 300, 20);
    const int card =
        movie.DefineShape({SwfRect(160, 200, C(art::kInk)), SwfRect(150, 190, C(art::Tint(seed)))});
    const int star = movie.DefineShape({SwfStar(20, 8, 5, C(art::Tint(1)))});
    // The triangle starts at (-14, -16), runs to (18, 0) and (-14, 16), and returns to its start,
    // closing the play arrow.
    SwfPath play{{40, 200, 80, 255}, -14, -16, {}};
    play.LineTo(18, 0);
    play.LineTo(-14, 16);
    play.LineTo(-14, -16);
    // A getURL target starting with FSCommand: reaches the hosting client as an fscommand, with
    // GameStart or GameOver as the command.
    const int start = movie.DefineButton(movie.DefineShape({SwfCircle(26, {255, 255, 255, 255}), play}),
                                         SwfActions().GetUrl("FSCommand:GameStart", ""));
    const int over = movie.DefineButton(
        movie.DefineShape({SwfCircle(26, {255, 255, 255, 255}), SwfRect(28, 28, {220, 40, 40, 255})}),
        SwfActions().GetUrl("FSCommand:GameOver", ""));
    for (int f = 0; f < 40; ++f) {
        // Both the card's rock and the stars' angle cover one full cycle in 40 frames, so the loop
        // joins without a jump.
        movie.Place(1, card, {200, 150, 1, std::sin(f * M_PI / 20) * 6, 1});
        movie.Place(8, start, {40, 260, 1, 0, 1});
        movie.Place(9, over, {360, 260, 1, 0, 1});
        for (int s = 0; s < 6; ++s) {
            const double a = f * M_PI / 20 + s * M_PI / 3;
            // Six stars sit π/3 apart on a 140 by 100 ellipse around the card centre (200, 150).
            movie.Place(2 + s, star, {200 + 140 * std::cos(a), 150 + 100 * std::sin(a), 1, f * 9.0, 1});
        }
        movie.ShowFrame();
    }
    return movie.Finish();
}

QImage Draw(int w, int h, const std::function<void(QPainter &)> &draw) {
    QImage img = art::Canvas(w, h);
    QPainter p(&img);
    art::Prepare(p);
    draw(p);
    // The painter is ended before the image is returned, so every drawn pixel is in it.
    p.end();
    return img;
}

}  // namespace

void MakeMovies(Output &out) {
    for (const auto &g : Gifts())
        if (g.effect) {
            // Hearts for ids 103, 510 and 520, stars for groups 4 and 6, circles for all others.
            // So 402 gives 1 and 511 gives 2.
            const int kind = g.id == 520 || g.id == 510 || g.id == 103 ? 0
                             : g.group == 4 || g.group == 6            ? 1
                                                                       : 2;
            out.Bytes("GiftImage/" + N(g.id) + ".swf", Burst(800, 500, kind, g.id, 40));
        }
    for (const auto &m : MagicEmotions())
        out.Bytes("MigFace/" + N(m.id) + ".swf", Burst(800, 500, m.id % 3, m.id, 30));
    for (const auto &g : Games())
        if (g.movie) out.Bytes("GameItem/" + N(g.id) + ".swf", GameMovie(g.id));
    out.Bytes("Images/Dice.swf", DiceMovie());
}

void MakeSounds(Output &out) {
    // gift sounds: a kiss chime, a rocket, a love tune, a castle fanfare
    SoundMix kiss(0.8);
    kiss.Note(0, 0.3, 880, 0.5, 440);
    kiss.Note(0.25, 0.5, 1320, 0.4);
    // The four gift sounds use exactly the ids of SoundGifts(), so the gifts that name a sound
    // find one.
    out.Bytes("sound/510.wav", kiss.Wave());
    SoundMix rocket(1.6);
    rocket.Whoosh(0, 1.2, 0.8, true);
    rocket.Note(1.1, 0.5, 1568, 0.4);
    rocket.Note(1.2, 0.4, 2093, 0.3);
    out.Bytes("sound/511.wav", rocket.Wave());
    SoundMix love(1.4);
    const double kLove[] = {523.3, 659.3, 784.0, 1046.5};
    for (int i = 0; i < 4; ++i) love.Note(i * 0.22, 0.6, kLove[i], 0.4);
    out.Bytes("sound/520.wav", love.Wave());
    SoundMix castle(1.8);
    const double kFanfare[] = {392.0, 523.3, 659.3, 784.0, 659.3, 784.0};
    for (int i = 0; i < 6; ++i) castle.Note(i * 0.18, i == 5 ? 0.8 : 0.3, kFanfare[i], 0.4);
    out.Bytes("sound/522.wav", castle.Wave());
    SoundMix fireworks(2.2);
    fireworks.Whoosh(0, 0.7, 0.6, true);
    for (int i = 0; i < 4; ++i) {
        fireworks.Whoosh(0.7 + i * 0.3, 0.6, 0.7, false);
        fireworks.Note(0.72 + i * 0.3, 0.4, 1800 + i * 200, 0.15, -600);
    }
    out.Bytes("sound/Fireworks.wav", fireworks.Wave());
    SoundMix demo(2.0);
    const double kDemo[] = {523.3, 587.3, 659.3, 698.5, 784.0, 880.0, 987.8, 1046.5};
    for (int i = 0; i < 8; ++i) demo.Note(i * 0.2, 0.4, kDemo[i], 0.4);
    out.Bytes("Sound/Demo.wav", demo.Wave());
}

void MakeFireworks(Output &out) {
    static const char *kStyles[] = {"玫瑰", "生日", "元宝", "么么", "心跳", "炸弹"};
    static const char *kDialog[] = {"FLOWER", "CAKE", "GOLD", "KISS", "LOVE", "MINE"};
    static const Motif kMotif[] = {Motif::Flower, Motif::Cake,  Motif::Ingot,
                                   Motif::Lips,   Motif::Heart, Motif::Bolt};
    for (int s = 1; s <= 6; ++s) {
        // Style 3 takes Tint(1), 6 takes Tint(7), 2 takes Tint(5), and styles 1, 4 and 5 take
        // Tint(0).
        const QColor c = art::Tint(s == 3 ? 1 : s == 6 ? 7 : s == 2 ? 5 : 0);
        // two frames a style: the burst, then it spread with the motif in the middle
        for (int f = 1; f <= 2; ++f)
            out.Png("Fireworks/" + N(s) + "-" + N(f) + ".png", Draw(255, 255, [&](QPainter &p) {
                        const double spread = f == 1 ? 70 : 110;
                        for (int k = 0; k < 24; ++k) {
                            // Rays lie 15 degrees apart, and frame 2 turns them 0.13 rad further.
                            // (k * 7) % 5 runs over 0..4, so lengths range from 0.6 to 1.0 of
                            // spread. For k = 1 on frame 1, that is 0.8 * 70 = 56.
                            const double a = k * M_PI / 12 + f * 0.13,
                                         d = spread * (0.6 + 0.4 * ((k * 7) % 5) / 4.0);
                            QColor spark = art::Lighter(art::Tint(k + s), 120);
                            spark.setAlpha(f == 1 ? 255 : 200);
                            p.setPen(QPen(spark, 2.5, Qt::SolidLine, Qt::RoundCap));
                            // Each ray runs from 0.55 of its length to its tip around the centre
                            // 127.5, the middle of the 255-pixel canvas.
                            p.drawLine(
                                QPointF(127.5 + d * 0.55 * std::cos(a), 127.5 + d * 0.55 * std::sin(a)),
                                QPointF(127.5 + d * std::cos(a), 127.5 + d * std::sin(a)));
                            art::Sparkle(p, 127.5 + d * std::cos(a), 127.5 + d * std::sin(a), 4 + f, spark);
                        }
                        const double m = f == 1 ? 60 : 90;
                        art::DrawMotif(p, kMotif[s - 1], QRectF(127.5 - m / 2, 127.5 - m / 2, m, m), c);
                    }));
        out.Bmp(std::string("Fireworks/") + kDialog[s - 1] + ".bmp", Draw(80, 60, [&](QPainter &p) {
                    // The thumbnail is filled opaque before drawing, since it is written as a BMP.
                    p.fillRect(QRectF(0, 0, 80, 60), QColor(40, 30, 80));
                    for (int k = 0; k < 10; ++k)
                        art::Sparkle(p, 40 + 30 * std::cos(k * 0.63), 24 + 18 * std::sin(k * 0.63), 3,
                                     art::Tint(k));
                    art::DrawMotif(p, kMotif[s - 1], QRectF(26, 10, 28, 28), c);
                    art::Label(p, QRectF(0, 40, 80, 18), Q(kStyles[s - 1]) + Q("烟花"), Qt::white, 13);
                }));
    }
    // the glitter the player lays over the fireworks, four frames
    std::string ext;
    for (int f = 1; f <= 4; ++f) {
        out.Png("Fireworks/ext-" + N(f) + ".png", Draw(255, 255, [&](QPainter &p) {
                    for (int k = 0; k < 30; ++k) {
                        // Stepping k by 83 and 47 modulo 255 scatters the 30 sparkles, and f
                        // shifts them per frame. Alpha runs 150..249.
                        const double x = (k * 83 + f * 29) % 255, y = (k * 47 + f * 61) % 255;
                        QColor c = art::Lighter(art::Tint(k), 150);
                        c.setAlpha(150 + (k * 37 + f * 20) % 100);
                        art::Sparkle(p, x, y, 2 + (k + f) % 4, c);
                    }
                }));
        // These index lines go into the XML, whose nFrame and ImageCount of 4 match the four
        // frames.
        ext += "    <index" + N(f) + ">ext-" + N(f) + ".png</index" + N(f) + ">\n";
    }
    // the second child is the one the client points at a style's two frames
    out.Xml(
        "Fireworks/Fireworks.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Fireworks>\n"
        "  <ExtendAnimationResource>\n    <HK>/qr</HK>\n    <Snapshot>ext</Snapshot>\n    <index>1</index>\n"
        "    <x>0</x>\n    <y>0</y>\n    <nFrame>4</nFrame>\n    <ImageCount>4</ImageCount>\n" +
            ext +
            "  </ExtendAnimationResource>\n"
            "  <FireworksAnimationResources>\n    <HK>/qq</HK>\n    <ImageCount>2</ImageCount>\n"
            "    <index1>1-1.png</index1>\n    <index2>1-2.png</index2>\n  </FireworksAnimationResources>\n"
            "</Fireworks>\n");
}

void MakeCatalogues(Output &out) {
    out.Xml("GiftImage/GiftList.xml", GiftListXml());
    out.Xml("MigFace/migface.xml", MagicEmotionXml());
    out.Xml("GameItem/GameList.xml", GameListXml());
    out.Xml("Accalim/Accalim.xml", AcclaimXml());
    out.Xml("Setting/CarList.xml", CarListXml());
    // member types' colours in chat lines
    struct Style {
        int group;
        const char *colour;
    };
    const Style kStyles[] = {{0, "#666666"},  {1, "#d0021b"}, {2, "#e6007e"}, {3, "#f5a623"},
                             {4, "#7b61ff"},  {5, "#0a84ff"}, {6, "#888888"}, {7, "#ff6f61"},
                             {15, "#c2185b"}, {17, "#8e24aa"}};
    // Count gives the number of sections, and each [styleN] pairs a group with its colour. The
    // second line is groupid=1, color=#d0021b. Lines end in CRLF.
    std::string ini = "[Info]\r\nCount=" + N(int(std::size(kStyles))) + "\r\n";
    for (size_t i = 0; i < std::size(kStyles); ++i)
        ini += "[style" + N(int(i + 1)) + "]\r\ngroupid=" + N(kStyles[i].group) +
               "\r\ncolor=" + kStyles[i].colour + "\r\n";
    out.Text("Setting/style.ini", ini);
    out.Text("Setting/FilterMessage.txt", "傻瓜\r\n笨蛋\r\n滚开\r\n");
    // the castle marquee page; the room puts the king and queen where the marker is
    out.Text("Common/WebData.dat",
             "<html><head><meta charset=\"gbk\"><style>\r\n"
             "body{margin:0;background:linear-gradient(90deg,#ff6f61,#ff8fb1);font:bold 13px "
             "sans-serif;color:#fff}\r\n"
             "marquee{line-height:24px}\r\n</style></head><body>\r\n"
             "<marquee scrollamount=\"3\">★ repalce code here ★</marquee>\r\n</body></html>\r\n");
}

void MakeWebPictures(Output &out) {
    static const Motif kRoom[] = {Motif::Note,   Motif::Heart,  Motif::Star, Motif::Mic,
                                  Motif::Flower, Motif::Moon,   Motif::Cup,  Motif::Cake,
                                  Motif::Crown,  Motif::Clover, Motif::Gem,  Motif::Smile};
    // kRoom holds 12 motifs indexed by n - 1, so kRoomPictures may not exceed 12. These files are
    // the full range RoomPicture returns.
    for (int n = 1; n <= kRoomPictures; ++n)
        out.Png("web/images/room/" + N(n) + ".png", Draw(240, 160, [&](QPainter &p) {
                    QLinearGradient g(0, 0, 240, 160);
                    g.setColorAt(0, art::Lighter(art::Tint(n), 150));
                    g.setColorAt(1, art::Tint(n));
                    p.fillRect(QRectF(0, 0, 240, 160), g);
                    for (int k = 0; k < 12; ++k)
                        art::Sparkle(p, (k * 53 + n * 17) % 240, (k * 31 + n * 11) % 160, 3 + k % 4,
                                     QColor(255, 255, 255, 120));
                    art::DrawMotif(p, kRoom[n - 1], QRectF(70, 30, 100, 100), art::Tint(n + 3));
                }));
    // Each car becomes a four-frame GIF at the path CarPicture gives, under web/.
    for (const auto &car : Cars())
        out.Gif(
            "web/" + CarPicture(car.id),
            [&] {
                std::vector<QImage> frames;
                for (int f = 0; f < 4; ++f)
                    frames.push_back(Draw(120, 40, [&](QPainter &p) {
                        art::Sticker(p, QRectF(1, 1, 118, 38), art::Lighter(art::Tint(car.id), 140), 12);
                        // The car moves 2 pixels right per frame and its phase steps 0, 0.25, 0.5,
                        // 0.75. At a 15 cs delay, the loop lasts 0.6 s.
                        art::DrawMotif(p, Motif::Car, QRectF(2 + f * 2, 2, 44, 36), art::Tint(car.id + 4),
                                       f / 4.0);
                        art::Label(p, QRectF(50, 2, 66, 36), Q(car.name), art::kInk, 14);
                    }));
                return frames;
            }(),
            15);
    out.Png("web/images/ad/banner.png", Draw(880, 200, [&](QPainter &p) {
                QLinearGradient g(0, 0, 880, 200);
                g.setColorAt(0, art::Tint(0));
                g.setColorAt(0.5, art::Tint(5));
                g.setColorAt(1, art::Tint(4));
                p.fillRect(QRectF(0, 0, 880, 200), g);
                for (int k = 0; k < 30; ++k)
                    art::Sparkle(p, (k * 97) % 880, (k * 41) % 200, 3 + k % 5, QColor(255, 255, 255, 140));
                art::DrawMotif(p, Motif::Mic, QRectF(40, 30, 140, 140), art::Tint(1));
                // The halo is a darkened Tint(0), while the subtitle below is drawn without one
                // and not bold.
                art::Label(p, QRectF(200, 30, 640, 80), Q("Zavira视频社区"), Qt::white, 64, true,
                           art::Tint(0).darker(150));
                art::Label(p, QRectF(200, 115, 640, 50), Q("唱歌 · 聊天 · 交朋友，精彩无限"), Qt::white, 34,
                           false);
            }));
    out.Png("web/images/logo.png", Draw(96, 96, [&](QPainter &p) {
                art::Sticker(p, QRectF(4, 4, 88, 88), art::Tint(0), 24);
                art::DrawMotif(p, Motif::Heart, QRectF(18, 18, 60, 60), art::Tint(1));
            }));
}

}  // namespace zv::assets
