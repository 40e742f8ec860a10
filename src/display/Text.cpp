#include "display/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/Fb.h"
#include "display/Utf8.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace {

// One character of one slot at one sub-pixel pen offset, as FreeType gave
// it: the outline's advance for measuring, and the rendered bitmap with the
// metrics its placement needs. Each half is filled on first use.
struct Glyph {
  bool measured = false, measureOk = false;
  FT_Pos measureAdvance = 0;
  bool rendered = false, renderOk = false;
  FT_Pos height = 0, bearingY = 0, advanceX = 0, advanceY = 0;
  int64_t rows = 0, pitch = 0;
  bool hasBitmap = false;
  std::vector<unsigned char> bitmap;
};

struct FontSlot {
  FT_Face face = nullptr;
  FT_GlyphSlot glyph = nullptr;
  int size = 0;
  // FreeType reads the face from this file, through the slot's own stream,
  // for as long as it is open (only the tables and the glyphs it loads);
  // slots loaded from the same file share it.
  std::shared_ptr<const ReadOnlyFile> file;
  std::unique_ptr<FT_StreamRec> stream;
  // Keyed by code point and the pen's 26.6 fractions (see glyphKey).
  std::unordered_map<uint64_t, Glyph> glyphs;
};

std::mutex g_fontLock;
FT_Library g_library = nullptr;
FontSlot g_fonts[FONT_SLOTS];
// Font files by path, alive while a slot uses them.
std::map<std::string, std::weak_ptr<const ReadOnlyFile>> g_fontFiles;

// The screens show a few hundred distinct glyphs; the bound only matters
// if something draws at ever new sub-pixel offsets or characters, and then
// the cache simply starts again.
constexpr size_t GLYPH_CACHE_BYTES = 1u << 20;
constexpr size_t GLYPH_OVERHEAD = sizeof(Glyph) + 32;
bool g_cacheOn = true;
// Counts the loads, so that drawing kept from before one can tell.
std::atomic<unsigned> g_generation{0};
size_t g_cacheBytes = 0;

bool validSlot(int slot) { return slot >= 0 && slot < FONT_SLOTS; }

void clearGlyphs(FontSlot& s) {
  for (const auto& [key, g] : s.glyphs) g_cacheBytes -= g.bitmap.size() + GLYPH_OVERHEAD;
  s.glyphs.clear();
}

void emptySlot(FontSlot& s) {
  clearGlyphs(s);
  if (s.face != nullptr) FT_Done_Face(s.face);
  s.face = nullptr;
  s.glyph = nullptr;
  s.size = 0;
  s.stream.reset();
  s.file.reset();
}

// The file, opened only if no slot holds it yet.
std::shared_ptr<const ReadOnlyFile> fontFile(const char* path) {
  std::weak_ptr<const ReadOnlyFile>& known = g_fontFiles[path];
  if (std::shared_ptr<const ReadOnlyFile> file = known.lock()) return file;
  // A font of the board is a few megabytes at most.
  std::shared_ptr<const ReadOnlyFile> file = ReadOnlyFile::open(path, 64u * 1024 * 1024);
  if (file == nullptr || file->size() == 0) return nullptr;
  known = file;
  return file;
}

// FreeType's reads of a face: count 0 is a seek, answered 0 when it is inside the file.
unsigned long readFont(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
  const ReadOnlyFile* file = static_cast<const ReadOnlyFile*>(stream->descriptor.pointer);
  if (count == 0) return offset <= stream->size ? 0 : 1;
  ssize_t n = file->readAt(offset, buffer, count);
  return n > 0 ? static_cast<unsigned long>(n) : 0;
}

// A pixel's four bytes, and widened for the blend's products.
typedef uint8_t U8x4 __attribute__((vector_size(4)));
typedef uint16_t U16x4 __attribute__((vector_size(8)));

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A text colour ready for blending: the components as 16-bit lanes (only
// the low byte of a component survives the AND with a coverage byte), and
// the pixel that full coverage writes.
struct Ink {
  U16x4 colour;
  uint8_t solid[4];
#ifdef __SSE2__
  // The colour's lanes with the fourth byte's lane 0, which the AND keeps 0.
  __m128i lanes;
#endif
};

Ink inkOf(int r, int g, int b) {
  Ink ink;
  ink.colour = U16x4{static_cast<uint16_t>(b & 0xff), static_cast<uint16_t>(g & 0xff), static_cast<uint16_t>(r & 0xff), 0};
  ink.solid[0] = static_cast<uint8_t>(b);
  ink.solid[1] = static_cast<uint8_t>(g);
  ink.solid[2] = static_cast<uint8_t>(r);
  ink.solid[3] = 0;
#ifdef __SSE2__
  ink.lanes = _mm_setr_epi16(static_cast<int16_t>(b & 0xff), static_cast<int16_t>(g & 0xff),
                             static_cast<int16_t>(r & 0xff), 0, 0, 0, 0, 0);
#endif
  return ink;
}

// Each of blue, green and red becomes old x (255 - a) / 255 + (component
// AND a), the fourth byte 0. Computed on the four bytes at once, where
// (v + 1 + (v >> 8)) >> 8 is v / 255 exactly for every v up to 255 x 255.
inline void blendPartial(uint8_t* px, unsigned a, const Ink& ink) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  int32_t bytes;
  memcpy(&bytes, px, 4);
  // The fourth byte comes out 0: its lane starts at 0 and gains nothing.
  bytes &= static_cast<int32_t>(0x00ffffff);
  __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
  v = _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(255 - a)));
  v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, _mm_set1_epi16(1)), _mm_srli_epi16(v, 8)), 8);
  v = _mm_add_epi16(v, _mm_and_si128(ink.lanes, _mm_set1_epi16(static_cast<int16_t>(a))));
  bytes = _mm_cvtsi128_si32(_mm_packus_epi16(v, zero));
  memcpy(px, &bytes, 4);
