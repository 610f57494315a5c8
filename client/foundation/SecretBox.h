// Sealing of secrets kept on disk: AES-256-GCM under a random key that only this user can read.
#pragma once

#include <optional>
#include <string>

namespace zv {

class SecretBox {
public:
    // key_dir empty: $XDG_CONFIG_HOME/zavira, else ~/.config/zavira
    explicit SecretBox(std::string key_dir = {});
    // "zv1:" + hex(nonce | ciphertext | tag); empty when no key could be made
    std::string Seal(const std::string &plain);
    std::optional<std::string> Open(const std::string &token);
    static bool IsSealed(const std::string &text);

private:
    bool LoadKey(bool create);
    std::string dir_;
    std::string key_;
};

}  // namespace zv
