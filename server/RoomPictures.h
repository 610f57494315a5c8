// The pictures members upload for their rooms: the room's own picture and its announcement picture,
// one file each in the data folder, recognised by their first bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zv::server {

inline constexpr size_t kMaxRoomPictureBytes = 512 * 1024;

struct ImageType {
    const char *extension, *content_type;
};
// JPEG, PNG, GIF or BMP by their magic bytes; nothing for anything else.
std::optional<ImageType> SniffImage(std::string_view bytes);

enum class RoomPictureKind { Room, Announcement };
// Where the web server serves it: "/roompic/<room>" or "/roompic/<room>-notice".
std::string RoomPicturePath(uint32_t room, RoomPictureKind kind);

// Files "<folder>/<room>.<ext>" and "<folder>/<room>-notice.<ext>"; a room has at most one of each.
class RoomPictures {
public:
    explicit RoomPictures(std::string folder) : folder_(std::move(folder)) {}

    // Replaces the room's previous picture of that kind, whatever its type was. False when the bytes
    // are no picture or cannot be written.
    bool Save(uint32_t room, RoomPictureKind kind, std::string_view bytes);
    struct Picture {
        std::string bytes;
        const char *content_type;
    };
    std::optional<Picture> Load(uint32_t room, RoomPictureKind kind);
    bool Has(uint32_t room, RoomPictureKind kind);

private:
    std::string PathOf(uint32_t room, RoomPictureKind kind, const char *extension) const;
    std::string folder_;
    std::mutex mutex_;  // a replacement and a read never see each other halfway
};

}  // namespace zv::server
