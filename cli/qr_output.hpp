#pragma once
// The pairing QR code for a terminal (Unicode half blocks) and as a PNG file, both with a 4-module quiet
// zone and every module a sharp square. Pure apart from the file write; safe on any thread.

#include <string>

#include "pairing/qr_matrix.hpp"

namespace quillmote::cli {

inline constexpr int quietZoneModules = 4;

// Two module rows per text line; dark modules are drawn with the glyphs ("▀", "▄", "█"), light ones are
// spaces. With colours on, each line is black on white so that a dark terminal does not invert the code.
[[nodiscard]] std::string terminalQr(const QrMatrix& matrix, bool colours);

// Writes an 8-bit greyscale PNG, pixelsPerModule pixels per module, no smoothing. Gives the reason on
// failure, an empty text on success.
[[nodiscard]] std::string writeQrPng(const QrMatrix& matrix, const std::string& path,
                                     int pixelsPerModule = 8);

}  // namespace quillmote::cli
