/*
 * Keeps dev/fb0 exactly one frame long and turns that frame into a PNG. layoutScreen creates the
 * file and must come before the other calls, which open it but don't create it. No state is kept
 * between calls: each opens the file anew by its path. For a snapshot the frame goes through
 * readFrame into a buffer, is reordered to RGB by encodeScreen, compressed by writePng into a
 * string, and only then written to disk.
 */
#include "Screen.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace bench {

namespace {

// Every picture the controller loads.
const char* const kPictures[] = {"start", "start120", "statusB", "status", "img1", "img1b", "img3", "img3b", "m5a"};

// Reads errno, so it must be called before anything else can change it.
std::string errnoText(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Needs a full frame of 800 x 480 x 4 = 1536000 bytes. A shorter file is an error; of a longer one
// only the first frame is read.
int readFrame(const fs::path& path, std::vector<unsigned char>& frame, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("cannot open", path);
    return -1;
  }
  frame.assign(kScreenBytes, 0);
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = ::read(fd, frame.data() + done, frame.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; the length check below turns either into a
    // failure.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != frame.size()) {
    *error =
        path.string() + " holds " + std::to_string(done) + " bytes, not one frame of " + std::to_string(kScreenBytes);
    return -1;
  }
  return 0;
}

// The io pointer is the string that writePng hands to png_set_write_fn; libpng calls this for each
// piece of output.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Given explicitly because with a null flush function libpng falls back to its own, which takes
// the io pointer for a FILE.
void noFlush(png_structp) {}

// libpng reports errors by a long jump; the caller owns everything.
bool writePng(std::string* out, const std::vector<png_bytep>& rows, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // An error in a libpng call below comes back here with setjmp nonzero. The jump runs no
  // destructors, so no object that needs one may be created in this function. By then *out may
  // hold part of a picture.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, appendBytes, noFlush);
  if (level >= 0) png_set_compression_level(png, level);
  png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

fs::path builtPicturesDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "pictures";
  return self.parent_path() / "pictures";
}

int layoutScreen(const fs::path& root, std::string* error, std::vector<std::string>* warnings) {
  fs::path fb = root / "dev/fb0";
  std::error_code ec;
  // symlink_status does not follow links, so a dev/fb0 that links to a real device is refused
  // instead of being opened and resized.
  auto status = fs::symlink_status(fb, ec);
  if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular) {
    *error = fb.string() + " is there but is not a regular file";
    return -1;
  }
  int fd = ::open(fb.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errnoText("cannot create", fb);
    return -1;
  }
  struct stat st {};
  int rc = ::fstat(fd, &st);
  // A file of the right length is left alone and keeps its picture. Bytes added by growing are
  // zero, which is black.
  if (rc == 0 && st.st_size != kScreenBytes) rc = ::ftruncate(fd, kScreenBytes);
  if (rc != 0) *error = errnoText("cannot size", fb);
  ::close(fd);
  if (rc != 0) return -1;

  // The links are the bench's own and follow the build; a real file put
  // there by hand is someone's own picture and stays.
  fs::path from = builtPicturesDir();
  for (const char* name : kPictures) {
    fs::path source = from / (std::string(name) + ".png");
    fs::path link = root / "opt/hfamp" / (std::string(name) + ".png");
    auto linkStatus = fs::symlink_status(link, ec);
    if (linkStatus.type() != fs::file_type::not_found && linkStatus.type() != fs::file_type::symlink) continue;
    // A picture that is not built is only a warning, and a link from before stays in place.
    if (!fs::exists(source, ec)) {
      if (warnings) warnings->push_back("picture " + source.string() + " is not built (target hfamp-pictures)");
      continue;
    }
    // create_symlink fails on a name that exists, so the old link goes first. The second call
    // overwrites ec, so only its result is checked.
    fs::remove(link, ec);
    fs::create_symlink(source, link, ec);
    if (ec) {
      *error = "cannot link " + link.string() + ": " + ec.message();
      return -1;
    }
  }
  return 0;
}

int clearScreen(const fs::path& root, std::string* error) {
  fs::path fb = root / "dev/fb0";
  int fd = ::open(fb.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = errnoText("cannot open", fb);
    return -1;
  }
  // Truncating and growing again leaves the frame all zeros.
  int rc = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, kScreenBytes) == 0 ? 0 : -1;
  if (rc != 0) *error = errnoText("cannot clear", fb);
  ::close(fd);
  return rc;
}

int encodeScreen(const fs::path& root, std::string* png, int level, std::string* error) {
  std::vector<unsigned char> frame;
  if (readFrame(root / "dev/fb0", frame, error) != 0) return -1;
  std::vector<unsigned char> rgb(static_cast<size_t>(kScreenWidth) * kScreenHeight * 3);
  // i steps over four bytes of the frame and j over three of the output, so both end together.
  // Blue and red change places and the fourth byte is dropped: 10 20 30 0 becomes 30 20 10.
  for (size_t i = 0, j = 0; i < frame.size(); i += 4, j += 3) {
    rgb[j] = frame[i + 2];
    rgb[j + 1] = frame[i + 1];
    rgb[j + 2] = frame[i];
  }
  // The rows point into rgb, which must stay alive and unresized until writePng returns. Each row
  // is 2400 bytes, so row 2 starts at 4800.
  std::vector<png_bytep> rows(kScreenHeight);
  for (int y = 0; y < kScreenHeight; y++) rows[y] = rgb.data() + static_cast<size_t>(y) * kScreenWidth * 3;
  png->clear();
  if (!writePng(png, rows, level)) {
    *error = "cannot encode the screen";
    return -1;
  }
  return 0;
}

int snapshotScreen(const fs::path& root, const fs::path& out, std::string* error) {
  std::string png;
  if (encodeScreen(root, &png, -1, error) != 0) return -1;
  // The temporary file lies beside the target, so the rename stays on one file system and replaces
  // the old picture in one step. On failure the .part file is removed and an earlier picture is
  // untouched.
  fs::path tmp = out;
  tmp += ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    *error = errnoText("cannot create", tmp);
    return -1;
  }
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose comes first in the condition so that it runs even after a short write; buffered data
  // may also fail only at this point.
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), out.c_str()) != 0) {
    *error = errnoText("cannot write", out);
    std::remove(tmp.c_str());
    return -1;
  }
  return 0;
}

}  // namespace bench
