#include "platform/Gbk.h"

#include <iconv.h>

#include <cerrno>

namespace zv {
namespace {

// iconv descriptors are not thread-safe; one pair per thread, opened on first use.
class Converter {
public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as possible; on an unconvertible or invalid sequence skips `skip(in)` input
    // bytes and writes `replacement`.
    template <class Skip>
    std::string Run(std::string_view input, std::string_view replacement, Skip skip) {
        std::string out;
        if (!ok()) return out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.reserve(input.size() * 2 + 4);
        char *in = const_cast<char *>(input.data());
        size_t in_left = input.size();
        char buf[512];
        while (in_left > 0) {
            char *o = buf;
            size_t o_left = sizeof buf;
            size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
            out.append(buf, o - buf);
            if (r != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end)
            size_t n = std::min(in_left, skip(std::string_view(in, in_left)));
            in += n;
            in_left -= n;
            out.append(replacement);
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        char *o = buf;
        size_t o_left = sizeof buf;
        iconv(cd_, nullptr, nullptr, &o, &o_left);
        out.append(buf, o - buf);
        return out;
    }

private:
    iconv_t cd_;
};

size_t Utf8SequenceLength(std::string_view s) {
    unsigned char c = s[0];
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // a broken sequence is replaced once, as far as its continuation bytes go
    size_t i = 1;
    while (i < n && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

size_t GbkSequenceLength(std::string_view s) {
    return IsGbkLeadByte(static_cast<unsigned char>(s[0])) && s.size() >= 2 ? 2 : 1;
}

}  // namespace

std::string ToGbk(std::string_view utf8) {
    thread_local Converter conv("GBK", "UTF-8");
    return conv.Run(utf8, "?", Utf8SequenceLength);
}

std::string FromGbk(std::string_view gbk) {
    thread_local Converter conv("UTF-8", "GBK");
    return conv.Run(gbk, "\xEF\xBF\xBD", GbkSequenceLength);
}

size_t GbkPrefixLength(std::string_view gbk, size_t max_bytes) {
    size_t i = 0;
    while (i < gbk.size()) {
        size_t n = IsGbkLeadByte(static_cast<unsigned char>(gbk[i])) ? 2 : 1;
        if (i + n > max_bytes) break;
        i += n;
    }
    return std::min(i, gbk.size());
}

std::string GbkCut(std::string_view gbk, size_t max_bytes) {
    return std::string(gbk.substr(0, GbkPrefixLength(gbk, max_bytes)));
}

}  // namespace zv