#else
  const U16x4 keepColour = {0xffff, 0xffff, 0xffff, 0};
  U8x4 old;
  memcpy(&old, px, 4);
  U16x4 v = __builtin_convertvector(old, U16x4) * static_cast<uint16_t>(255 - a);
  v = (v + 1 + (v >> 8)) >> 8;
  v = (v + (ink.colour & static_cast<uint16_t>(a))) & keepColour;
  U8x4 out = __builtin_convertvector(v, U8x4);
  memcpy(px, &out, 4);
#endif
}

// The same for any coverage: 0 leaves the colour bytes, 255 writes the colour.
inline void blendPixel(uint8_t* px, unsigned a, const Ink& ink) {
  if (a == 0)
    px[3] = 0;
  else if (a == 255)
    memcpy(px, ink.solid, 4);
  else
    blendPartial(px, a, ink);
}

// A run of n pixels and their coverage bytes. The rule above holds for
// every coverage, 0 and 255 included (0 keeps the colour bytes, 255 writes
// the colour), so four pixels at a time take it without a branch.
inline void blendRun(uint8_t* px, const unsigned char* cov, int64_t n, const Ink& ink) {
  int64_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i keepColour = _mm_set1_epi32(0x00ffffff);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i full = _mm_set1_epi16(255);
  const __m128i colour = _mm_unpacklo_epi64(ink.lanes, ink.lanes);
  for (; i + 4 <= n; i += 4) {
    uint8_t* p = px + 4 * i;
    uint32_t four;
    memcpy(&four, cov + i, 4);
    __m128i old = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), keepColour);
    if (four == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), old);
      continue;
    }
    // Each coverage byte four times over, then widened: the lanes of two pixels a register.
    __m128i a = _mm_cvtsi32_si128(static_cast<int>(four));
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a);
    const __m128i aLo = _mm_unpacklo_epi8(a, zero), aHi = _mm_unpackhi_epi8(a, zero);
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(old, zero), _mm_sub_epi16(full, aLo));
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(old, zero), _mm_sub_epi16(full, aHi));
    lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, one), _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, one), _mm_srli_epi16(hi, 8)), 8);
    lo = _mm_add_epi16(lo, _mm_and_si128(colour, aLo));
    hi = _mm_add_epi16(hi, _mm_and_si128(colour, aHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; i++) blendPixel(px + 4 * i, cov[i], ink);
}

