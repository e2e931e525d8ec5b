// Terminal and PNG renderings of a QR matrix.
#include "cli/qr_output.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include "wire/system_call_error.hpp"

namespace quillmote::cli {

namespace {

// Whether the module at (x, y) of the symbol with its quiet zone is dark.
bool darkAt(const QrMatrix& matrix, int x, int y) {
  const int mx = x - quietZoneModules;
  const int my = y - quietZoneModules;
  // The range tests must come before at(), which is then asked only for modules of the symbol.
  // With a quiet zone of 4, (4, 4) is the symbol's (0, 0), and (3, 4) gives mx = -1, so light.
  return mx >= 0 && my >= 0 && mx < matrix.size && my < matrix.size && matrix.at(mx, my);
}

// Owns what one PNG write acquires, so that each return of writeQrPng() releases what exists by
// then; null marks what was not acquired.
struct PngFile {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngFile() {
    if (png != nullptr) {
      png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
    if (file != nullptr) {
      std::fclose(file);
    }
  }
};

}  // namespace

std::string terminalQr(const QrMatrix& matrix, bool colours) {
  const int side = matrix.size + 2 * quietZoneModules;
  std::string text;
  // A symbol of 21 modules gives side = 29 and 15 text lines. The last line pairs row 28 with row
  // 29, which is outside the symbol and comes out light.
  for (int y = 0; y < side; y += 2) {
    if (colours) {
      text += "\x1b[30;107m";
    }
    for (int x = 0; x < side; ++x) {
      const bool top = darkAt(matrix, x, y);
      const bool bottom = darkAt(matrix, x, y + 1);
      text += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    if (colours) {
      // Reset before the newline, so that the white background does not spill over the rest of the
      // terminal line.
      text += "\x1b[0m";
    }
    text += '\n';
  }
  return text;
}

PngWrite writeQrPng(const QrMatrix& matrix, const std::string& path, int pixelsPerModule) {
  const int side = (matrix.size + 2 * quietZoneModules) * pixelsPerModule;
  // One byte per pixel, matching the 8-bit greyscale set in the header. 21 modules at 8 pixels
  // each make (21 + 8) * 8 = 232 pixels a side.
  std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(side),
                                          std::vector<png_byte>(static_cast<std::size_t>(side)));
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          darkAt(matrix, x / pixelsPerModule, y / pixelsPerModule) ? 0 : 255;
    }
  }
  // These point into rows, which must stay unchanged until png_write_image() is done.
  std::vector<png_bytep> pointers;
  for (auto& row : rows) {
    pointers.push_back(row.data());
  }

  PngFile out;
  out.file = std::fopen(path.c_str(), "wb");
  if (out.file == nullptr) {
    return PngWrite::failed(lastSystemError().message());
  }
  out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (out.png == nullptr) {
    return PngWrite::failed("the PNG writer could not start");
  }
  out.info = png_create_info_struct(out.png);
  if (out.info == nullptr) {
    return PngWrite::failed("the PNG writer could not start");
  }
  // A libpng error in the calls below jumps back here. The vectors and out are complete before
  // this point, so the jump skips no destructor and out's members still hold their values.
  if (setjmp(png_jmpbuf(out.png))) {  // NOLINT: libpng reports its errors by longjmp
    return PngWrite::failed("the PNG writer failed");
  }
  png_init_io(out.png, out.file);
  png_set_IHDR(out.png, out.info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(out.png, out.info);
  png_write_image(out.png, pointers.data());
  png_write_end(out.png, nullptr);
  // Flushed here because a full disk may show only now, and the destructor ignores what fclose()
  // returns.
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0) {
    return PngWrite::failed(lastSystemError().message());
  }
  return PngWrite::written();
}

}  // namespace quillmote::cli
