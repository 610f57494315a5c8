// Upload forms come from anyone: any content type and body give parts inside the body, or nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/Multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // the first line is the Content-Type header, the rest the body
    const size_t cut = input.find('\n');
    const std::string_view type = input.substr(0, cut);
    const std::string_view body = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const std::string boundary = zv::server::MultipartBoundary(type);
    if (boundary.size() > 70) __builtin_trap();
    const auto parts = zv::server::ParseMultipart(body, boundary.empty() ? "b" : boundary, 4);
    if (!parts) return 0;
    if (parts->size() > 4) __builtin_trap();
    for (const auto &part : *parts)
        if (part.data.data() < body.data() || part.data.data() + part.data.size() > body.data() + body.size())
            __builtin_trap();
    return 0;
}
