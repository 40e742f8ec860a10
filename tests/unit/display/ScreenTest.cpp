// The display on the bench's screen: the framebuffer door on ROOT/dev/fb0,
// the pictures the build draws, and what `hfamp-bench snapshot` shows.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>

#include "DisplayFixture.h"
#include "TestRoot.h"
#include "display/Fb.h"
#include "display/MeterGeometry.h"
#include "display/Meters.h"
#include "display/Plot.h"
#include "display/Png.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "state/Defaults.h"
#include "state/Globals.h"
#include "state/Works.h"

using displaytest::Image;
using displaytest::readPng;

namespace {

// Names as display.imageName takes them, without directory or extension.
const char* const PICTURES[] = {"start", "start120", "statusB", "status", "img1", "img1b", "img3", "img3b", "m5a"};

std::string picturePath(const std::string& name) { return builtProgram("pictures/" + name + ".png"); }

// Where the frames these tests render are kept for people to look at.
std::string framePath(const std::string& name) {
  std::string dir = builtProgram("test-frames");
  // The result is ignored because the directory is usually there from an earlier run; if it cannot
  // be made, writing the frame fails later.
  mkdir(dir.c_str(), 0755);
  return dir + "/" + name + ".png";
}

// Weighted 3:6:1 for red, green and blue, in the range 0 to 255. Pure red comes to 765 / 10 = 76,
// so it still counts as dark under the limit of 80 used for the marks.
int luminance(const Image& img, int x, int y) {
  int c[3];
  img.rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
  return (c[0] * 3 + c[1] * 6 + c[2]) / 10;
}

// The darkest pixel within one pixel of (x, y).
int darkestNear(const Image& img, int x, int y) {
  int best = 255;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) best = std::min(best, luminance(img, x + dx, y + dy));
  return best;
}

// Uses the geometry functions of the meters themselves, so a change there moves the expected
// pixels too. Coordinates are cut to whole pixels, not rounded: 414.9 becomes 414.
void tipOf(int cx, double v, double steps, int* x, int* y) {
  double a = static_cast<float>(needleAngle(v, steps));
  *x = static_cast<int>(needleTipX(cx, a));
  *y = static_cast<int>(needleTipY(METER_Y, a));
}

class Screen : public ::testing::Test {
 protected:
  // Keeps the working directory, since openPanel() changes it and it belongs to the whole process.
  Screen() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) oldDir = cwd;
    logQuietStderr(true);
  }
  // This body runs before the member root is destroyed, so the process has left the root's
  // directory by then. A failure is added rather than asserted, because a fatal assertion cannot
  // be used in a destructor.
  ~Screen() override {
    logQuietStderr(false);
    if (!oldDir.empty() && chdir(oldDir.c_str()) != 0) ADD_FAILURE() << "chdir back";
    TTFUnloadAll();
  }
  // The working screen on the bench's framebuffer: the record with its
  // defaults, the plot grid, the panel fonts, the pictures' directory.
  void openPanel(Station& st, FbContext** fb) {
    st.link();
    InitGlobalVar(&st.works);
    InitGrid();
    *fb = fbInit();
    ASSERT_NE(*fb, nullptr);
    st.works.display.fb = *fb;
    ASSERT_EQ(chdir(root.path("opt/hfamp").c_str()), 0);
    displaytest::loadPanelFonts();
  }

  TestRoot root;
  std::string oldDir;
};

}  // namespace

