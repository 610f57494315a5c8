/*
 * Keeps at most one picture per room and kind on disk, typed by its leading bytes. Save writes the
 * file under the extension that matches its content, then removes files of the same name with the
 * other extensions. Load and Has probe the extensions in kTypes order. All three hold the mutex,
 * so a replacement and a probe never interleave.
 */
#include "server/RoomPictures.h"

#include <filesystem>

#include "platform/Files.h"

namespace zv::server {
namespace {

// Load and Has probe in this order, so when several files exist, the first listed type is the one
// used.
constexpr ImageType kTypes[] = {
    {"jpg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"}, {"bmp", "image/bmp"}};

// Reads four bytes little-endian; the caller must make sure at + 4 is within b.
uint32_t U32Le(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

}  // namespace

std::optional<ImageType> SniffImage(std::string_view b) {
    using namespace std::string_view_literals;
    if (b.starts_with("\xFF\xD8\xFF"sv)) return kTypes[0];
    if (b.starts_with("\x89PNG\r\n\x1A\n"sv)) return kTypes[1];
    if (b.starts_with("GIF87a"sv) || b.starts_with("GIF89a"sv)) return kTypes[2];
    // "BM" alone starts too many texts: the info header's size must be one of the known ones too
    if (b.size() >= 26 && b.starts_with("BM"sv)) {
        const uint32_t info = U32Le(b, 14);
        // Only these seven info-header sizes count as a bitmap.
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
            return kTypes[3];
    }
    return std::nullopt;
}

std::string RoomPicturePath(uint32_t room, RoomPictureKind kind) {
    return "/roompic/" + std::to_string(room) + (kind == RoomPictureKind::Announcement ? "-notice" : "");
}

std::string RoomPictures::PathOf(uint32_t room, RoomPictureKind kind, const char *extension) const {
    return folder_ + "/" + std::to_string(room) + (kind == RoomPictureKind::Announcement ? "-notice" : "") +
           "." + extension;
}

bool RoomPictures::Save(uint32_t room, RoomPictureKind kind, std::string_view bytes) {
    const auto type = SniffImage(bytes);
    if (!type) return false;
    std::lock_guard lock(mutex_);
    // The new file is written before the others are removed, so a failed write leaves the previous
    // picture in place.
    if (!WriteFileAtomic(PathOf(room, kind, type->extension), bytes)) return false;
    for (const ImageType &other : kTypes)
        if (other.extension != type->extension) {
            std::error_code ec;
            // Removal errors are ignored: usually no file of that extension exists.
            std::filesystem::remove(PathOf(room, kind, other.extension), ec);
        }
    return true;
}

std::optional<RoomPictures::Picture> RoomPictures::Load(uint32_t room, RoomPictureKind kind) {
    std::lock_guard lock(mutex_);
    for (const ImageType &type : kTypes)
        if (auto bytes = ReadWholeFile(PathOf(room, kind, type.extension))) {
            // typed by what it holds, whatever its name says
            const auto held = SniffImage(*bytes);
            // A file whose content is not a known image ends the search with nothing, even if a
            // later extension would exist.
            if (!held) return std::nullopt;
            return Picture{std::move(*bytes), held->content_type};
        }
    return std::nullopt;
}

bool RoomPictures::Has(uint32_t room, RoomPictureKind kind) {
    std::lock_guard lock(mutex_);
    for (const ImageType &type : kTypes)
        if (FileExists(PathOf(room, kind, type.extension))) return true;
    return false;
}

}  // namespace zv::server
