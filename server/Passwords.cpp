/*
 * Turns the MD5 hex secret sent by clients into a salted PBKDF2-HMAC-SHA256 record through
 * OpenSSL, checks secrets against such records, and supplies cryptographic randomness. HashSecret
 * draws a salt with RandomBytes, derives a digest from the upper-cased hex, and joins scheme,
 * iteration count, salt and digest with '$'. VerifySecret splits a record back apart, derives
 * again with the stored salt and count, and compares the result in constant time.
 */
#include "server/Passwords.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zv::server {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

std::string ToHex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Two digits per byte, high nibble first: byte 0xA5 becomes "a5".
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

bool FromHex(std::string_view hex, std::vector<uint8_t> &out) {
    // An odd number of digits cannot form whole bytes and is rejected.
    if (hex.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = char(std::tolower(static_cast<unsigned char>(c)));
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        // Digits of either case decode; any other character on either side rejects the whole
        // string.
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// The client sends upper-case digits; accept either case as the same secret.
std::string Normalise(std::string_view md5_hex) {
    std::string s(md5_hex);
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::vector<uint8_t> Derive(std::string_view secret, const std::vector<uint8_t> &salt, int iterations) {
    std::vector<uint8_t> out(kDigestBytes);
    // When derivation fails, the result is emptied, so no comparison against a stored digest can
    // match.
    if (PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), salt.data(), int(salt.size()), iterations,
                          EVP_sha256(), int(out.size()), out.data()) != 1)
        out.clear();
    return out;
}

}  // namespace

void RandomBytes(void *out, size_t size) {
    // OpenSSL returns 1 on success; any other result ends the process instead of returning weak
    // bytes.
    if (RAND_bytes(static_cast<unsigned char *>(out), int(size)) != 1) {
        std::fputs("zvserver: the random source failed\n", stderr);
        std::abort();
    }
}

uint32_t CryptoRandom::NonZeroU32() {
    uint32_t v = 0;
    while (v == 0) RandomBytes(&v, sizeof v);
    return v;
}

std::string HashSecret(std::string_view md5_hex, int iterations) {
    // A count below 1 is raised to 1.
    if (iterations < 1) iterations = 1;
    std::vector<uint8_t> salt(kSaltBytes);
    RandomBytes(salt.data(), salt.size());
    const auto digest = Derive(Normalise(md5_hex), salt, iterations);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + ToHex(salt.data(), salt.size()) +
           "$" + ToHex(digest.data(), digest.size());
}

bool VerifySecret(std::string_view md5_hex, std::string_view stored) {
    // scheme$iterations$salt$digest
    std::string_view parts[4];
    // Only the first three '$' split fields. Any further '$' stays in the digest field and then
    // fails hex decoding.
    for (int i = 0; i < 3; ++i) {
        const size_t cut = stored.find('$');
        if (cut == std::string_view::npos) return false;
        parts[i] = stored.substr(0, cut);
        stored.remove_prefix(cut + 1);
    }
    parts[3] = stored;
    // At most nine digits keeps the count below 10^9, inside int range while it is accumulated.
    if (parts[0] != kScheme || parts[1].empty() || parts[1].size() > 9) return false;
    int iterations = 0;
    for (char c : parts[1]) {
        if (c < '0' || c > '9') return false;
        iterations = iterations * 10 + (c - '0');
    }
    std::vector<uint8_t> salt, expected;
    // The salt may be any even-length hex, even empty, but the digest must decode to exactly 32
    // bytes.
    if (iterations < 1 || !FromHex(parts[2], salt) || !FromHex(parts[3], expected) ||
        expected.size() != kDigestBytes)
        return false;
    const auto digest = Derive(Normalise(md5_hex), salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the first differing byte is.
    return digest.size() == expected.size() &&
           CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

}  // namespace zv::server