TEST_F(Screen, OpensTheBenchScreenAsTheDevice) {
  FbContext* fb = fbInit();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->width, 800);
  EXPECT_EQ(fb->height, 480);
  EXPECT_EQ(fb->bytesPerPixel, 4);
  // 800 pixels of 4 bytes make a line of 3200 bytes, and 480 lines make 1536000.
  EXPECT_EQ(fb->lineLength, 3200);
  EXPECT_EQ(fb->size, 1536000);
  std::string log = root.read("var/log/syslog.log");
  EXPECT_NE(log.find("Pixel size =4"), std::string::npos) << log;
  EXPECT_NE(log.find("Screen Size x: 800, y: 480, Pixel Size 4 Line size: 3200, Mem size: 1536000"), std::string::npos);
  // The command log shows the escape as it was typed, a backslash and digits; the terminal file
  // below holds the single byte it stands for, in the sequence that hides the cursor.
  EXPECT_NE(root.read("var/log/commands.log").find("echo -e -n \\033[?25l"), std::string::npos);
  EXPECT_EQ(root.read("dev/tty0"), "\033[?25l");

  // What is shown lands in the file.
  memset(fb->background, 0x42, static_cast<size_t>(fb->size));
  fbSetBack(fb);
  fbRealize(fb);
  fbClose(fb);
  std::string frame = root.read("dev/fb0");
  ASSERT_EQ(frame.size(), 1536000u);
  EXPECT_EQ(frame.find_first_not_of('\x42'), std::string::npos);
}

// The three setups stop fbInit at different steps: no node to open, a node that opens but is no
// screen, and a file of 1000 bytes, far short of the 1536000 to be mapped. The log grows from case
// to case, which does no harm as no message occurs in two cases.
TEST_F(Screen, DeviceFailuresAreLoggedAndLeaveNoDisplay) {
  struct Case {
    const char* setup;
    std::vector<std::string> messages;
  } cases[] = {
      {"rm -f dev/fb0", {"Unable to read framebuffer device: /dev/fb0"}},
      {"rm -f dev/fb0 && ln -s /dev/null dev/fb0",
       {"Unable to read screen info.", "Do you have read+write privilages to /dev/fb0?"}},
      {"rm -f dev/fb0 && head -c 1000 /dev/zero >dev/fb0",
       {"Unable to map shared memory", "Make sure, that you have compiled shared memory support into your kernel."}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system((std::string("cd '") + root.dir() + "' && " + c.setup).c_str()), 0);
    EXPECT_EQ(fbInit(), nullptr) << c.setup;
    std::string log = root.read("var/log/syslog.log");
    for (const std::string& m : c.messages) EXPECT_NE(log.find("error " + m), std::string::npos) << m << "\n" << log;
  }
}

TEST(PictureFiles, EveryPictureIsAFullScreenRgbaPngTheLoaderTakes) {
  Station st;
  st.link();
  InitGlobalVar(&st.works);
  displaytest::MemoryFb fb(800, 480, 4);
  st.works.display.fb = fb;
  for (const char* name : PICTURES) {
    Image img = readPng(picturePath(name));
    EXPECT_EQ(img.width, 800u) << name;
    EXPECT_EQ(img.height, 480u) << name;
    EXPECT_EQ(img.colorType, PNG_COLOR_TYPE_RGB_ALPHA) << name;
    EXPECT_EQ(img.bitDepth, 8) << name;
    int first[3];
    // The first pixel of row 420 is the colour that the rest of the bar, down to row 479, has to
    // repeat.
    img.rgb(0, 420, first);
    for (uint32_t y = 0; y < img.height; y++)
      for (uint32_t x = 0; x < img.width; x++) {
        // Four bytes a pixel, the fourth being alpha. An assertion, so that a bad picture gives
        // one message and not one for each pixel.
        ASSERT_EQ(img.rows[y][x * 4 + 3], 255) << name << " is not opaque at " << x << "," << y;
        // The button bar's rows are left plain.
        if (y >= 420) {
          int c[3];
          img.rgb(x, y, c);
          ASSERT_TRUE(c[0] == first[0] && c[1] == first[1] && c[2] == first[2]) << name << " at " << x << "," << y;
        }
      }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // getPng finds the picture by its bare name in the working directory. Its result is checked
    // with EXPECT, so that a failure still reaches the chdir back.
    ASSERT_EQ(chdir(builtProgram("pictures").c_str()), 0);
    st.works.display.imageName.set(name);
    EXPECT_EQ(getPng(&st.works, 1), 0) << name;
    ASSERT_EQ(chdir(cwd), 0);
  }
}

