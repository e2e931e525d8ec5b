#pragma once
// The pairing QR code for a terminal (Unicode half blocks) and as a PNG file, both with a 4-module quiet
// zone and every module a sharp square. Pure apart from the file write; safe on any thread.

#include <optional>
#include <string>
#include <utility>

#include "pairing/qr_matrix.hpp"

namespace quillmote::cli {

inline constexpr int quietZoneModules = 4;

// Two module rows per text line; dark modules are drawn with the glyphs ("▀", "▄", "█"), light ones are
// spaces. With colours on, each line is black on white so that a dark terminal does not invert the code.
[[nodiscard]] std::string terminalQr(const QrMatrix& matrix, bool colours);

// What writing the PNG came to: written, or failed with a reason for the user.
class [[nodiscard]] PngWrite {
 public:
  static PngWrite written() { return PngWrite(std::nullopt); }
  static PngWrite failed(std::string reason) { return PngWrite(std::move(reason)); }

  [[nodiscard]] bool ok() const { return !reason_.has_value(); }
  // Only when !ok().
  [[nodiscard]] const std::string& reason() const { return reason_.value(); }

 private:
  explicit PngWrite(std::optional<std::string> reason) : reason_(std::move(reason)) {}
  std::optional<std::string> reason_;
};

// Writes an 8-bit greyscale PNG, pixelsPerModule pixels per module, no smoothing.
PngWrite writeQrPng(const QrMatrix& matrix, const std::string& path, int pixelsPerModule = 8);

}  // namespace quillmote::cli
