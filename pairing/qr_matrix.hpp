#pragma once
// The QR symbol of a text (libqrencode, error correction level M, 8-bit mode from its UTF-8 bytes), as a
// square of dark and light modules without quiet zone. Pure; safe on any thread.

#include <optional>
#include <string_view>
#include <vector>

namespace quillmote {

struct QrMatrix {
  int size = 0;            // modules per side
  std::vector<bool> dark;  // size * size, row by row

  [[nodiscard]] bool at(int x, int y) const {
    return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
  }
};

// Nothing when the encoder refuses the text (for example when it is too long).
[[nodiscard]] std::optional<QrMatrix> encodeQr(std::string_view text);

}  // namespace quillmote
