/*
 * Moves pictures between PNG data and 32-bit screen buffers, in both directions, through libpng.
 * Loading decodes the whole file into rows of its own, and only after that has succeeded takes the
 * screen's locks and copies the rows in, so a bad file never leaves a half-drawn target. Encoding
 * goes the other way, one converted line at a time into a caller's vector. Both directions split
 * the work in two: an outer function owns the resources, and an inner one makes the libpng calls
 * that may jump out.
 */
#include "display/Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "display/Fb.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "state/Works.h"

namespace {

// Everything the decoder owns, released on every path out.
struct Decode {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep* rows = nullptr;
  // Number of entries in rows, set only once that array exists; release() relies on it to free
  // each line.
  png_uint_32 rowCount = 0;
};

// Copes with a Decode filled to any stage: untouched members are still null and are skipped. The
// final reset makes a second call harmless.
void release(Decode& d) {
  if (d.rows != nullptr) {
    for (png_uint_32 y = 0; y < d.rowCount; y++) free(d.rows[y]);
    free(d.rows);
  }
  if (d.png != nullptr) png_destroy_read_struct(&d.png, d.info != nullptr ? &d.info : nullptr, nullptr);
  if (d.file != nullptr) fclose(d.file);
  d = Decode{};
}

// The libpng part. libpng reports errors by a long jump back into this
// function, so nothing here has a destructor: the state lives in d, which
// the caller owns and releases. Returns 0 with the decoded rows in d.
int decode(Decode& d, const char* name, const FbContext* fb, png_uint_32* width, png_uint_32* height) {
  png_byte header[8];
  if (fread(header, 1, 8, d.file) != 8 || png_sig_cmp(header, 0, 8) != 0) {
    logError("%s image is not a PNG file", name);
    return -1;
  }
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (d.png == nullptr) {
    logError("%s PNG_create_read_struct failed", name);
    return -1;
  }
  d.info = png_create_info_struct(d.png);
  if (d.info == nullptr) {
    logError("%s PNG_create_info_struct failed", name);
    return -1;
  }
  // Until the second setjmp below, a libpng error lands here, so a damaged header is logged with
  // this message too.
  if (setjmp(png_jmpbuf(d.png))) {
    logError("%s error during init_io", name);
    return -1;
  }
  png_init_io(d.png, d.file);
  // The signature check has already consumed eight bytes of the file; libpng must be told, or it
  // would look for the signature again.
  png_set_sig_bytes(d.png, 8);
  png_read_info(d.png, d.info);

  *width = png_get_image_width(d.png, d.info);
  *height = png_get_image_height(d.png, d.info);
  int bitDepth = png_get_bit_depth(d.png, d.info);
  int colorType = png_get_color_type(d.png, d.info);
  // Checked before any row is allocated, so the header's dimensions cannot ask for more lines or
  // columns than the screen has.
  if (*width > fb->width) {
    logError("%s image has %d cols not %d", name, static_cast<int>(*width), fb->width);
    return -1;
  }
  if (*height > fb->height) {
    logError("%s image has %d rows not %d", name, static_cast<int>(*height), fb->height);
    return -1;
  }
  // copyPicture steps four bytes per pixel in both source and target, so any other layout is
  // refused here.
  if (bitDepth != 8 || fb->bytesPerPixel != 4 || colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
    logError("%s image has %d pixels not %d or color_type is %d not %d", name, bitDepth, fb->bytesPerPixel, colorType,
             PNG_COLOR_TYPE_RGB_ALPHA);
    return -1;
  }

  png_set_interlace_handling(d.png);
  // Has to precede png_get_rowbytes, which then gives the line size after the transformations.
  png_read_update_info(d.png, d.info);
  // Replaces the earlier jump target, since errors from here on concern the picture data.
  if (setjmp(png_jmpbuf(d.png))) {
    logError("%s error during reading image", name);
    return -1;
  }
  // Zeroed, so that when a later line's malloc fails, release() finds null for the lines not yet
  // allocated.
  d.rows = static_cast<png_bytep*>(calloc(*height, sizeof(png_bytep)));
  if (d.rows == nullptr) {
    logError("%s unable to alloc row_pointers for image", name);
    return -1;
  }
  d.rowCount = *height;
  size_t rowBytes = png_get_rowbytes(d.png, d.info);
  for (png_uint_32 y = 0; y < *height; y++) {
    d.rows[y] = static_cast<png_bytep>(malloc(rowBytes));
    if (d.rows[y] == nullptr) {
      logError("%s unable to alloc row_pointers[%d] for image", name, static_cast<int>(y));
      return -1;
    }
  }
  png_read_image(d.png, d.rows);
  return 0;
}

// Copies the picture at (left, top) into target, keeping to the screen.
void copyPicture(const Decode& d, png_uint_32 width, png_uint_32 height, FbContext* fb, uint8_t* target, int64_t left,
                 int64_t top) {
  for (png_uint_32 y = 0; y < height; y++) {
    int64_t sy = top + y;
    if (sy < 0 || sy >= fb->height) continue;
    const png_byte* src = d.rows[y];
    for (png_uint_32 x = 0; x < width; x++) {
      int64_t sx = left + x;
      if (sx < 0 || sx >= fb->width) continue;
      // With lineLength 3416, the pixel at sx 10, sy 2 starts at byte 10 * 4 + 2 * 3416 = 6872.
      uint8_t* px = target + sx * 4 + sy * fb->lineLength;
      const png_byte* p = src + x * 4;
      // PNG stores red, green, blue; the screen wants blue first, so the outer two swap.
      px[0] = p[2];
      px[1] = p[1];
      px[2] = p[0];
      px[3] = 0;
    }
  }
}

}  // namespace

