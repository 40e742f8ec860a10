/*
 * Checks UTF-8 decoding and the font drawing built on it, by measuring string widths and comparing
 * pixels in memory frame buffers. The decoding tests need no font. The fixture loads one font into
 * slot 8 for its whole suite and unloads the slots at the end, so its tests share that font but
 * build their own buffers. Drawn text is compared with a blending formula, with a second way of
 * drawing the same thing, or with pixels moved by hand. The last test loads and unloads fonts
 * itself and reads the log messages back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayFixture.h"
#include "TestRoot.h"
#include "display/Text.h"
#include "display/Utf8.h"
#include "platform/Log.h"

using displaytest::MemoryFb;

namespace {

// One decoder step: the validity flag, the code point (0 for an invalid sequence) and the index
// after the bytes consumed.
struct Decoded {
  int valid;
  uint32_t codepoint;
  size_t next;
};

// The decoder moves index on itself, and a result other than 1 ends the loop. The flag starts at
// -1, a value no expectation holds, so a step that left it unset would show.
std::vector<Decoded> decodeAll(const std::string& s) {
  std::vector<Decoded> out;
  size_t index = 0;
  int valid = -1;
  uint32_t cp = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  while (utf8_get_next_char(bytes, s.size(), &index, &valid, &cp) == 1) out.push_back({valid, cp, index});
  return out;
}

// Lets EXPECT_EQ compare whole vectors; it stands in the namespace of Decoded so that
// argument-dependent lookup finds it.
bool operator==(const Decoded& a, const Decoded& b) {
  return a.valid == b.valid && a.codepoint == b.codepoint && a.next == b.next;
}

// GoogleTest finds this by argument-dependent lookup and prints readable fields on a mismatch
// instead of raw bytes.
void PrintTo(const Decoded& d, std::ostream* os) {
  *os << "{" << d.valid << ", " << d.codepoint << ", " << d.next << "}";
}

class Fonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TTFLoad(displaytest::DEJAVU, 20, 8); }
  static void TearDownTestSuite() { TTFUnloadAll(); }
};

// Renders text into a fresh back buffer filled with one grey value.
std::vector<uint8_t> render(const char* text, uint8_t fill, int r, int g, int b, int x = 10, int y = 40) {
  MemoryFb fb(200, 60, 4);
  fb.fillBack(fill);
  putString(8, x, y, text, r, g, b, fb);
  return std::vector<uint8_t>(fb->back, fb->back + fb->size);
}

}  // namespace

TEST(Utf8, MaximalSubpartsAndValidForms) {
  // An invalid sequence is consumed as far as it could still have become a character. E2 82 before
  // 'x' is one error of two bytes, while in E0 80 80 the second byte already cannot follow E0, so
  // each byte is an error of its own. Literals are split before letters such as 'A' and 'C'
  // because a hex escape would swallow them as further digits.
  struct Case {
    std::string text;
    std::vector<Decoded> expected;
  } cases[] = {
      {"", {}},
      {"A", {{1, 'A', 1}}},
      {"\xC2\xB0"
       "C",
       {{1, 0xB0, 2}, {1, 'C', 3}}},
      {"\xC0"
       "A",
       {{0, 0, 1}, {1, 'A', 2}}},
      {"\xE2\x82"
       "x",
       {{0, 0, 2}, {1, 'x', 3}}},
      {"\xE2\x82\xAC", {{1, 0x20AC, 3}}},
      {"\xE0\x80\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},
      {"\xE0\xA0\x80", {{1, 0x800, 3}}},
      {"\xED\xA0\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},
      {"\xF0\x9F\x98\x80", {{1, 0x1F600, 4}}},
      {"\xF0\x8F\xBF\xBF", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}}},
      {"\xF4\x90\x80\x80", {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}}},
      {"\xF4\x8F\xBF", {{0, 0, 3}}},
      {"\xF5"
       "A",
       {{0, 0, 1}, {1, 'A', 2}}},
      {"\x80\xBF", {{0, 0, 1}, {0, 0, 2}}},
      {"\xC2", {{0, 0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeAll(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(Utf8, EndOfTextReturnsMinusOne) {
  const unsigned char text[] = "ab";
  size_t index = 2;
  int valid = 7;
  uint32_t cp = 7;
  // The index already equals the length, so there is nothing to read: the result is -1 and the
  // index stays where it was.
  EXPECT_EQ(utf8_get_next_char(text, 2, &index, &valid, &cp), -1);
  EXPECT_EQ(index, 2u);
}

TEST_F(Fonts, BlendingOverAnyBackground) {
  // Over black, white text leaves the coverage itself in every byte.
  std::vector<uint8_t> coverage = render("Ag°", 0, 255, 255, 255);
  int full = 0, partial = 0;
  for (size_t i = 0; i < coverage.size(); i += 4) {
    if (coverage[i] == 255) full++;
    if (coverage[i] > 0 && coverage[i] < 255) partial++;
  }
  // Both kinds of pixel must occur, otherwise the loops below would pass without testing solid
  // strokes or soft edges.
  ASSERT_GT(full, 0);
  ASSERT_GT(partial, 0);

  // Each component: old x (255 - a) / 255 + (component AND a); fourth byte 0.
  struct Colour {
    int r, g, b;
  } colours[] = {{255, 255, 255}, {0, 0, 0}, {0xA5, 0x3C, 0x0F}};
  for (uint8_t fill : {uint8_t{0x40}, uint8_t{0x9B}, uint8_t{0xFF}}) {
    for (const Colour& c : colours) {
      std::vector<uint8_t> out = render("Ag°", fill, c.r, c.g, c.b);
      for (size_t i = 0; i < out.size(); i += 4) {
        unsigned a = coverage[i];
        // Bytes lie in memory as blue, green, red.
        const int comp[3] = {c.b, c.g, c.r};
        for (int k = 0; k < 3; k++) {
          // With fill 64, component 165 and coverage 128 this is 64 * 127 / 255 = 31 plus 165 &
          // 128 = 128, so 159. Coverage 0 gives back the fill, coverage 255 the component itself.
          // The division truncates, so the order of the operations matters.
          unsigned expected = fill * (255 - a) / 255 + (static_cast<unsigned>(comp[k]) & a);
          ASSERT_EQ(out[i + k], expected) << "pixel " << i / 4 << " fill " << int(fill);
        }
        if (a == 255) {
          ASSERT_EQ(out[i], c.b);
        }
        // The fourth byte is checked just where the glyph has coverage.
        if (a != 0) {
          ASSERT_EQ(out[i + 3], 0) << "pixel " << i / 4 << " fill " << int(fill);
        }
      }
    }
  }
}

TEST_F(Fonts, BaselineAndLeftColumn) {
  MemoryFb fb(200, 60, 4);
  putString(8, 50, 40, "x", 255, 255, 255, fb);
  // Start values outside the buffer: if nothing is drawn, lowest stays -1 and the baseline check
  // fails.
  int lowest = -1, leftmost = 1000;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 200; x++)
      if (fb.backAt(x, y)[0] != 0) {
        lowest = std::max(lowest, y);
        leftmost = std::min(leftmost, x);
      }
  EXPECT_EQ(lowest, 40);
  EXPECT_GE(leftmost, 50);
  EXPECT_LT(leftmost, 53);

  MemoryFb fb2(200, 60, 4);
  putString(8, 50, 40, "g", 255, 255, 255, fb2);
  int lowestG = -1;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 200; x++)
      if (fb2.backAt(x, y)[0] != 0) lowestG = std::max(lowestG, y);
  // The tail of 'g' reaches below row 40, so y names the baseline and not the bottom of the glyph.
  EXPECT_GT(lowestG, 40);
}

TEST_F(Fonts, TwoByteCharactersRenderAsTheirGlyphs) {
  // "°C" is two glyphs: the same pixels as "°" followed by "C" at its advance.
  int degree = getStringSpace(8, "\xC2\xB0");
  // With a zero advance the two separate draws below would land on top of each other and prove
  // nothing.
  ASSERT_GT(degree, 0);
  EXPECT_EQ(getStringSpace(8,
                           "\xC2\xB0"
                           "C"),
            degree + getStringSpace(8, "C"));
  MemoryFb a(200, 60, 4), b(200, 60, 4);
  putString(8, 10, 40,
            "\xC2\xB0"
            "C",
            255, 255, 255, a);
  putString(8, 10, 40, "\xC2\xB0", 255, 255, 255, b);
  putString(8, 10 + degree, 40, "C", 255, 255, 255, b);
  EXPECT_EQ(memcmp(a->back, b->back, static_cast<size_t>(a->size)), 0);
}

TEST_F(Fonts, InvalidSequencesDrawTheMissingGlyphAndGoOn) {
  // One invalid character each, then the same 'A'.
  EXPECT_EQ(render("\xC0"
                   "A",
                   0, 255, 255, 255),
            render("\xFF"
                   "A",
                   0, 255, 255, 255));
  // The missing glyph must leave visible pixels, so it is compared with the untouched buffer that
  // an empty string gives.
  std::vector<uint8_t> box = render("\xC0", 0, 255, 255, 255);
  EXPECT_NE(box, render("", 0, 255, 255, 255));
  // The cut-off sequence takes up width of its own before the 'x'.
  EXPECT_GT(getStringSpace(8,
                           "\xE2\x82"
                           "x"),
            getStringSpace(8, "x"));
}

TEST_F(Fonts, EmptyTextAndEmptySlots) {
  EXPECT_EQ(getStringSpace(8, ""), 0);
  EXPECT_EQ(render("", 0x33, 255, 255, 255), std::vector<uint8_t>(200 * 60 * 4, 0x33));
  // Nothing is loaded in slot 3 by this suite, and -1 and FONT_SLOTS lie just outside the two ends
  // of the table. Each measures 0.
  EXPECT_EQ(getStringSpace(3, "ABC"), 0);
  EXPECT_EQ(getStringSpace(-1, "ABC"), 0);
  EXPECT_EQ(getStringSpace(FONT_SLOTS, "ABC"), 0);
  MemoryFb fb(50, 20, 4);
  // An empty slot, slot 99, a null text and a null buffer must all return without drawing.
  putString(3, 5, 15, "ABC", 255, 255, 255, fb);
  putString(99, 5, 15, "ABC", 255, 255, 255, fb);
  putString(8, 5, 15, nullptr, 255, 255, 255, fb);
  putString(8, 5, 15, "ABC", 255, 255, 255, nullptr);
  for (int i = 0; i < fb->size; i++) ASSERT_EQ(fb->back[i], 0);
}

TEST_F(Fonts, TextOffTheScreenStaysInTheBuffer) {
  MemoryFb fb(40, 20, 4);
  // FreeType's 26.6 coordinates have 64 steps to a pixel: INT32_MAX / 64 is 33554431, the last x
  // that still fits 32 bits when scaled, and INT32_MAX itself does not. The text ends in a cut-off
  // sequence, so the missing glyph takes part too.
  const int places[][2] = {{-30, 5},
                           {35, 19},
                           {0, -5},
                           {-1000000, 1000000},
                           {39, 0},
                           {INT32_MAX / 64, 10},
                           {INT32_MIN / 64, -3},
                           {INT32_MAX, INT32_MAX}};
  for (const auto& p : places) putString(8, p[0], p[1], "Wg°\xE2\x82", 255, 255, 255, fb);
  SUCCEED();
}

// Past a side the pixels land where their byte offsets fall (the next or
// the previous line); above the first line and past the last byte they are
// dropped. The glyph drawn with room to spare, folded onto the small
// buffer by offset, is what the small buffer must hold.
TEST_F(Fonts, EdgesFollowTheByteOffsets) {
  const int W = 40, H = 20, MARGIN_X = 40, MARGIN_Y = 30;
  // 120 by 80 pixels, so that every place below, shifted by the margins, has room on all sides.
  MemoryFb roomy(W + 2 * MARGIN_X, H + 2 * MARGIN_Y, 4);
  const int places[][2] = {{-5, 11}, {35, 10}, {-12, 3}, {30, 2}, {2, 22}, {28, 19}, {-30, 25}, {38, 6}};
  for (const auto& p : places) {
    MemoryFb small(W, H, 4);
    // This buffer is reused for each place and must lose the previous glyphs; the small one is new
    // each time.
    roomy.fillBack(0);
    putString(8, p[0] + MARGIN_X, p[1] + MARGIN_Y, "Wg", 255, 255, 255, roomy);
    putString(8, p[0], p[1], "Wg", 255, 255, 255, small);
    std::vector<uint8_t> expected(static_cast<size_t>(small->size), 0);
    for (int y = 0; y < roomy->height; y++)
      for (int x = 0; x < roomy->width; x++) {
        const uint8_t* px = roomy.backAt(x, y);
        // A line of the small buffer is 160 bytes. Pixel (42, 5) gives 168 + 800 = 968, which is
        // also pixel (2, 6): two past the right side is the third of the next line. Signed
        // arithmetic keeps offsets above the first line negative.
        int64_t offset = static_cast<int64_t>(x - MARGIN_X) * 4 + static_cast<int64_t>(y - MARGIN_Y) * W * 4;
        // Empty pixels are skipped because two places of the roomy buffer can fold onto one
        // offset, and a blank one would wipe out a drawn one.
        if (px[0] == 0 || offset < 0 || offset + 4 > small->size) continue;
        memcpy(&expected[static_cast<size_t>(offset)], px, 4);
      }
    EXPECT_EQ(memcmp(expected.data(), small->back, expected.size()), 0) << p[0] << "," << p[1];
  }
}

TEST(FontLoading, MessagesForGoodMissingAndWrongFiles) {
  TestRoot root;
  logQuietStderr(true);
  EXPECT_EQ(TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8), 0);
  EXPECT_EQ(TTFLoad("/opt/fonts/none.ttf", 20, 9), -1);
  // Long enough for every font driver to look at it and say no; a stream
  // shorter than their headers is a file error instead.
  root.write("opt/fonts/text.ttf", std::string(4096, 'x'));
  EXPECT_EQ(TTFLoad("/opt/fonts/text.ttf", 20, 10), -1);
  logQuietStderr(false);
  // A failed load leaves its slot empty, so text there measures 0, while the good font in slot 8
  // still works.
  EXPECT_GT(getStringSpace(8, "A"), 0);
  EXPECT_EQ(getStringSpace(9, "A"), 0);
  EXPECT_EQ(getStringSpace(10, "A"), 0);
  TTFUnloadAll();

  std::string log = root.read("var/log/syslog.log");
  const std::vector<std::string> order = {"Iinitializing FreeType",
                                          "Loading face: filename=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                          "Face loaded",
                                          "Pixel size sat",
                                          "Loading face: filename=/opt/fonts/none.ttf",
                                          "FreeType: file error",
                                          "Loading face: filename=/opt/fonts/text.ttf",
                                          "FreeType: file format not supported"};
  size_t at = 0;
  for (const std::string& line : order) {
    // Each search starts behind the previous match, so the messages must come in this order,
    // though other text may stand between them.
    size_t p = log.find(line, at);
    ASSERT_NE(p, std::string::npos) << "missing in order: " << line << "\n" << log;
    at = p + line.size();
  }
}
