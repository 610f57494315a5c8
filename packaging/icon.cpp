// Draws the program's icon for the desktop menus: the brand's heart on a rounded tile, at every size
// the icon theme keeps.   zvicon OUT_DIR  ->  OUT_DIR/<n>x<n>/apps/zavira.png
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "tools/assets/Art.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvicon OUT_DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            const double s = size / 96.0;
            p.scale(s, s);
            zv::assets::art::Sticker(p, QRectF(4, 4, 88, 88), zv::assets::art::Tint(0), 24);
            zv::assets::art::DrawMotif(p, zv::assets::art::Motif::Heart, QRectF(18, 18, 60, 60),
                                       zv::assets::art::Tint(1));
        }
        const QString dir = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(dir) || !image.save(dir + "/zavira.png")) {
            std::fprintf(stderr, "zvicon: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
