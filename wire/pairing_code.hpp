#pragma once
// The pairing key's 44-character text, and the host-and-key record carried by the pairing URL
//   quillmote://pair?v=1&host=<host>&key=<key text>
// Plain values; every function is pure and safe on any thread.

#include <optional>
#include <string>
#include <string_view>

#include "wire/bytes.hpp"

namespace quillmote {

// Standard padded base64 of the 32 key bytes: always 44 characters ending in one "=".
[[nodiscard]] std::string keyText(const PairingKey& key);
// The key bytes of a strict base64 text that decodes to exactly 32 bytes, or nothing.
[[nodiscard]] std::optional<PairingKey> keyFromText(std::string_view text);

class PairingCode {
 public:
  // The only way to make one: nothing for an empty, over-253-character or blank-holding host, or a key text
  // that is not strict base64 of exactly 32 bytes.
  [[nodiscard]] static std::optional<PairingCode> make(std::string host, std::string key);

  // Reads a pairing URL, checking every component; nothing on any refusal.
  [[nodiscard]] static std::optional<PairingCode> parse(std::string_view text);

  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  [[nodiscard]] const std::string& key() const noexcept { return key_; }

  // The pairing URL's text, or nothing when the components form no URL.
  [[nodiscard]] std::optional<std::string> url() const;

  friend bool operator==(const PairingCode&, const PairingCode&) = default;

 private:
  PairingCode(std::string host, std::string key) : host_(std::move(host)), key_(std::move(key)) {}
  std::string host_;
  std::string key_;
};

}  // namespace quillmote
