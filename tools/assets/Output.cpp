/*
 * Builds a program directory's generated files in a private staging folder and moves them into
 * place only at Commit. Each writer turns its input into bytes: text and XML are converted to GBK,
 * and images are encoded through Qt, with BMP and JPG flattened over white first. Every writer
 * ends in Bytes, which goes through Stage; Stage records the relative path and refuses a second
 * file with the same name. Commit checks every parent folder, renames each staged file in the
 * order it was made, and then writes the manifest. If Commit never finishes moving the files, the
 * destructor deletes the staging folder.
 */
#include "tools/assets/Output.h"

#include <unistd.h>
#include <QBuffer>
#include <QPainter>
#include <fstream>
#include <set>

#include "platform/Gbk.h"
#include "tools/assets/Gif.h"

namespace zv::assets {
namespace fs = std::filesystem;

Output::Output(fs::path program_dir) : dir_(std::move(program_dir)) {
    // The staging folder sits beside the program directory and carries the process id, so two
    // generator runs never share one.
    stage_ = dir_.parent_path() / (".assets-" + std::to_string(::getpid()));
    std::error_code ec;
    // Clears whatever an earlier run with the same process id left behind; only a failure to
    // create the folder is reported.
    fs::remove_all(stage_, ec);
    fs::create_directories(stage_, ec);
    if (ec) throw MakeError(stage_.string(), ec.message());
}

Output::~Output() {
    std::error_code ec;
    if (!committed_) fs::remove_all(stage_, ec);
}

fs::path Output::Stage(const std::string &rel) {
    // Paths are compared as exact strings, so the check costs one pass over every file made so
    // far.
    for (const auto &f : files_)
        if (f == rel) throw MakeError(rel, "made twice");
    const fs::path p = stage_ / rel;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw MakeError(rel, ec.message());
    files_.push_back(rel);
    return p;
}

void Output::Bytes(const std::string &rel, const std::string &bytes) {
    // An empty result is refused here, and this is also how a failed image encode surfaces,
    // because Encode returns an empty string on failure.
    if (bytes.empty()) throw MakeError(rel, "nothing to write");
    const fs::path p = Stage(rel);
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) throw MakeError(rel, "cannot write");
}

void Output::Text(const std::string &rel, const std::string &utf8) { Bytes(rel, ToGbk(utf8)); }

void Output::Xml(const std::string &rel, const std::string &utf8_doc) {
    std::string doc = utf8_doc;
    const std::string utf = "encoding=\"UTF-8\"";
    // Only the first match is replaced, and only this exact spelling: encoding="UTF-8" becomes
    // encoding="GB2312", while single quotes or lowercase "utf-8" stay as they are.
    if (const size_t at = doc.find(utf); at != std::string::npos)
        doc.replace(at, utf.size(), "encoding=\"GB2312\"");
    Text(rel, doc);
}

namespace {
// Encodes into memory rather than to a file, so Bytes can reject empty output before anything is
// staged.
std::string Encode(const QImage &img, const char *format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, format, quality)) return {};
    return bytes.toStdString();
}
// Paints the image onto white and drops alpha to 24-bit RGB, so transparent pixels come out white
// in formats that have no alpha.
QImage OverWhite(const QImage &img) {
    QImage flat(img.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, img);
    p.end();
    return flat.convertToFormat(QImage::Format_RGB888);
}
}  // namespace

void Output::Bmp(const std::string &rel, const QImage &img) { Bytes(rel, Encode(OverWhite(img), "BMP")); }
void Output::Png(const std::string &rel, const QImage &img) {
    // PNG is the only image writer that keeps the alpha channel.
    Bytes(rel, Encode(img.convertToFormat(QImage::Format_ARGB32), "PNG"));
}
void Output::Jpg(const std::string &rel, const QImage &img) { Bytes(rel, Encode(OverWhite(img), "JPG", 92)); }
void Output::Gif(const std::string &rel, const std::vector<QImage> &frames, int delay_cs) {
    Bytes(rel, EncodeGif(frames, delay_cs));
}

void Output::Commit(const fs::path &manifest) {
    std::error_code ec;
    // a folder that is in the way stops everything before the first file moves
    for (const auto &rel : files_)
        for (fs::path up = fs::path(rel).parent_path(); !up.empty(); up = up.parent_path())
            if (fs::exists(dir_ / up, ec) && !fs::is_directory(dir_ / up, ec))
                throw MakeError(rel, (dir_ / up).string() + " is not a folder");
    for (const auto &rel : files_) {
        const fs::path to = dir_ / rel;
        fs::create_directories(to.parent_path(), ec);
        // The rename runs only if the folders were created; either failure leaves ec set and stops
        // at the file it concerns.
        if (!ec) fs::rename(stage_ / rel, to, ec);
        if (ec) throw MakeError(rel, "cannot move into " + dir_.string() + ": " + ec.message());
    }
    // Set once every file has moved, so the destructor no longer deletes anything even if the
    // manifest write below throws.
    committed_ = true;
    fs::remove_all(stage_, ec);
    std::string list;
    // The manifest lists the files in the order they were made, one per line, ending in "\n".
    for (const auto &rel : files_) list += rel + "\n";
    // The list is written to a sibling ".tmp" file and then renamed over the manifest, so the
    // manifest is replaced in one step.
    const fs::path tmp = manifest.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << list;
        if (!out.flush()) throw MakeError(manifest.string(), "cannot write");
    }
    fs::rename(tmp, manifest, ec);
    if (ec) throw MakeError(manifest.string(), ec.message());
}

}  // namespace zv::assets
