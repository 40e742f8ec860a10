// The panel view: only the rectangles that changed go, a still screen
// sends nothing, and a rectangle that could not go stays pending.
#include <gtest/gtest.h>

#include "display/Fb.h"
#include "display/Graph.h"
#include "remote/PanelView.h"

namespace {

struct Rect {
  int x, y, w, h;
};

Rect rectOf(const std::vector<uint8_t>& p) {
  auto u16 = [&](size_t i) { return (p[i] << 8) | p[i + 1]; };
  return {u16(0), u16(2), u16(4), u16(6)};
}

class PanelViewTest : public ::testing::Test {
 protected:
  void SetUp() override { fb = fbInitMemory(800, 480, 4); }
  void TearDown() override { fbClose(fb); }
  // One frame: drawn, shown.
  void frame(int x0, int y0, int x1, int y1, uint8_t r) {
    fbSetBack(fb);
    DrawFilledRect(x0, y0, x1, y1, r, 0, 0, fb);
    fbRealize(fb);
  }
  std::vector<Rect> sendAll(PanelView& v, size_t pixels = 16384) {
    std::vector<Rect> out;
    std::vector<uint8_t> payload;
    while (v.next(payload, pixels)) {
      EXPECT_EQ(payload[8], 0x89);  // a PNG
      EXPECT_EQ(payload[9], 'P');
      out.push_back(rectOf(payload));
      v.sent(true);
    }
    return out;
  }
  FbContext* fb = nullptr;
};

TEST_F(PanelViewTest, TheWholeScreenFirstThenOnlyWhatChanged) {
  PanelView v;
  // Each frame is the background (black here) and what it draws.
  frame(100, 100, 200, 200, 10);
  v.collect(fb);
  size_t pixels = 0;
  for (const Rect& r : sendAll(v)) pixels += static_cast<size_t>(r.w * r.h);
  EXPECT_EQ(pixels, 800u * 480u);
  // The same picture drawn again: nothing to send.
  frame(100, 100, 200, 200, 10);
  v.collect(fb);
  EXPECT_FALSE(v.pending());
  // A small change inside it: the tiles under it, nothing more.
  fbSetBack(fb);
  DrawFilledRect(100, 100, 200, 200, 10, 0, 0, fb);
  DrawFilledRect(100, 100, 120, 110, 200, 0, 0, fb);
  fbRealize(fb);
  v.collect(fb);
  std::vector<Rect> rects = sendAll(v);
  ASSERT_FALSE(rects.empty());
  for (const Rect& r : rects) {
    EXPECT_GE(r.x, 96);
    EXPECT_LE(r.x + r.w, 128);
    EXPECT_GE(r.y, 96);
    EXPECT_LE(r.y + r.h, 112);
  }
}

TEST_F(PanelViewTest, ARectangleNotSentStaysPendingAndRestartSendsAllAgain) {
  PanelView v;
  frame(0, 0, 800, 480, 10);
  v.collect(fb);
  sendAll(v);
  fbSetBack(fb);
  DrawFilledRect(0, 0, 800, 480, 10, 0, 0, fb);
  DrawFilledRect(300, 300, 310, 310, 99, 0, 0, fb);
  fbRealize(fb);
  v.collect(fb);
  std::vector<uint8_t> payload;
  ASSERT_TRUE(v.next(payload, 16384));
  v.sent(false);
  EXPECT_TRUE(v.pending());
  // The next pass sends it.
  EXPECT_EQ(sendAll(v).size(), 1u);
  v.restart();
  v.collect(fb);
  size_t pixels = 0;
  for (const Rect& r : sendAll(v, 1024)) {
    EXPECT_LE(static_cast<size_t>(r.w * r.h), 1024u);
    pixels += static_cast<size_t>(r.w * r.h);
  }
  EXPECT_EQ(pixels, 800u * 480u);
}

}  // namespace
