// The station's screen: ROOT/dev/fb0 is a regular file holding one 32-bit
// 800 x 480 frame (blue, green, red, unused per pixel), which the controller
// maps as it would the board's framebuffer; the background pictures it loads
// from its working directory ROOT/opt/hfamp are links to the ones the build
// draws. A snapshot turns the frame into a PNG.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

inline constexpr int kScreenWidth = 800;
inline constexpr int kScreenHeight = 480;
inline constexpr int kScreenBytes = kScreenWidth * kScreenHeight * 4;

// Makes dev/fb0 one frame long (a new one is black) and links the pictures
// into opt/hfamp; pictures that are not built are named in *warnings.
// 0, or -1 with *error set.
int layoutScreen(const std::filesystem::path& root, std::string* error, std::vector<std::string>* warnings);

// A power-up: the screen is black.
int clearScreen(const std::filesystem::path& root, std::string* error);

// What the screen shows now as an 8-bit RGB PNG in memory, at a zlib level
// (0..9, -1 the library's default). 0, or -1 with *error set.
int encodeScreen(const std::filesystem::path& root, std::string* png, int level, std::string* error);

// Writes what the screen shows now as an 8-bit RGB PNG. 0, or -1 with *error set.
int snapshotScreen(const std::filesystem::path& root, const std::filesystem::path& out, std::string* error);

// Where the build puts the pictures: beside hfamp-bench, in pictures/.
std::filesystem::path builtPicturesDir();

}  // namespace bench
