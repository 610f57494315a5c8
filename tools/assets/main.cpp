// zvassets: makes the deployment data of the program directory (pictures, sounds, movies, catalogues
// and the reference web server's pictures), or draws a contact sheet of what is there.
//   zvassets PROGRAM_DIR MANIFEST        all files into PROGRAM_DIR, their list into MANIFEST
//   zvassets --sheet PROGRAM_DIR MANIFEST OUT.png
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <cstdio>
#include <fstream>

#include "tools/assets/Art.h"
#include "tools/assets/Pictures.h"

namespace {

using namespace zv::assets;

// Reads the manifest's lines, keeps the bmp, gif, png and jpg entries, and draws each in a
// 96-pixel cell, 20 to a row, with its file name in a 12-pixel band beneath. A file that does not
// load leaves only its checkered cell and label. Returns 1 only when the sheet cannot be saved.
int Sheet(const std::string &dir, const std::string &manifest, const std::string &png) {
    std::ifstream in(manifest);
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);) {
        // A line with no dot gives npos + 1, which is 0, so the whole line is compared as the
        // extension.
        const std::string ext = line.substr(line.rfind('.') + 1);
        if (ext == "bmp" || ext == "gif" || ext == "png" || ext == "jpg") files.push_back(line);
    }
    constexpr int kCell = 96, kCols = 20, kLabel = 12;
    // Rounds up: 41 pictures take 3 rows.
    const int rows = int(files.size() + kCols - 1) / kCols;
    QImage sheet(kCols * kCell, rows * (kCell + kLabel), QImage::Format_RGB32);
    sheet.fill(QColor(236, 236, 242));
    QPainter p(&sheet);
    art::Prepare(p);
    p.setFont(art::Font(9, false));
    for (size_t i = 0; i < files.size(); ++i) {
        QImage img = QImageReader(QString::fromStdString(dir + "/" + files[i])).read();
        const QRect cell(int(i % kCols) * kCell, int(i / kCols) * (kCell + kLabel), kCell, kCell + kLabel);
        // a checkerboard shows what is clear
        for (int y = 0; y < kCell; y += 8)
            for (int x = 0; x < kCell; x += 8)
                if ((x + y) / 8 % 2) p.fillRect(cell.x() + x, cell.y() + y, 8, 8, QColor(222, 222, 230));
        if (!img.isNull()) {
            // Pictures are only shrunk. One that fits in 92 by 92 keeps its size, a larger one is
            // scaled into that box keeping its aspect ratio, and either is centred in its cell.
            const QSize fit = img.size().boundedTo(QSize(kCell - 4, kCell - 4)) == img.size()
                                  ? img.size()
                                  : img.size().scaled(kCell - 4, kCell - 4, Qt::KeepAspectRatio);
            p.drawImage(QRect(cell.x() + (kCell - fit.width()) / 2, cell.y() + (kCell - fit.height()) / 2,
                              fit.width(), fit.height()),
                        img);
        }
        // The label is the text after the last slash.
        const QString name = QString::fromStdString(files[i]).section('/', -1);
        p.setPen(art::kInk);
        p.drawText(QRect(cell.x(), cell.y() + kCell, kCell, kLabel), Qt::AlignCenter, name);
    }
    p.end();
    if (!sheet.save(QString::fromStdString(png))) {
        std::fprintf(stderr, "zvassets: cannot write %s\n", png.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // This is set before the application starts, so pictures can be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 5 && std::string(argv[1]) == "--sheet") return Sheet(argv[2], argv[3], argv[4]);
    if (argc != 3) {
        std::fprintf(
            stderr, "usage: zvassets PROGRAM_DIR MANIFEST | zvassets --sheet PROGRAM_DIR MANIFEST OUT.png\n");
        return 2;
    }
    try {
        art::CjkFamily();  // no font, no labels: stop before making anything
        Output out(argv[1]);
        MakeImageStrips(out);
        MakeBadges(out);
        MakeWelcomeBanners(out);
        MakeFaces(out);
        MakeEmoticons(out);
        MakeGiftPictures(out);
        MakeSeals(out);
        MakeMagicEmotionPictures(out);
        MakeGamePictures(out);
        MakeAcclaimPictures(out);
        MakeWindowPictures(out);
        MakeMovies(out);
        MakeSounds(out);
        MakeFireworks(out);
        MakeCatalogues(out);
        MakeWebPictures(out);
        // Reached only when every maker has returned; a thrown error skips it.
        out.Commit(argv[2]);
        std::printf("zvassets: %zu files in %s\n", out.Files().size(), argv[1]);
    } catch (const MakeError &e) {
        std::fprintf(stderr, "zvassets: cannot make %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zvassets: %s\n", e.what());
        return 1;
    }
    return 0;
}