// Blends one glyph bitmap (rows of pitch coverage bytes) with its bottom row
// on line bottom and its left column on column left, and marks what it
// wrote. Caller holds the draw lock.
void blendGlyph(FbContext* fb, const unsigned char* buffer, int64_t rows, int64_t pitch, int64_t left, int64_t bottom,
                int r, int g, int b) {
  if (pitch <= 0 || buffer == nullptr) return;
  const Ink ink = inkOf(r, g, b);
  const int64_t bpp = fb->bytesPerPixel;
  const int64_t top = bottom - (rows - 1);
  uint8_t* const target = fbTarget(fb);
  // Wholly on the screen (the usual case): no pixel to skip, marked by lines and bands.
  const bool onGrid = bpp == 4 && left >= 0 && left + pitch <= fb->width && top >= 0 && bottom < fb->height;
  if (onGrid) {
    for (int64_t k = 0; k < rows; k++) {
      blendRun(target + left * 4 + (top + k) * fb->lineLength, buffer + k * pitch, pitch, ink);
      fbMarkSpan(fb, top + k, left, left + pitch - 1);
    }
    return;
  }
  for (int64_t k = 0; k < rows; k++) {
    const int64_t line = top + k;
    const unsigned char* src = buffer + k * pitch;
    // Column c lands at base + c * bpp; only offsets with the whole 4-byte
    // pixel inside the buffer are written.
    const int64_t base = left * bpp + line * fb->lineLength;
    const int64_t c0 = std::max<int64_t>(0, -floorDiv(base, bpp));
    const int64_t c1 = std::min<int64_t>(pitch - 1, floorDiv(fb->size - 4 - base, bpp));
    if (c0 > c1) continue;
    uint8_t* px = target + base + c0 * bpp;
    for (int64_t c = c0; c <= c1; c++, px += bpp) blendPixel(px, src[c], ink);
    fbMarkBytes(fb, base + c0 * bpp, base + c1 * bpp + 4);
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

// The rendering depends on the pen's fractions only (see setPen).
uint64_t glyphKey(uint32_t cp, int64_t penX, int64_t penY) {
  return cp | static_cast<uint64_t>(penX & 63) << 32 | static_cast<uint64_t>(penY & 63) << 38;
}

void clearAllGlyphs() {
  for (FontSlot& slot : g_fonts) clearGlyphs(slot);
}

// The cache entry of a character at a pen position, created empty on first use.
Glyph& cachedGlyph(FontSlot& s, uint32_t cp, int64_t penX, int64_t penY) {
  uint64_t key = glyphKey(cp, penX, penY);
  auto it = s.glyphs.find(key);
  if (it != s.glyphs.end()) return it->second;
  if (g_cacheBytes + GLYPH_OVERHEAD > GLYPH_CACHE_BYTES) clearAllGlyphs();
  g_cacheBytes += GLYPH_OVERHEAD;
  return s.glyphs[key];
}

const Glyph& renderedGlyph(FontSlot& s, uint32_t cp, int64_t penX, int64_t penY) {
  Glyph* g = &cachedGlyph(s, cp, penX, penY);
  if (g->rendered) return *g;
  setPen(s.face, penX, penY);
  FT_Error err = FT_Load_Char(s.face, cp, FT_LOAD_RENDER);
  FT_GlyphSlot gl = s.glyph;
  const bool hasBitmap = err == 0 && gl->bitmap.buffer != nullptr && gl->bitmap.pitch > 0;
  const size_t bytes = hasBitmap ? static_cast<size_t>(gl->bitmap.rows) * static_cast<size_t>(gl->bitmap.pitch) : 0;
  // The entry may have been made by measuring; its bitmap counts too.
  if (g_cacheBytes + bytes > GLYPH_CACHE_BYTES) {
    clearAllGlyphs();
    g = &cachedGlyph(s, cp, penX, penY);
  }
  g->rendered = true;
  if (err != 0) return *g;
  g->renderOk = true;
  g->height = gl->metrics.height;
  g->bearingY = gl->metrics.horiBearingY;
  g->advanceX = gl->advance.x;
  g->advanceY = gl->advance.y;
  g->rows = gl->bitmap.rows;
  g->pitch = gl->bitmap.pitch;
  g->hasBitmap = hasBitmap;
  if (hasBitmap) {
    g->bitmap.assign(gl->bitmap.buffer, gl->bitmap.buffer + bytes);
    g_cacheBytes += bytes;
  }
  return *g;
}

const Glyph& measuredGlyph(FontSlot& s, uint32_t cp) {
  Glyph& g = cachedGlyph(s, cp, 0, 0);
  if (g.measured) return g;
  g.measured = true;
  setPen(s.face, 0, 0);
  // The advance does not depend on the rendering, so measuring loads the outline only.
  if (FT_Load_Char(s.face, cp, FT_LOAD_DEFAULT) != 0) return g;
  g.measureOk = true;
  g.measureAdvance = s.glyph->advance.x;
  return g;
}

}  // namespace

int TTFLoad(const char* path, int pixelSize, int slotIndex) {
  std::lock_guard<std::mutex> lock(g_fontLock);
  g_generation++;
  logInfo("Iinitializing FreeType");
  if (g_library == nullptr && FT_Init_FreeType(&g_library) != 0) {
    g_library = nullptr;
    logError("Error initializing FreeType");
    return -1;
  }
  if (!validSlot(slotIndex) || path == nullptr) return -1;
  FontSlot& s = g_fonts[slotIndex];
  // A slot reloaded from its own file keeps the file it has.
  std::shared_ptr<const ReadOnlyFile> previous = s.file;
  emptySlot(s);

  logInfo("Loading face: filename=%s", path);
  s.file = fontFile(path);
  previous.reset();
  if (s.file == nullptr) {
    logError("FreeType: file error");
    return -1;
  }
  s.stream = std::make_unique<FT_StreamRec>();
  memset(s.stream.get(), 0, sizeof(FT_StreamRec));
  s.stream->descriptor.pointer = const_cast<ReadOnlyFile*>(s.file.get());
  s.stream->size = static_cast<unsigned long>(s.file->size());
  s.stream->read = readFont;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = s.stream.get();
  FT_Error err = FT_Open_Face(g_library, &args, 0, &s.face);
  if (err != 0) {
    s.face = nullptr;
    s.stream.reset();
    s.file.reset();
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

namespace {

// Walks the characters of text as drawing places them, pen from (x, y):
// place(bitmap, rows, pitch, left, bottom) for each one whose glyph loads.
// Caller holds the font lock; the slot has a face.
template <typename Place>
void placeGlyphs(FontSlot& s, int x, int y, const char* text, Place place) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t length = strlen(text), index = 0;
  int64_t penX = static_cast<int64_t>(x) * 64, penY = static_cast<int64_t>(y) * 64;
  int valid = 0;
  uint32_t cp = 0;
  // An invalid sequence is code point 0: the font's missing-glyph box.
  while (utf8_get_next_char(bytes, length, &index, &valid, &cp) == 1) {
    if (g_cacheOn) {
      const Glyph& gl = renderedGlyph(s, cp, penX, penY);
      if (!gl.renderOk) continue;
      int64_t bottom = (penY + gl.height - gl.bearingY) / 64;
      place(gl.hasBitmap ? gl.bitmap.data() : nullptr, gl.rows, gl.pitch, penX / 64, bottom);
      penX += gl.advanceX;
      penY += gl.advanceY;
      continue;
    }
    setPen(s.face, penX, penY);
    if (FT_Load_Char(s.face, cp, FT_LOAD_RENDER) != 0) continue;
    FT_GlyphSlot gl = s.glyph;
    int64_t bottom = (penY + gl->metrics.height - gl->metrics.horiBearingY) / 64;
    place(gl->bitmap.buffer, gl->bitmap.rows, gl->bitmap.pitch, penX / 64, bottom);
    penX += gl->advance.x;
    penY += gl->advance.y;
  }
}

}  // namespace

void putString(int slotIndex, int x, int y, const char* text, int r, int g, int b, FbContext* fb) {
  if (fb == nullptr || text == nullptr || !validSlot(slotIndex)) return;
  std::lock_guard<std::mutex> fontLock(g_fontLock);
  FontSlot& s = g_fonts[slotIndex];
  if (s.face == nullptr) return;
  std::lock_guard<std::mutex> drawLock(fb->drawLock);
  placeGlyphs(s, x, y, text, [&](const unsigned char* bitmap, int64_t rows, int64_t pitch, int64_t left, int64_t bottom) {
    blendGlyph(fb, bitmap, rows, pitch, left, bottom, r, g, b);
  });
}

bool TTFStringLines(int slotIndex, int x, int y, const char* text, int* top, int* bottom) {
  int64_t first = INT64_MAX, last = INT64_MIN;
  if (text != nullptr && validSlot(slotIndex)) {
    std::lock_guard<std::mutex> fontLock(g_fontLock);
    FontSlot& s = g_fonts[slotIndex];
    if (s.face != nullptr)
      placeGlyphs(s, x, y, text, [&](const unsigned char* bitmap, int64_t rows, int64_t pitch, int64_t, int64_t line) {
        if (bitmap == nullptr || pitch <= 0 || rows <= 0) return;
        first = std::min(first, line - (rows - 1));
        last = std::max(last, line);
      });
  }
  if (first > last) return false;
  *top = static_cast<int>(std::clamp<int64_t>(first, INT_MIN, INT_MAX));
  *bottom = static_cast<int>(std::clamp<int64_t>(last, INT_MIN, INT_MAX));
  return true;
}

unsigned TTFGeneration() { return g_generation.load(); }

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
    if (g_cacheOn) {
      const Glyph& gl = measuredGlyph(s, cp);
      if (gl.measureOk) width += gl.measureAdvance;
      continue;
    }
    setPen(s.face, 0, 0);
    if (FT_Load_Char(s.face, cp, FT_LOAD_DEFAULT) != 0) continue;
    width += s.glyph->advance.x;
  }
  return static_cast<int>(width / 64);
}

void TTFSetGlyphCache(bool on) {
  std::lock_guard<std::mutex> lock(g_fontLock);
  g_cacheOn = on;
  if (!on)
    for (FontSlot& s : g_fonts) clearGlyphs(s);
}

size_t TTFGlyphCacheBytes() {
  std::lock_guard<std::mutex> lock(g_fontLock);
  return g_cacheBytes;
}

void TTFUnloadAll() {
  std::lock_guard<std::mutex> lock(g_fontLock);
  g_generation++;
  for (FontSlot& s : g_fonts) emptySlot(s);
  if (g_library != nullptr) FT_Done_FreeType(g_library);
  g_library = nullptr;
}
