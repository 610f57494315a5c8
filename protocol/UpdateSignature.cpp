/*
 * Checks that bytes were signed by an accepted Ed25519 key and makes such signatures through
 * OpenSSL's EVP interface. Public keys are read from hex or base64 text. The accepted set is the
 * built-in roots plus any key a root endorsed by signing its EndorsementText, and VerifyUpdater
 * accepts a hex signature if any key in the set verifies it. TUpdaterSigningKey wraps a private
 * key that can be generated, read and written as PEM, and used to sign.
 */
#include "protocol/UpdateSignature.h"

#include <algorithm>

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/Text.h"

#ifndef ZV_UPDATER_DEFAULT_KEY
#define ZV_UPDATER_DEFAULT_KEY ""
#endif

namespace zv {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Requires exactly 2N characters, e.g. 128 for a 64-byte signature. On a bad digit it returns
// false with out partly filled, so callers must go by the result, not by out.
template <size_t N>
bool FromHex(std::string_view hex, std::array<uint8_t, N> &out) {
    if (hex.size() != 2 * N) return false;
    for (size_t i = 0; i < N; ++i) {
        const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = uint8_t(hi * 16 + lo);
    }
    return true;
}

std::string ToHex(const uint8_t *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Accepts only the 44-character form with exactly one trailing '=' pad. EVP_DecodeBlock counts
// padding as zero bytes and returns 3 bytes per 4 characters, 33 here, so only the first 32 are
// kept.
bool FromBase64(std::string_view text, TUpdaterPublicKey &out) {
    if (text.size() != 44 || text[43] != '=' || text[42] == '=') return false;
    for (size_t i = 0; i < 43; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '/') return false;
    }
    unsigned char decoded[33];
    if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char *>(text.data()), 44) != 33)
        return false;
    std::copy(decoded, decoded + 32, out.begin());
    return true;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct BioDeleter {
    void operator()(BIO *b) const { BIO_free(b); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Ed25519 takes no separate digest, so the digest argument is null and the one-shot
// EVP_DigestVerify is used. Any setup failure counts as a failed check.
bool VerifyWith(const TUpdaterPublicKey &key, std::string_view bytes, const std::array<uint8_t, 64> &sig) {
    PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                            reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) == 1;
}

}  // namespace

// Trims surrounding blanks, then tries hex before base64; text fitting neither gives nullopt.
std::optional<TUpdaterPublicKey> ParseUpdaterKey(std::string_view text) {
    text = TrimView(text);
    TUpdaterPublicKey key{};
    if (FromHex(text, key) || FromBase64(text, key)) return key;
    return std::nullopt;
}

// Splits on commas, semicolons and whitespace. Empty or unparsable items, such as the empty one
// inside ", ", are skipped, and duplicates are kept.
std::vector<TUpdaterPublicKey> ParseUpdaterKeys(std::string_view text) {
    std::vector<TUpdaterPublicKey> keys;
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = text.find_first_of(", \t\r\n;", i);
        const std::string_view item =
            text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (auto key = ParseUpdaterKey(item)) keys.push_back(*key);
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return keys;
}

std::string UpdaterKeyHex(const TUpdaterPublicKey &key) { return ToHex(key.data(), key.size()); }

std::vector<TUpdaterPublicKey> BuiltInUpdaterKeys() { return ParseUpdaterKeys(ZV_UPDATER_DEFAULT_KEY); }

// The signature must be exactly 128 hex digits after trimming; an empty key list never verifies.
bool VerifyUpdater(std::string_view bytes, std::string_view signature_text,
                   const std::vector<TUpdaterPublicKey> &keys) {
    std::array<uint8_t, 64> sig{};
    if (!FromHex(TrimView(signature_text), sig)) return false;
    for (const auto &key : keys)
        if (VerifyWith(key, bytes, sig)) return true;
    return false;
}

// The key goes in as lowercase hex, so the signed text is the same whether the key was written in
// hex, uppercase hex or base64.
std::string EndorsementText(const TUpdaterPublicKey &key) {
    return "zavira deployment key " + UpdaterKeyHex(key);
}

// Each item is key:signature with no blanks, since blanks separate items. Endorsements are checked
// against the roots only, not against keys added earlier, so trust does not chain. Items without a
// colon, bad signatures and keys already present are ignored, and the roots come first in the
// result.
std::vector<TUpdaterPublicKey> TrustedKeys(std::string_view endorsements,
                                           const std::vector<TUpdaterPublicKey> &roots) {
    std::vector<TUpdaterPublicKey> keys = roots;
    size_t i = 0;
    while (i < endorsements.size()) {
        const size_t end = endorsements.find_first_of(", \t\r\n;", i);
        const std::string_view item =
            endorsements.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (const size_t colon = item.find(':'); colon != std::string_view::npos) {
            const auto key = ParseUpdaterKey(item.substr(0, colon));
            if (key && VerifyUpdater(EndorsementText(*key), item.substr(colon + 1), roots) &&
                std::find(keys.begin(), keys.end(), *key) == keys.end())
                keys.push_back(*key);
        }
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return keys;
}

std::vector<TUpdaterPublicKey> TrustedKeys(std::string_view endorsements) {
    return TrustedKeys(endorsements, BuiltInUpdaterKeys());
}

// ---- signing

struct TUpdaterSigningKey::Holder {
    // Made through make_shared, so copies of a signing key share one EVP_PKEY, freed with the last
    // copy.
    PkeyPtr pkey;
};

std::optional<TUpdaterSigningKey> TUpdaterSigningKey::Generate() {
    PkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!pkey) return std::nullopt;
    return TUpdaterSigningKey(std::make_shared<Holder>(Holder{std::move(pkey)}));
}

std::optional<TUpdaterSigningKey> TUpdaterSigningKey::FromPem(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
    if (!bio) return std::nullopt;
    PkeyPtr pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char *>("")));
    // Keys of any other algorithm are refused, matching the Ed25519 keys that VerifyWith builds.
    if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return std::nullopt;
    return TUpdaterSigningKey(std::make_shared<Holder>(Holder{std::move(pkey)}));
}

std::optional<TUpdaterSigningKey> TUpdaterSigningKey::LoadPem(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string pem;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && pem.size() < 64 * 1024) pem.append(buf, n);
    std::fclose(f);
    return FromPem(pem);
}

std::string TUpdaterSigningKey::Pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key_->pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(size));
}

bool TUpdaterSigningKey::SavePem(const std::string &path) const {
    const std::string pem = Pem();
    if (pem.empty()) return false;
    // created 0600 from the start: the private key is never readable by others, not even briefly
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // fchmod forces 0600 even when the temporary file already existed with another mode, which
    // O_CREAT would leave unchanged.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, pem.data(), pem.size()) == ssize_t(pem.size()) &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

TUpdaterPublicKey TUpdaterSigningKey::PublicKey() const {
    TUpdaterPublicKey key{};
    size_t size = key.size();
    EVP_PKEY_get_raw_public_key(key_->pkey.get(), key.data(), &size);
    return key;
}

// Signs one-shot, as Ed25519 requires. Returns 128 lowercase hex digits, the form VerifyUpdater
// reads, or an empty string on any failure.
std::string TUpdaterSigningKey::SignHex(std::string_view bytes) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::array<uint8_t, 64> sig{};
    size_t size = sig.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig.data(), &size, reinterpret_cast<const unsigned char *>(bytes.data()),
                       bytes.size()) != 1 ||
        size != sig.size())
        return {};
    return ToHex(sig.data(), sig.size());
}

}  // namespace zv