int getPng(Works* works, int toBackground) {
  FbContext* fb = works->display.fb;
  if (fb == nullptr) return -1;
  std::string name = works->display.imageName.str() + ".png";

  Decode d;
  OpenResult how;
  // A full-screen picture, even stored without compression, is 1.5 MB.
  d.file = openForReading(name.c_str(), &how, 8 * 1024 * 1024);
  if (d.file == nullptr) {
    logError("%s image could not be opened: %s", name.c_str(), unreadableText(name.c_str(), how).c_str());
    return -1;
  }
  png_uint_32 width = 0, height = 0;
  if (decode(d, name.c_str(), fb, &width, &height) != 0) {
    release(d);
    return -1;
  }
  {
    // Not while a kept layer is being made in the background.
    std::unique_lock<std::mutex> background(fb->backgroundLock, std::defer_lock);
    // Taken before drawLock, and only for the background; the deferred lock releases itself at the
    // end of the block if it was taken.
    if (toBackground) background.lock();
    std::lock_guard<std::mutex> lock(fb->drawLock);
    copyPicture(d, width, height, fb, toBackground ? fb->background : fb->back, works->display.imageX.load(),
                works->display.imageY.load());
    if (toBackground)
      fbBackgroundChanged(fb);
    else
      fbMarkBytes(fb, 0, fb->size);
  }
  release(d);
  if (!toBackground) fbRealize(fb);
  return 0;
}

namespace {

struct Encode {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Borrowed from the caller of EncodeScreenPng, never freed here.
  std::vector<uint8_t>* out = nullptr;
};

// libpng calls this with each piece of output; the io pointer is the Encode given to
// png_set_write_fn.
void appendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* e = static_cast<Encode*>(png_get_io_ptr(png));
  e->out->insert(e->out->end(), data, data + length);
}

// Needed although there is nothing to flush: given a null flush function, libpng may use its
// default, which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// The libpng part: no destructors here (errors come back by a long jump).
int encode(Encode& e, const uint8_t* pixels, int stride, int width, int height, int level, uint8_t* row) {
  if (setjmp(png_jmpbuf(e.png))) return -1;
  png_set_write_fn(e.png, &e, appendPng, flushNothing);
  png_set_compression_level(e.png, level);
  // The sub filter alone: flat runs and text compress well with it, and
  // no time goes into trying the others on every line.
  png_set_filter(e.png, 0, PNG_FILTER_SUB);
  png_set_IHDR(e.png, e.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(e.png, e.info);
  for (int y = 0; y < height; y++) {
    const uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < width; x++) {
      // Pixel x = 1 is read from bytes 4 to 6 and written to bytes 3 to 5, red first; its fourth
      // byte is dropped.
      row[3 * x] = p[4 * x + 2];
      row[3 * x + 1] = p[4 * x + 1];
      row[3 * x + 2] = p[4 * x];
    }
    png_write_row(e.png, row);
  }
  png_write_end(e.png, nullptr);
  return 0;
}

}  // namespace

int EncodeScreenPng(const uint8_t* pixels, int stride, int width, int height, int level,
                    std::vector<uint8_t>& out) {
  if (width <= 0 || height <= 0) return -1;
  const size_t before = out.size();
  // Allocated here rather than in encode(), where a long jump would skip its destructor.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  Encode e;
  e.out = &out;
  e.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (e.png != nullptr) e.info = png_create_info_struct(e.png);
  int rc = e.png != nullptr && e.info != nullptr ? encode(e, pixels, stride, width, height, level, row.data()) : -1;
  // Reached on success and failure alike, including when either structure could not be created.
  png_destroy_write_struct(&e.png, e.info != nullptr ? &e.info : nullptr);
  if (rc != 0) {
    logError("PNG of %dx%d pixels could not be made", width, height);
    // Cuts off what libpng had already appended: a vector that came in with 100 bytes leaves with
    // those 100.
    out.resize(before);
  }
  return rc;
}
