#pragma once
// Reading the pairing key from a key file, refusing one that others than its owner may read or write.
// Pure apart from the file read; safe on any thread.

#include <optional>
#include <string>
#include <variant>

#include "wire/bytes.hpp"

namespace quillmote::cli {

// The key, or the sentence that tells the user what is wrong with the file and how to fix it.
using KeyFileResult = std::variant<PairingKey, std::string>;

// FILE holds the 44-character key text, optionally followed by one line break.
[[nodiscard]] KeyFileResult readKeyFile(const std::string& path);

// A --key-file's key for serve, pair and send: the key, or nothing once what is wrong with the file has been
// said on standard error (the command then ends with exitUsage).
[[nodiscard]] std::optional<PairingKey> keyFileOption(const std::string& path);

}  // namespace quillmote::cli
