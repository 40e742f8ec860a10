// The keyboard door: which node is the keyboard, and the event records of
// the board's (16-byte) and a 64-bit kernel's (24-byte) layout.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "TestRoot.h"
#include "platform/Clock.h"
#include "platform/InputEvents.h"

namespace {

std::string record(size_t size, uint16_t type, uint16_t code, int32_t value) {
  std::string r(size, '\x55');  // the time stamp's bytes do not matter
  std::memcpy(&r[size - 8], &type, 2);
  std::memcpy(&r[size - 6], &code, 2);
  std::memcpy(&r[size - 4], &value, 4);
  return r;
}

}  // namespace

TEST(InputEvents, RecordsOfBothLayouts) {
  struct Case {
    size_t size;
    bool ok;
  } cases[] = {{16, true}, {24, true}, {8, false}, {32, false}};
  for (const Case& c : cases) {
    std::string r = record(c.size < 8 ? 8 : c.size, 1, 87, 2);
    KeyEvent ev;
    ASSERT_EQ(decodeInputEvent(reinterpret_cast<const unsigned char*>(r.data()), c.size, &ev), c.ok) << c.size;
    if (!c.ok) continue;
    EXPECT_EQ(ev.type, 1);
    EXPECT_EQ(ev.code, 87);
    EXPECT_EQ(ev.value, 2);
  }
}

TEST(InputEvents, TheFirstKeyboardIsTheOneAndAFifoReadsWholeEvents) {
  TestRoot root;
  // The bench's own keyboard goes; others stand beside it.
  unlink(root.path("dev/input/by-id/bench-event-kbd").c_str());
  std::string path;
  EXPECT_FALSE(findKeyboard(&path));
  root.write("dev/input/by-id/usb-Mouse-event-mouse", "");
  EXPECT_FALSE(findKeyboard(&path));
  ASSERT_EQ(mkfifo(root.path("dev/input/by-id/usb-B-event-kbd").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(root.path("dev/input/by-id/usb-A-event-kbd").c_str(), 0644), 0);
  ASSERT_TRUE(findKeyboard(&path));
  EXPECT_EQ(path, "/dev/input/by-id/usb-A-event-kbd");

  Keyboard kbd;
  ASSERT_EQ(openKeyboard(path, &kbd), 0);
  EXPECT_NE(grabKeyboard(&kbd), 0);  // a FIFO cannot be grabbed: read anyway
  // An event written in two pieces, by a writer that then goes away: one
  // whole event, and no end of file after it.
  std::thread writer([&] {
    int fd = open(root.path(path.substr(1)).c_str(), O_WRONLY);
    std::string a = record(16, 1, 88, 1), b = record(16, 1, 88, 0);
    (void)!write(fd, a.data(), 5);
    sleepMs(20);
    (void)!write(fd, a.data() + 5, 11);
    (void)!write(fd, b.data(), 16);
    close(fd);
  });
  KeyEvent ev;
  ASSERT_EQ(readKeyEvent(&kbd, &ev), 1);
  EXPECT_EQ(ev.code, 88);
  EXPECT_EQ(ev.value, 1);
  ASSERT_EQ(readKeyEvent(&kbd, &ev), 1);
  EXPECT_EQ(ev.value, 0);
  writer.join();
  // Blocked in the next read, shutdown's wake-up gets it back.
  std::thread waker([] {
    sleepMsUninterrupted(50);
    wakeAll();
  });
  EXPECT_EQ(readKeyEvent(&kbd, &ev), 0);
  waker.join();
  wakeReset();
  closeKeyboard(&kbd);
}
