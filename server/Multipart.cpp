/*
 * Splits a multipart/form-data request body into its fields and files without copying them. Each
 * FormPart's data is a view into the body, so the body must outlive the parts. MultipartBoundary
 * takes the boundary parameter out of a Content-Type value with Parameters. ParseMultipart walks
 * the body from delimiter to delimiter and reads each part's header block through ReadHeaders,
 * which runs Content-Disposition through the same Parameters helper. Any departure from the
 * expected layout ends the parse with nothing, never with a partial list.
 */
#include "server/Multipart.h"

#include <algorithm>

namespace zv::server {
namespace {

// ASCII letters only; every other byte, including multibyte text, passes through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Header names and tokens such as "Content-Type" or "FORM-DATA" are matched without regard to
// case.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "type; a=b; c=\"d;e\"": calls take(name, value) for each parameter after the first item, which is
// returned. Quoted values may escape a character with a backslash.
template <typename Take>
std::string_view Parameters(std::string_view header, Take take) {
    size_t i = header.find(';');
    const std::string_view first = Trimmed(header.substr(0, i));
    while (i != std::string_view::npos && i < header.size()) {
        ++i;  // past ';'
        // A ';' found before any '=' marks a parameter with no value: the loop jumps to that ';'
        // and skips it. With no '=' or ';' left, i becomes npos and the loop ends.
        const size_t eq = header.find_first_of("=;", i);
        if (eq == std::string_view::npos || header[eq] == ';') {
            i = eq;
            continue;
        }
        const std::string_view name = Trimmed(header.substr(i, eq - i));
        size_t v = eq + 1;
        while (v < header.size() && (header[v] == ' ' || header[v] == '\t')) ++v;
        std::string value;
        if (v < header.size() && header[v] == '"') {
            for (++v; v < header.size() && header[v] != '"'; ++v) {
                // A backslash keeps the next character literally: a\"b inside quotes gives a"b. A
                // backslash as the last byte is kept as itself.
                if (header[v] == '\\' && v + 1 < header.size()) ++v;
                value.push_back(header[v]);
            }
            // Whatever follows the closing quote, up to the next ';', is ignored.
            i = header.find(';', v);
        } else {
            i = header.find(';', v);
            // When no ';' follows, i is npos and substr takes the rest of the header.
            value = Trimmed(header.substr(v, i == std::string_view::npos ? i : i - v));
        }
        take(name, std::move(value));
    }
    return first;
}

// The part's header lines; false when one is not "Name: value" or the disposition is no form field.
bool ReadHeaders(std::string_view headers, FormPart &part) {
    bool disposition = false;
    while (!headers.empty()) {
        const size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        // A last line without CRLF consumes whatever remains, so the loop always ends.
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string_view name = Trimmed(line.substr(0, colon)), value = line.substr(colon + 1);
        if (SameText(name, "Content-Disposition")) {
            // When a name repeats, the later value wins, because each call overwrites the field.
            const auto kind = Parameters(value, [&](std::string_view key, std::string v) {
                if (SameText(key, "name")) part.name = std::move(v);
                if (SameText(key, "filename")) part.filename = std::move(v);
            });
            // Any other disposition, such as "attachment", rejects the whole part.
            if (!SameText(kind, "form-data")) return false;
            disposition = true;
        } else if (SameText(name, "Content-Type")) {
            part.content_type = Trimmed(value);
        }
    }
    return disposition;
}

}  // namespace

std::string MultipartBoundary(std::string_view content_type) {
    std::string boundary;
    const auto type = Parameters(content_type, [&](std::string_view key, std::string v) {
        if (SameText(key, "boundary")) boundary = std::move(v);
    });
    // RFC 2046 caps a boundary at 70 characters. A longer one, or any other type, gives an empty
    // string, which ParseMultipart refuses.
    if (!SameText(type, "multipart/form-data") || boundary.size() > 70) return {};
    return boundary;
}

std::optional<std::vector<FormPart>> ParseMultipart(std::string_view body, std::string_view boundary,
                                                    size_t max_parts) {
    if (boundary.empty()) return std::nullopt;
    // The delimiter carries its leading CRLF, so a part's data ends before the line break that
    // precedes the next boundary.
    const std::string delimiter = "\r\n--" + std::string(boundary);
    // the first delimiter may open the body, without the line break before it
    size_t pos;
    // Example: boundary "xyz" gives the 7-byte delimiter "\r\n--xyz". A body starting with "--xyz"
    // matches its last 5 bytes, and pos becomes 5.
    if (body.substr(0, delimiter.size() - 2) == std::string_view(delimiter).substr(2)) {
        pos = delimiter.size() - 2;
    } else {
        pos = body.find(delimiter);
        if (pos == std::string_view::npos) return std::nullopt;
        pos += delimiter.size();
    }
    std::vector<FormPart> parts;
    for (;;) {
        // "--" right after a delimiter closes the body; anything after it is ignored.
        if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        size_t content;
        std::string_view headers;
        // A blank line at once means an empty header block. ReadHeaders then finds no
        // Content-Disposition, so such a part makes the parse fail.
        if (body.substr(pos, 2) == "\r\n") {
            content = pos + 2;
        } else {
            const size_t end = body.find("\r\n\r\n", pos);
            if (end == std::string_view::npos) return std::nullopt;
            headers = body.substr(pos, end - pos);
            content = end + 4;
        }
        const size_t next = body.find(delimiter, content);
        // The limit is checked only when another part is found. With max_parts 16, sixteen parts
        // pass and a seventeenth returns nothing.
        if (next == std::string_view::npos || parts.size() == max_parts) return std::nullopt;
        FormPart part;
        if (!ReadHeaders(headers, part)) return std::nullopt;
        part.data = body.substr(content, next - content);
        parts.push_back(std::move(part));
        pos = next + delimiter.size();
    }
}

}  // namespace zv::server
