// Password storage: the client only ever sends the MD5 hex of a password, so that hex text is the
// secret here; it is kept only as a salted PBKDF2-HMAC-SHA256 digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::server {

inline constexpr int kDefaultHashIterations = 100000;

// "pbkdf2-sha256$<iterations>$<salt hex>$<digest hex>", salt from a cryptographic source.
std::string HashSecret(std::string_view md5_hex, int iterations);
// Constant-time compare; false for a malformed stored value. Hex case does not matter.
bool VerifySecret(std::string_view md5_hex, std::string_view stored);

// Cryptographic random bytes; aborts when the source fails (a guessable key is worse than no server).
void RandomBytes(void *out, size_t size);

// Source of session keys, room keys and salts' companions; tests and the fuzzer substitute one.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual uint32_t NonZeroU32() = 0;
};

class CryptoRandom final : public RandomSource {
public:
    uint32_t NonZeroU32() override;
};

}  // namespace zv::server