TEST(PictureFiles, ScaleMarksLieUnderTheNeedleTips) {
  // Every labelled value's mark covers the tip the needle is drawn to, and
  // half-way between two 1 W marks the face shows through.
  struct Scale {
    const char* picture;
    int cx;
    // The value at full scale. SWR has no even scale of its own: CalcolaSWR first turns it into a
    // position on the scale of 60.
    double steps;
    std::vector<double> marks;
    std::vector<double> gaps;
  } scales[] = {
      {"img1", METER_FWD_X, 60, {0, 10, 20, 30, 40, 50, 60}, {0.5, 23.5, 44.5}},
      {"img1", METER_RIGHT_X, 60, {0, 10, 20, 30, 40, 50, 60}, {0.5, 31.5, 59.5}},
      {"img3", METER_FWD_X, 60, {0, 10, 20, 30, 40, 50, 60}, {7.5}},
      {"img1b", METER_FWD_X, 120, {0, 20, 40, 60, 80, 100, 120}, {1, 61, 117}},
      {"img3b", METER_FWD_X, 120, {0, 20, 40, 60, 80, 100, 120}, {3}},
      {"img1b", METER_RIGHT_X, 60, {0, 10, 20, 30, 40, 50, 60}, {12.5}},
      {"img3",
       METER_RIGHT_X,
       60,
       {CalcolaSWR(1), CalcolaSWR(1.5f), CalcolaSWR(2), CalcolaSWR(3), CalcolaSWR(4), CalcolaSWR(5), CalcolaSWR(7),
        CalcolaSWR(10), CalcolaSWR(100)},
       {CalcolaSWR(1.05f), CalcolaSWR(3.25f)}},
  };
  for (const Scale& s : scales) {
    Image img = readPng(picturePath(s.picture));
    for (double v : s.marks) {
      int x, y;
      tipOf(s.cx, v, s.steps, &x, &y);
      // A mark may be off by one pixel, as the tip is cut to whole pixels; a gap is read at the
      // exact pixel. The limits 80 and 150 lie well apart, so a washed-out mark fails and so does
      // a smudged gap.
      EXPECT_LT(darkestNear(img, x, y), 80) << s.picture << " mark " << v << " at " << x << "," << y;
    }
    for (double v : s.gaps) {
      int x, y;
      tipOf(s.cx, v, s.steps, &x, &y);
      EXPECT_GT(luminance(img, x, y), 150) << s.picture << " gap " << v << " at " << x << "," << y;
    }
  }
}

TEST_F(Screen, SnapshotShowsTheMeterFaceWithItsNeedles) {
  // A working-screen frame composed through the real door onto the bench's
  // screen, then read back as the bench shows it.
  Station st;
  FbContext* fb = nullptr;
  ASSERT_NO_FATAL_FAILURE(openPanel(st, &fb));

  st.works.core.viewType = 1;
  st.works.amp.powerFwd = 42.5f;
  st.works.amp.powerRefl = 7;
  st.works.core.frequency = 14070000;
  st.works.display.imageName.set("img1");
  // The order matters: getPng loads the face as the background, fbSetBack copies it to the back
  // buffer, DrawMeters draws over that copy, and fbRealize shows it. fbSetBack after DrawMeters
  // would wipe the needles.
  ASSERT_EQ(getPng(&st.works, 1), 0) << root.read("var/log/syslog.log");
  fbSetBack(fb);
  DrawMeters(&st.works);
  fbRealize(fb);

  std::string out = framePath("img1-frame");
  std::string cmd = builtProgram("hfamp-bench") + " snapshot --stale-ok '" + root.dir() + "' '" + out + "'";
  ASSERT_EQ(std::system((cmd).c_str()), 0) << cmd;
  Image shot = readPng(out);
  Image face = readPng(picturePath("img1"));
  ASSERT_EQ(shot.width, 800u);
  // The snapshot has no alpha channel while the picture has one, so the two are compared through
  // rgb() and not byte by byte.
  ASSERT_EQ(shot.colorType, PNG_COLOR_TYPE_RGB);

  struct Needle {
    int cx;
    double v;
  } needles[] = {{METER_FWD_X, 42.5}, {METER_RIGHT_X, 7}};
  for (const Needle& n : needles) {
    int x, y, c[3];
    tipOf(n.cx, n.v, 60, &x, &y);
    shot.rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
    EXPECT_TRUE(c[0] == 255 && c[1] == 0 && c[2] == 0) << "tip " << x << "," << y;
    // Tip and pivot are the two ends of the needle; red at both shows that it starts and ends in
    // the right place.
    shot.rgb(static_cast<uint32_t>(n.cx), METER_Y, c);
    EXPECT_TRUE(c[0] == 255 && c[1] == 0 && c[2] == 0) << "pivot of " << n.cx;
  }
  // Away from the moving parts the snapshot is the picture itself.
  for (auto [x, y] : {std::pair{30, 250}, {400, 100}, {790, 60}, {100, 350}}) {
    int a[3], b[3];
    shot.rgb(x, y, a);
    face.rgb(x, y, b);
    EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << x << "," << y;
  }
  fbClose(fb);
}

