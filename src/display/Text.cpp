#include "display/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <mutex>
#include <string>

#include "display/Fb.h"
#include "display/Utf8.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

struct FontSlot {
  FT_Face face = nullptr;
  FT_GlyphSlot glyph = nullptr;
  int size = 0;
  // FreeType reads the face from this memory for as long as it is open.
  std::string data;
};

std::mutex g_fontLock;
FT_Library g_library = nullptr;
FontSlot g_fonts[FONT_SLOTS];

bool validSlot(int slot) { return slot >= 0 && slot < FONT_SLOTS; }

void emptySlot(FontSlot& s) {
  if (s.face != nullptr) FT_Done_Face(s.face);
  s.face = nullptr;
  s.glyph = nullptr;
  s.size = 0;
  s.data.clear();
}

// Blends one rendered glyph bitmap with its bottom row on line bottom and its
// left column on column left. Caller holds the draw lock.
void blendGlyph(FbContext* fb, const FT_Bitmap& bm, int64_t left, int64_t bottom, int r, int g, int b) {
  if (bm.pitch <= 0 || bm.buffer == nullptr) return;
  const int64_t rows = bm.rows;
  const int64_t pitch = bm.pitch;
  const unsigned comp[3] = {static_cast<unsigned>(b), static_cast<unsigned>(g), static_cast<unsigned>(r)};
  for (int64_t k = 0; k < rows; k++) {
    int64_t line = bottom - (rows - 1 - k);
    const unsigned char* src = bm.buffer + k * pitch;
    for (int64_t c = 0; c < pitch; c++) {
      int64_t offset = (left + c) * fb->bytesPerPixel + line * fb->lineLength;
      if (offset < 0 || offset + 4 > fb->size) continue;
      uint8_t* px = fb->back + offset;
      unsigned a = src[c];
      if (a != 0) {
        for (int i = 0; i < 3; i++) px[i] = static_cast<uint8_t>(px[i] * (255 - a) / 255 + (comp[i] & a));
      }
      px[3] = 0;
    }
  }
}

// The glyph pen never needs more than its fraction as the transform's
// delta: a whole-pixel shift moves the bitmap, not its content, and the
// placement below works from the pen itself.
void setPen(FT_Face face, int64_t penX, int64_t penY) {
  FT_Matrix identity = {0x10000, 0, 0, 0x10000};
  FT_Vector delta = {static_cast<FT_Pos>(penX & 63), static_cast<FT_Pos>(penY & 63)};
  FT_Set_Transform(face, &identity, &delta);
}

}  // namespace

int TTFLoad(const char* path, int pixelSize, int slotIndex) {
  std::lock_guard<std::mutex> lock(g_fontLock);
  logInfo("Iinitializing FreeType");
  if (g_library == nullptr && FT_Init_FreeType(&g_library) != 0) {
    g_library = nullptr;
    logError("Error initializing FreeType");
    return -1;
  }
  if (!validSlot(slotIndex) || path == nullptr) return -1;
  FontSlot& s = g_fonts[slotIndex];
  emptySlot(s);

  logInfo("Loading face: filename=%s", path);
  if (readWholeFile(path, s.data, 64u * 1024 * 1024) != 0) {
    logError("FreeType: file error");
    return -1;
  }
  FT_Error err = FT_New_Memory_Face(g_library, reinterpret_cast<const FT_Byte*>(s.data.data()),
                                    static_cast<FT_Long>(s.data.size()), 0, &s.face);
  if (err != 0) {
    s.face = nullptr;
    s.data.clear();
    if (err == FT_Err_Unknown_File_Format)
      logError("FreeType: file format not supported");
    else
      logError("FreeType: file error");
    return -1;
  }
  logInfo("Face loaded");

  int rc = 0;
  if (FT_Set_Pixel_Sizes(s.face, 0, static_cast<FT_UInt>(pixelSize > 0 ? pixelSize : 0)) != 0) {
    logError("Error Setting Pixel Size");
    rc = -1;
  }
  logInfo("Pixel size sat");
  s.glyph = s.face->glyph;
  s.size = pixelSize;
  return rc;
}

void putString(int slotIndex, int x, int y, const char* text, int r, int g, int b, FbContext* fb) {
  if (fb == nullptr || text == nullptr || !validSlot(slotIndex)) return;
  std::lock_guard<std::mutex> fontLock(g_fontLock);
  FontSlot& s = g_fonts[slotIndex];
  if (s.face == nullptr) return;
  std::lock_guard<std::mutex> drawLock(fb->drawLock);

  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = strlen(text), index = 0;
  int64_t penX = static_cast<int64_t>(x) * 64, penY = static_cast<int64_t>(y) * 64;
  int valid = 0;
  uint32_t cp = 0;
  while (utf8_get_next_char(bytes, length, &index, &valid, &cp) == 1) {
    setPen(s.face, penX, penY);
    // An invalid sequence is code point 0: the font's missing-glyph box.
    if (FT_Load_Char(s.face, cp, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot gl = s.glyph;
    int64_t bottom = (penY + gl->metrics.height - gl->metrics.horiBearingY) / 64;
    blendGlyph(fb, gl->bitmap, penX / 64, bottom, r, g, b);
    penX += gl->advance.x;
    penY += gl->advance.y;
  }
}

int getStringSpace(int slotIndex, const char* text) {
  if (text == nullptr || !validSlot(slotIndex)) return 0;
  std::lock_guard<std::mutex> lock(g_fontLock);
  FontSlot& s = g_fonts[slotIndex];
  if (s.face == nullptr) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = strlen(text), index = 0;
  int64_t width = 0;
  int valid = 0;
  uint32_t cp = 0;
  while (utf8_get_next_char(bytes, length, &index, &valid, &cp) == 1) {
    setPen(s.face, 0, 0);
    // The advance does not depend on the rendering, so measuring loads the outline only.
    if (FT_Load_Char(s.face, cp, FT_LOAD_DEFAULT) != 0) continue;
    width += s.glyph->advance.x;
  }
  return static_cast<int>(width / 64);
}

void TTFUnloadAll() {
  std::lock_guard<std::mutex> lock(g_fontLock);
  for (FontSlot& s : g_fonts) emptySlot(s);
  if (g_library != nullptr) FT_Done_FreeType(g_library);
  g_library = nullptr;
}
