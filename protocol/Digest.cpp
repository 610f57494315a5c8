/*
 * Hashes the bytes with OpenSSL's one-shot MD5 and spells the digest as upper-case hex, two digits
 * per byte, high nibble first.
 */
#include "protocol/Digest.h"

#include <openssl/evp.h>

namespace zv {

std::string MD5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest gives an empty string instead of 32 digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

}  // namespace zv
