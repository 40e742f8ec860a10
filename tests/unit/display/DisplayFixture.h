// Shared helpers of the display tests: PNG files written and read with
// libpng, pixels of a context's buffers, the fonts of the panel.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/Fb.h"
#include "display/Text.h"
#include "platform/Paths.h"

namespace displaytest {

struct Image {
  uint32_t width = 0, height = 0;
  int colorType = -1, bitDepth = -1;
  // Rows as libpng gives them (no transformations).
  std::vector<std::vector<uint8_t>> rows;
  int channels() const { return colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colorType == PNG_COLOR_TYPE_RGB ? 3 : 1; }
  // Red, green, blue of an 8-bit RGB or RGBA image.
  void rgb(uint32_t x, uint32_t y, int out[3]) const {
    const uint8_t* p = rows[y].data() + x * static_cast<uint32_t>(channels());
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
  }
};

inline Image readPng(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open " + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Image img;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    throw std::runtime_error("cannot decode " + path);
  }
  png_init_io(png, f);
  png_read_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.colorType = png_get_color_type(png, info);
  img.bitDepth = png_get_bit_depth(png, info);
  png_read_update_info(png, info);
  size_t rowBytes = png_get_rowbytes(png, info);
  img.rows.assign(img.height, std::vector<uint8_t>(rowBytes));
  std::vector<png_bytep> ptrs;
  for (auto& r : img.rows) ptrs.push_back(r.data());
  png_read_image(png, ptrs.data());
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return img;
}

// Writes rows of raw samples (channels x bitDepth / 8 bytes per pixel).
inline void writePng(const std::string& path, uint32_t width, uint32_t height, int colorType, int bitDepth,
                     const std::vector<std::vector<uint8_t>>& rows) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    throw std::runtime_error("cannot encode " + path);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (const auto& r : rows) png_write_row(png, r.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
}

// An RGBA picture of one colour.
inline std::vector<std::vector<uint8_t>> solidRgba(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b,
                                                   uint8_t a) {
  std::vector<uint8_t> row;
  for (uint32_t x = 0; x < width; x++) row.insert(row.end(), {r, g, b, a});
  return std::vector<std::vector<uint8_t>>(height, row);
}

// A context over memory, released at the end of the scope.
struct MemoryFb {
  FbContext* fb;
  MemoryFb(int w, int h, int bpp) : fb(fbInitMemory(w, h, bpp)) {
    if (fb == nullptr) throw std::runtime_error("fbInitMemory");
  }
  ~MemoryFb() { fbClose(fb); }
  MemoryFb(const MemoryFb&) = delete;
  MemoryFb& operator=(const MemoryFb&) = delete;
  FbContext* operator->() const { return fb; }
  operator FbContext*() const { return fb; }

  uint8_t* backAt(int x, int y) const { return fb->back + x * fb->bytesPerPixel + y * fb->lineLength; }
  // Blue, green, red of a 4-byte pixel of the back buffer.
  bool backIs(int x, int y, int r, int g, int b) const {
    const uint8_t* p = backAt(x, y);
    return p[0] == b && p[1] == g && p[2] == r;
  }
  void fillBack(uint8_t value) const { memset(fb->back, value, static_cast<size_t>(fb->size)); }
  void fillBackground(uint8_t value) const { memset(fb->background, value, static_cast<size_t>(fb->size)); }
};

inline const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* PT_BOLD = "/usr/share/fonts/truetype/paratype/PTS75F.ttf";

// The slots the meters and the plot use: from the station's own font paths
// when a root is set, else from the distribution's files.
inline void loadPanelFonts() {
  TTFLoad(DEJAVU, 20, 8);
  TTFLoad(DEJAVU, 14, 6);
  TTFLoad(onBench() ? "/opt/fonts/PTS75F_W.ttf" : PT_BOLD, 24, 4);
}

}  // namespace displaytest
