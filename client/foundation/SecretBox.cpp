/*
 * Seals secrets into printable tokens with AES-256-GCM under a 32-byte key kept in secret.key
 * inside the key folder. LoadKey caches the key in key_ after the first success; Seal may create
 * the key file, while Open only reads it, so opening never leaves a new key behind. A token is the
 * "zv1:" prefix followed by lower-case hex of nonce, ciphertext and tag.
 */
#include "client/foundation/SecretBox.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/Files.h"

namespace zv {
namespace {

constexpr char kPrefix[] = "zv1:";
// Byte sizes of the GCM nonce, the GCM tag and the AES-256 key.
constexpr size_t kNonce = 12, kTag = 16, kKey = 32;

std::string Hex(const std::string &bytes) {
    // Lower-case only, two characters per byte; Unhex below accepts exactly this alphabet, so
    // upper-case hex is rejected.
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

std::optional<std::string> Unhex(std::string_view text) {
    // Odd lengths cannot be whole bytes; "0a" becomes the single byte 10.
    if (text.size() % 2) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int h = val(text[i]), l = val(text[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return out;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

SecretBox::SecretBox(std::string key_dir) : dir_(std::move(key_dir)) {
    // With neither variable set, dir_ stays empty and LoadKey fails, so Seal returns empty and
    // Open returns nullopt.
    if (dir_.empty()) {
        const char *xdg = std::getenv("XDG_CONFIG_HOME");
        const char *home = std::getenv("HOME");
        if (xdg && *xdg)
            dir_ = std::string(xdg) + "/zavira";
        else if (home && *home)
            dir_ = std::string(home) + "/.config/zavira";
    }
}

// rfind at position 0 only tests for the prefix; it never scans the rest of the string.
bool SecretBox::IsSealed(const std::string &text) { return text.rfind(kPrefix, 0) == 0; }

bool SecretBox::LoadKey(bool create) {
    if (key_.size() == kKey) return true;
    if (dir_.empty()) return false;
    const std::string path = dir_ + "/secret.key";
    // A key file of any other length counts as unusable; with create set the exclusive open below
    // then fails on the existing file, the re-read gets the same wrong length, and false is
    // returned, so such a file is never overwritten.
    if (auto bytes = ReadWholeFile(path); bytes && bytes->size() == kKey) {
        key_ = *bytes;
        return true;
    }
    if (!create) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    ::chmod(dir_.c_str(), 0700);
    std::string key(kKey, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKey) != 1) return false;
    // O_EXCL: when another process made the key first, use that one
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        auto bytes = ReadWholeFile(path);
        if (!bytes || bytes->size() != kKey) return false;
        key_ = *bytes;
        return true;
    }
    // Both the full write and fsync must succeed before the key is used; otherwise the partial
    // file is removed so a later call can create it afresh.
    bool ok = ::write(fd, key.data(), kKey) == static_cast<ssize_t>(kKey) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return false;
    }
    key_ = key;
    return true;
}

std::string SecretBox::Seal(const std::string &plain) {
    if (!LoadKey(true)) return {};
    unsigned char nonce[kNonce];
    // A fresh random nonce for every call, so sealing the same text twice gives different tokens.
    if (RAND_bytes(nonce, kNonce) != 1) return {};
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(reinterpret_cast<char *>(nonce), kNonce);
    // GCM adds no padding: the ciphertext has the plain text's length and the final step writes
    // nothing. A 5-byte secret gives 12 + 5 + 16 = 33 bytes, 66 hex characters, 70 with the
    // prefix.
    std::string ct(plain.size(), '\0');
    int len = 0;
    unsigned char tag[kTag];
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char *>(key_.data()), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(ct.data()), &len,
                          reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), nullptr, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) != 1)
        return {};
    out += ct;
    out.append(reinterpret_cast<char *>(tag), kTag);
    return kPrefix + Hex(out);
}

std::optional<std::string> SecretBox::Open(const std::string &token) {
    if (!IsSealed(token) || !LoadKey(false)) return std::nullopt;
    // sizeof(kPrefix) counts the terminating NUL, hence the minus one.
    auto raw = Unhex(std::string_view(token).substr(sizeof(kPrefix) - 1));
    // Anything shorter than a nonce and a tag cannot be a token; an empty ciphertext is allowed.
    if (!raw || raw->size() < kNonce + kTag) return std::nullopt;
    const auto *p = reinterpret_cast<const unsigned char *>(raw->data());
    const size_t ct_len = raw->size() - kNonce - kTag;
    std::string plain(ct_len, '\0');
    int len = 0;
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The expected tag must be set before DecryptFinal, which fails on a mismatch, so a changed
    // token or a different key yields nullopt rather than wrong text.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char *>(key_.data()), p) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.data()), &len, p + kNonce,
                          static_cast<int>(ct_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag,
                            const_cast<unsigned char *>(p + kNonce + ct_len)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), nullptr, &len) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace zv