TEST_F(Screen, SnapshotShowsTheSwrMeterAndThePlotOnTheirFaces) {
  Station st;
  FbContext* fb = nullptr;
  ASSERT_NO_FATAL_FAILURE(openPanel(st, &fb));
  std::string shot = builtProgram("hfamp-bench") + " snapshot --stale-ok '" + root.dir() + "' ";

  // SWR 1.5 with the peak needle on: the needle at the "1.5" mark.
  st.works.core.viewType = 2;
  st.works.display.enablePwrPeak = 1;
  st.works.amp.powerFwd = 25;
  // The forward peak of 38 stands well away from the power of 25, so the black pixel looked for at
  // 38 cannot come from the live needle.
  st.works.amp.powerPeakRaw = 38;
  st.works.amp.swr = 1.5f;
  st.works.display.imageName.set("img3");
  ASSERT_EQ(getPng(&st.works, 1), 0);
  for (int cycle = 0; cycle < 2; cycle++) {
    fbSetBack(fb);
    DrawMeters(&st.works);
    fbRealize(fb);
  }
  ASSERT_EQ(std::system((shot + "'" + framePath("img3-frame") + "'").c_str()), 0);
  Image swr = readPng(framePath("img3-frame"));
  int x, y, c[3];
  // Live and peak needle both stand at 1.5 here. Black at the tip shows that the peak needle was
  // drawn last.
  tipOf(METER_RIGHT_X, CalcolaSWR(1.5f), 60, &x, &y);
  swr.rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
  EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0) << "peak needle over the needle at 1.5";
  tipOf(METER_FWD_X, 38, 60, &x, &y);
  swr.rgb(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c);
  EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0) << "forward peak needle";

  // A signal in the middle of the band on the plot's frame.
  for (int i = 0; i < PLOT_BINS; i++) {
    // A floor swinging 8 dB around -95, so partly below the scale's -100, with a bell 70 dB high
    // at bin 427. There the level is -95 + 70 + 6.3, about -18.7 dBm.
    float level = static_cast<float>(-95 + 8 * std::sin(i * 0.37) + 70 * std::exp(-std::pow((i - 427) / 12.0, 2)));
    st.spectrumLines[1][i] = std::bit_cast<uint32_t>(level);
  }
  st.works.trx.displayLineMs = monoMs();  // as the serial link stores it
  st.works.core.viewType = 4;
  st.works.display.imageName.set("m5a");
  ASSERT_EQ(getPng(&st.works, 1), 0);
  fbSetBack(fb);
  DrawGrid(&st.works);
  fbRealize(fb);
  ASSERT_EQ(std::system((shot + "'" + framePath("m5a-frame") + "'").c_str()), 0);
  Image plot = readPng(framePath("m5a-frame"));
  float peak = std::bit_cast<float>(st.spectrumLines[1][427]);
  // The plot's own scale, 170 rows for 100 dB up from row 230: about -18.7 dBm lands on row 91.
  // Column 414 is that of bin 427.
  plot.rgb(414, static_cast<uint32_t>(230 - (peak + 100) / 100 * 170), c);
  EXPECT_TRUE(c[0] == 255 && c[1] == 255 && c[2] == 255) << "the signal's peak at " << peak << " dBm";
  plot.rgb(70, 150, c);
  EXPECT_TRUE(c[0] == 120 && c[1] == 120 && c[2] == 120) << "the grid's left line";
  fbClose(fb);
}
