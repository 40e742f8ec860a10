/*
 * Tests the PNG loader on files written into a temporary station root and loaded into a 16 by 8
 * screen. Both buffers start with known fill bytes, so a test can tell exactly which pixels a load
 * has changed. The loader finds pictures by bare name in the working directory, which is why the
 * fixture changes directory and restores it afterwards. Accepted pictures are judged by the bytes
 * in the framebuffer, rejected ones by the return value, the syslog text and buffers that kept
 * their fill.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "DisplayFixture.h"
#include "TestRoot.h"
#include "display/Png.h"
#include "platform/Log.h"
#include "state/Works.h"

using displaytest::MemoryFb;
using displaytest::solidRgba;
using displaytest::writePng;

namespace {

// A station root with the program's working directory, a small 4-byte
// screen and the record pointing at it.
class Pictures : public ::testing::Test {
 protected:
  Pictures() : fb(16, 8, 4) {
    st.link();
    st.works.display.fb = fb;
    dir = root.path("opt/hfamp");
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) oldDir = cwd;
    // Throws because googletest's fatal assertions return from the function and cannot be used in
    // a constructor. Without this directory no load could find its file.
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir");
    // The two buffers get different values, so a write to the wrong one shows up.
    fb.fillBackground(0x5A);
    fb.fillBack(0x77);
    logQuietStderr(true);
  }
  // Runs before the members are destroyed, so the process has left the root's directory while root
  // still exists. A failure is only recorded here, since a destructor must not throw.
  ~Pictures() override {
    logQuietStderr(false);
    if (!oldDir.empty() && chdir(oldDir.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

  // Returns what getPng returns: 0 on success, -1 on rejection. By default the picture goes to the
  // background; 0 as the second argument sends it to the back buffer.
  int load(const char* name, int toBackground = 1) {
    st.works.display.imageName.set(name);
    return getPng(&st.works, toBackground);
  }
  std::string file(const std::string& name) const { return dir + "/" + name + ".png"; }
  std::string syslog() const { return root.read("var/log/syslog.log"); }
  // Looks at every byte of both buffers, so even a partly copied row counts as a change.
  bool untouched() const {
    for (int i = 0; i < fb->size; i++)
      if (fb->background[i] != 0x5A || fb->back[i] != 0x77) return false;
    return true;
  }

  TestRoot root;
  Station st;
  MemoryFb fb;
  std::string dir, oldDir;
};

}  // namespace

TEST_F(Pictures, SmallerPictureFillsTheTopLeftOnly) {
  writePng(file("small"), 4, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(4, 2, 10, 20, 30, 255));
  ASSERT_EQ(load("small"), 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      const uint8_t* p = fb->background + x * 4 + y * fb->lineLength;
      if (x < 4 && y < 2) {
        // Pixels are stored blue, green, red and then a zero byte, so the colour 10, 20, 30 reads
        // back as 30, 20, 10, 0.
        EXPECT_EQ(p[0], 30);
        EXPECT_EQ(p[1], 20);
        EXPECT_EQ(p[2], 10);
        EXPECT_EQ(p[3], 0);
      } else {
        EXPECT_EQ(p[0], 0x5A) << x << "," << y;
      }
    }
  // The back buffer and the screen are the caller's to update.
  EXPECT_EQ(fb->back[0], 0x77);
}

TEST_F(Pictures, AlphaIsIgnored) {
  writePng(file("glass"), 16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(16, 8, 200, 100, 50, 128));
  ASSERT_EQ(load("glass"), 0);
  EXPECT_TRUE(fb.backIs(0, 0, 0x77, 0x77, 0x77));
  // Half-transparent input keeps its full colour: 200, 100, 50 is neither scaled nor blended with
  // the 0x5A below it, and the alpha value is not stored in the fourth byte.
  const uint8_t* p = fb->background + 5 * 4 + 3 * fb->lineLength;
  EXPECT_EQ(p[0], 50);
  EXPECT_EQ(p[1], 100);
  EXPECT_EQ(p[2], 200);
  EXPECT_EQ(p[3], 0);
}

TEST_F(Pictures, BackBufferTargetIsShownAtOnce) {
  writePng(file("now"), 16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(16, 8, 1, 2, 3, 255));
  ASSERT_EQ(load("now", 0), 0);
  EXPECT_TRUE(fb.backIs(15, 7, 1, 2, 3));
  // For this target the loader also copies the back buffer to the screen, while the background
  // keeps its fill.
  EXPECT_EQ(memcmp(fb->screen, fb->back, static_cast<size_t>(fb->size)), 0);
  EXPECT_EQ(fb->background[0], 0x5A);
}

TEST_F(Pictures, PositionMovesThePictureAndKeepsItOnScreen) {
  st.works.display.imageX = 14;
  st.works.display.imageY = 7;
  writePng(file("moved"), 16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(16, 8, 9, 9, 9, 255));
  ASSERT_EQ(load("moved"), 0);
  int changed = 0;
  // Counts pixels by their first byte. With the corner at column 14, row 7, only columns 14 and 15
  // of the last row are on screen, hence 2.
  for (int i = 0; i < fb->size; i += 4) changed += fb->background[i] == 9;
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(fb->background[14 * 4 + 7 * fb->lineLength], 9);
}

TEST_F(Pictures, RejectedPicturesLeaveEverythingAsItWas) {
  std::vector<std::vector<uint8_t>> rgbRows(8, std::vector<uint8_t>(16 * 3, 1));
  writePng(file("rgb"), 16, 8, PNG_COLOR_TYPE_RGB, 8, rgbRows);
  writePng(file("wide"), 17, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(17, 8, 1, 1, 1, 255));
  writePng(file("tall"), 16, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(16, 9, 1, 1, 1, 255));
  // Sixteen bits per channel take 8 bytes per pixel, so a row is 16 * 8 bytes long.
  std::vector<std::vector<uint8_t>> deepRows(8, std::vector<uint8_t>(16 * 8, 1));
  writePng(file("deep"), 16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16, deepRows);
  root.write("opt/hfamp/text.png", "this is not a picture\n");
  // Only the first half of the eight-byte PNG signature.
  root.write("opt/hfamp/short.png", "\x89PNG");
  // A signature and then garbage where the header should be.
  root.write("opt/hfamp/garbage.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x42'));
  // A good picture cut short in its image data.
  writePng(file("whole"), 16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(16, 8, 3, 4, 5, 255));
  std::string whole = root.read("opt/hfamp/whole.png");
  // Thirty bytes reach past the 12-byte end chunk and the 4-byte checksum into the image data.
  // Signature and header still pass, so the error comes only while rows are being read, and the
  // framebuffer must be unchanged even then.
  root.write("opt/hfamp/cut.png", whole.substr(0, whole.size() - 30));

  // The "pixels" in the messages compare the file's bits per channel with the screen's bytes per
  // pixel, so an accepted picture pairs 8 with 4. Colour type 2 is RGB and 6 is RGBA.
  struct Case {
    const char* name;
    std::string message;
  } cases[] = {
      {"missing", "missing.png image could not be opened"},
      {"text", "text.png image is not a PNG file"},
      {"short", "short.png image is not a PNG file"},
      {"garbage", "garbage.png error during init_io"},
      {"rgb", "rgb.png image has 8 pixels not 4 or color_type is 2 not 6"},
      {"deep", "deep.png image has 16 pixels not 4 or color_type is 6 not 6"},
      {"wide", "wide.png image has 17 cols not 16"},
      {"tall", "tall.png image has 9 rows not 8"},
      {"cut", "cut.png error during reading image"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.name), -1) << c.name;
    EXPECT_EQ(load(c.name, 0), -1) << c.name;
    // The log grows over all cases, but each message names its own file, so an earlier case cannot
    // satisfy a later one.
    EXPECT_NE(syslog().find(c.message), std::string::npos) << c.message << "\n" << syslog();
    EXPECT_TRUE(untouched()) << c.name;
  }
}

TEST_F(Pictures, NeedsFourBytesPerPixel) {
  // The picture itself is acceptable; the two-byte screen alone causes the rejection, so the
  // message says "not 2".
  MemoryFb small16(16, 8, 2);
  st.works.display.fb = small16;
  writePng(file("good"), 16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, solidRgba(16, 8, 1, 1, 1, 255));
  EXPECT_EQ(load("good"), -1);
  EXPECT_NE(syslog().find("good.png image has 8 pixels not 2 or color_type is 6 not 6"), std::string::npos);
  // With no display at all the loader has to return an error, not follow the null pointer.
  st.works.display.fb = nullptr;
  EXPECT_EQ(load("good"), -1);
}
