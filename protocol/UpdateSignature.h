// Detached Ed25519 signatures of the downloaded updater. The web server publishes the signature beside
// the updater (address + ".sig", 128 hex digits); the client runs the updater only when the signature
// verifies with one of its trusted public keys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

using TUpdaterPublicKey = std::array<uint8_t, 32>;

inline constexpr const char *kSignatureSuffix = ".sig";

// 64 hex digits or 44 base64 characters; blanks around are ignored.
std::optional<TUpdaterPublicKey> ParseUpdaterKey(std::string_view text);
// A list separated by commas or blanks (old and new key side by side while rotating); bad items skipped.
std::vector<TUpdaterPublicKey> ParseUpdaterKeys(std::string_view text);
std::string UpdaterKeyHex(const TUpdaterPublicKey &key);

// The reference deployment's public key compiled into the client (empty when the build made none).
std::vector<TUpdaterPublicKey> BuiltInUpdaterKeys();

// True when signature_text (hex, blanks around ignored) is a valid signature of bytes by one of keys.
bool VerifyUpdater(std::string_view bytes, std::string_view signature_text,
                   const std::vector<TUpdaterPublicKey> &keys);

// Signed files of the deployment (the updater, the version file, the server list): the signature of a
// file is published at its address + ".sig". Trusted signers are the built-in keys and keys a built-in
// key has endorsed; a key named in a local file without such an endorsement is not trusted.
//
// An endorsement item is "KEY:SIGNATURE" in hex: SIGNATURE signs EndorsementText(KEY).
std::string EndorsementText(const TUpdaterPublicKey &key);
// The built-in keys, then the keys of `endorsements` (separated by commas or blanks) whose signature
// verifies with a built-in key.
std::vector<TUpdaterPublicKey> TrustedKeys(std::string_view endorsements);
std::vector<TUpdaterPublicKey> TrustedKeys(std::string_view endorsements,
                                           const std::vector<TUpdaterPublicKey> &roots);

// The signing half, for the web server and the signing tool.
class TUpdaterSigningKey {
public:
    static std::optional<TUpdaterSigningKey> Generate();
    // PKCS#8 PEM without a pass phrase
    static std::optional<TUpdaterSigningKey> FromPem(std::string_view pem);
    static std::optional<TUpdaterSigningKey> LoadPem(const std::string &path);
    // Written with mode 0600 through a temporary file; an existing file is replaced.
    bool SavePem(const std::string &path) const;
    std::string Pem() const;

    TUpdaterPublicKey PublicKey() const;
    // 128 lower-case hex digits
    std::string SignHex(std::string_view bytes) const;

private:
    struct Holder;
    explicit TUpdaterSigningKey(std::shared_ptr<Holder> key) : key_(std::move(key)) {}
    std::shared_ptr<Holder> key_;
};

}  // namespace zv
