#pragma once
// The pairing QR code for a terminal (Unicode half blocks) and as a PNG file, both with a 4-module quiet
// zone and every module a sharp square. Pure apart from the file write; safe on any thread.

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
  static PngWrite written() { return PngWrite(true, {}); }
  static PngWrite failed(std::string reason) { return PngWrite(false, std::move(reason)); }

  [[nodiscard]] bool ok() const { return ok_; }
  // Empty when ok().
  [[nodiscard]] const std::string& reason() const { return reason_; }

 private:
  PngWrite(bool ok, std::string reason) : ok_(ok), reason_(std::move(reason)) {}
  bool ok_;
  std::string reason_;
};

// Writes an 8-bit greyscale PNG, pixelsPerModule pixels per module, no smoothing.
PngWrite writeQrPng(const QrMatrix& matrix, const std::string& path, int pixelsPerModule = 8);

}  // namespace quillmote::cli
