// The bodies browsers post from forms with a file field (multipart/form-data): the fields and files
// they hold, read from bytes nobody vouches for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::server {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // set for a file field, even when it is ""
    std::string content_type;
    std::string_view data;  // inside the parsed body
};

// The boundary of a "multipart/form-data; boundary=..." content type; empty for any other type.
std::string MultipartBoundary(std::string_view content_type);

// The parts in their order; nothing for a malformed body or one with more than max_parts parts.
std::optional<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary,
                                                    size_t max_parts = 16);

}  // namespace zv::server
