// Where the generator writes: every file goes to a fresh folder beside the program directory first,
// and only when all of them were made do they move into place, one rename each. A failure names the
// file and leaves the program directory as it was.
#pragma once

#include <QImage>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::assets {

class MakeError : public std::runtime_error {
public:
    MakeError(const std::string &file, const std::string &why) : std::runtime_error(file + ": " + why) {}
};

class Output {
public:
    explicit Output(std::filesystem::path program_dir);
    ~Output();  // removes the staging folder when Commit was not reached

    // relative paths use "/"; each throws MakeError naming the file
    void Bytes(const std::string &rel, const std::string &bytes);
    void Text(const std::string &rel, const std::string &utf8);     // stored in GBK, as the client reads it
    void Xml(const std::string &rel, const std::string &utf8_doc);  // GBK, declared so
    void Bmp(const std::string &rel, const QImage &img);            // 24-bit, over white where clear
    void Png(const std::string &rel, const QImage &img);
    void Jpg(const std::string &rel, const QImage &img);
    void Gif(const std::string &rel, const std::vector<QImage> &frames, int delay_cs);

    // Moves every file into the program directory and writes the list of them to manifest.
    void Commit(const std::filesystem::path &manifest);
    const std::vector<std::string> &Files() const { return files_; }

private:
    std::filesystem::path Stage(const std::string &rel);
    std::filesystem::path dir_, stage_;
    std::vector<std::string> files_;
    bool committed_ = false;
};

}  // namespace zv::assets
