/*
 * Hides settings text in two stages: a keyed byte stream XORs each byte with an evolving state,
 * then a 6-bit encoding maps the result onto a 64-character alphabet. Scramble appends a fixed
 * word first, and Unscramble strips it after reversing both stages. The stream always starts from
 * the same state, so equal inputs scramble to equal text, which lets ReadScrambled find the
 * section and key WriteScrambled made.
 */
#include "protocol/Scrambler.h"

#include <array>

#include "platform/Gbk.h"
#include "platform/IniFile.h"
#include "protocol/ScramblerConstants.h"

namespace zv {
namespace {

using namespace scrambler;

constexpr size_t kWordLength = sizeof(kWord) - 1;

// Maps each alphabet character back to its 6-bit index and every other byte to -1, which Decode6
// rejects.
constexpr std::array<int8_t, 256> MakeInverse() {
    std::array<int8_t, 256> t{};
    for (auto &v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kInverse = MakeInverse();

// The same step both ways; the state advances with the scrambled byte.
std::string KeyStream(std::string_view in, bool scrambling) {
    std::string out(in.size(), '\0');
    uint16_t s = kKey;
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(in[i]);
        uint8_t o = b ^ static_cast<uint8_t>(s >> 8);
        out[i] = static_cast<char>(o);
        uint8_t scrambled = scrambling ? o : b;
        s = static_cast<uint16_t>((s + scrambled) * kMultiplier + kAddend);
    }
    return out;
}

// Packs up to three bytes little-endian and emits one character per 6 bits, n+1 characters for n
// bytes. Three bytes give 4 characters, a trailing 1 or 2 give 2 or 3, so 7 bytes make 10.
std::string Encode6(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) v |= uint32_t(static_cast<uint8_t>(bytes[i + k])) << (8 * k);
        for (size_t k = 0; k < n + 1; ++k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
    }
    return out;
}

bool Decode6(std::string_view text, std::string &out) {
    out.clear();
    out.reserve(text.size() / 4 * 3 + 2);
    for (size_t i = 0; i < text.size(); i += 4) {
        size_t n = std::min<size_t>(4, text.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
            int8_t d = kInverse[static_cast<unsigned char>(text[i + k])];
            if (d < 0) return false;
            v |= uint32_t(d) << (6 * k);
        }
        // A group of n characters carries n-1 bytes, the inverse of Encode6's n+1.
        for (size_t k = 0; k + 1 < n; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    return true;
}

}  // namespace

std::string Scramble(std::string_view text) {
    std::string plain(text);
    plain.append(kWord, kWordLength);
    return Encode6(KeyStream(plain, true));
}

std::string Unscramble(std::string_view text) {
    std::string bytes;
    if (!Decode6(text, bytes)) return {};
    std::string plain = KeyStream(bytes, false);
    // the word is dropped whenever it fits, so an empty text survives the round trip
    if (plain.size() >= kWordLength) plain.resize(plain.size() - kWordLength);
    return plain;
}

std::string UnscrambleText(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return Unscramble(text);
}

void WriteScrambled(IniFile &ini, std::string_view section, std::string_view key, std::string_view value) {
    if (section.empty() || key.empty()) return;
    ini.WriteRaw(Scramble(ToGbk(section)), Scramble(ToGbk(key)), Scramble(ToGbk(value)));
}

std::string ReadScrambled(const IniFile &ini, std::string_view section, std::string_view key) {
    if (section.empty() || key.empty()) return {};
    auto raw = ini.ReadRaw(Scramble(ToGbk(section)), Scramble(ToGbk(key)));
    if (!raw) return {};
    return FromGbk(Unscramble(*raw));
}

}  // namespace zv
