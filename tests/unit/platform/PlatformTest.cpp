/*
 * Tests the layer between the program and the system: paths, files, shell commands, serial line,
 * clock, log, threads and sockets. Most of the tests build a TestRoot, a directory tree that
 * stands for the station; the calls under test take station paths such as /opt/set, while the test
 * looks at the same files through root. The root, the wake-up flag and PATH belong to the whole
 * process, so a test that changes one of them has to put it back. Many checks are tables of cases
 * run through one loop, with the failing case named in the message.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "TestRoot.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Serial.h"
#include "platform/Shell.h"
#include "platform/Socket.h"
#include "platform/Threads.h"

TEST(Paths, SysPathPrefixesAbsolutePathsOnly) {
  // The slash at the end of the root is dropped, so the joined path has one slash and not two. A
  // relative path is passed through unchanged.
  setSysRoot("/tmp/station/");
  EXPECT_EQ(sysPath("/opt/set/setup.txt"), "/tmp/station/opt/set/setup.txt");
  EXPECT_EQ(sysPath("start.png"), "start.png");
  EXPECT_TRUE(onBench());
  // An empty root means the machine itself. It also clears the setting for the tests that follow.
  setSysRoot("");
  EXPECT_EQ(sysPath("/opt/set/setup.txt"), "/opt/set/setup.txt");
  EXPECT_FALSE(onBench());
}

TEST(Files, BoundedLinesDiscardOverlongLinesWholeAndAcceptCrLf) {
  TestRoot root;
  std::string longLine(150, 'x');
  // The limit of 99 counts the text without its line ending: 99 characters with CR LF pass. The
  // last line has no newline and is still returned.
  root.write("opt/set/lines.txt", "first\r\n" + longLine + "\nsecond\n" + std::string(99, 'y') + "\r\nlast");
  FILE* f = openFile("/opt/set/lines.txt", "r");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> got;
  std::string line;
  while (readBoundedLine(f, line, 99)) got.push_back(line);
  fclose(f);
  // The 150-character line is gone whole: no tail read as a further line.
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", std::string(99, 'y'), "last"}));
}

TEST(Files, ReplaceFileAtomicLeavesNoTemporaryAndKeepsOldFileOnFailure) {
  TestRoot root;
  root.write("opt/set/a.txt", "old");
  ASSERT_EQ(replaceFileAtomic("/opt/set/a.txt", "new content\n"), 0);
  EXPECT_EQ(root.read("opt/set/a.txt"), "new content\n");
  std::vector<std::string> names;
  ASSERT_EQ(listDirectory("/opt/set", names), 0);
  // The listing would show a temporary file left beside the new one.
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
  struct stat st {};
  ASSERT_EQ(stat(root.path("opt/set/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A directory that does not exist: nothing is written, an error is returned.
  EXPECT_EQ(replaceFileAtomic("/opt/none/a.txt", "x"), -1);
}

TEST(Files, NothingLargerThanTheReadersBoundIsRead) {
  TestRoot root;
  // The bound itself is allowed: 100 bytes pass at a bound of 100, and 101 do not.
  root.write("opt/set/exact.txt", std::string(100, 'x'));
  root.write("opt/set/over.txt", std::string(101, 'x'));
  // A gigabyte that costs no disk: refused by its size, before a byte is read.
  root.write("opt/set/sparse.txt", "");
  // truncate only sets the length here, so the file is one large hole without data blocks.
  ASSERT_EQ(truncate(root.path("opt/set/sparse.txt").c_str(), 1ll << 30), 0);
  // A file that says it holds nothing and holds more (as sysfs and /proc do).
  ASSERT_EQ(symlink("/proc/self/status", root.path("opt/set/says-less.txt").c_str()), 0);
  struct Case {
    const char* path;
    // The two differ for says-less.txt: its size of 0 lets the stream open, and only reading finds
    // more than 100 bytes.
    OpenResult stream, whole;  // openForReading's (by the size), readWholeFile's (also by what it reads)
    const char* why;
  } cases[] = {
      {"/opt/set/exact.txt", OpenResult::Opened, OpenResult::Opened, nullptr},
      {"/opt/set/over.txt", OpenResult::TooLarge, OpenResult::TooLarge, "too large (101 bytes)"},
      {"/opt/set/sparse.txt", OpenResult::TooLarge, OpenResult::TooLarge, "too large (1073741824 bytes)"},
      {"/opt/set/says-less.txt", OpenResult::Opened, OpenResult::TooLarge, "too large (0 bytes)"},
  };
  for (const Case& c : cases) {
    // Set to a value that no case here expects, so that a call that forgets to report its result
    // is noticed.
    OpenResult how = OpenResult::Failed;
    FILE* f = openForReading(c.path, &how, 100);
    EXPECT_EQ(how, c.stream) << c.path;
    EXPECT_EQ(f != nullptr, c.stream == OpenResult::Opened) << c.path;
    if (f) fclose(f);
    // Text from before the call has to be gone after a refusal, or a caller that ignores the
    // result would work on old contents.
    std::string text = "stale";
    how = OpenResult::Failed;
    EXPECT_EQ(readWholeFile(c.path, text, 100, &how), c.whole == OpenResult::Opened ? 0 : -1) << c.path;
    EXPECT_EQ(how, c.whole) << c.path;
    if (c.whole == OpenResult::Opened) {
      EXPECT_EQ(text, std::string(100, 'x'));
    } else {
      EXPECT_EQ(text, "") << c.path << ": nothing of it is handed on";
      // Asked only for refused files, since why is null for those that open. The size in the text
      // is the one the file claims, hence "0 bytes" for the file that holds more.
      EXPECT_EQ(unreadableText(c.path, how), c.why) << c.path;
    }
  }
  // What a reader takes by default: a small settings file.
  root.write("opt/set/setup.txt", std::string(SETTINGS_FILE_MAX + 1, '\n'));
  OpenResult how;
  EXPECT_EQ(openForReading("/opt/set/setup.txt", &how), nullptr);
  EXPECT_EQ(how, OpenResult::TooLarge);
  // Appending is not reading: a large file still takes its line.
  FILE* f = openForAppending("/opt/set/sparse.txt", &how);
  ASSERT_NE(f, nullptr);
  fclose(f);
}

TEST(Files, ModesAreOnlyEverSetOnARegularFileNeverThroughALink) {
  TestRoot root;
  root.write("opt/set/key.txt", "secret");
  // Set here so that the expected 0644 does not depend on how the root wrote the file.
  ASSERT_EQ(chmod(root.path("opt/set/key.txt").c_str(), 0644), 0);
  ASSERT_EQ(symlink("key.txt", root.path("opt/set/link.txt").c_str()), 0);
  int mode = 0;
  ASSERT_EQ(regularFileMode("/opt/set/key.txt", &mode), 0);
  EXPECT_EQ(mode, 0644);
  // Refused although the link leads to a regular file: it is the name itself that has to be one.
  EXPECT_EQ(regularFileMode("/opt/set/link.txt", &mode), -1);
  EXPECT_EQ(setFileMode("/opt/set/link.txt", 0600), -1);
  ASSERT_EQ(regularFileMode("/opt/set/key.txt", &mode), 0);
  EXPECT_EQ(mode, 0644) << "nothing changed through the link";
  EXPECT_EQ(setFileMode("/opt/set/key.txt", 0600), 0);
  ASSERT_EQ(regularFileMode("/opt/set/key.txt", &mode), 0);
  EXPECT_EQ(mode, 0600);
  EXPECT_EQ(setFileMode("/opt/set/missing.txt", 0600), -1);
}

namespace {

// A command of the test's own in a directory (the root's bin/ or a trap
// folder elsewhere on PATH). Its body runs with the host's tools.
void writeCommand(const std::string& dir, const std::string& name, const std::string& body) {
  std::string file = dir + "/" + name;
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr) << file;
  // The script sets its own PATH because it would inherit the caller's, which may lead to the
  // root's commands or to a trap.
  fprintf(f, "#!/bin/sh\nPATH=/usr/bin:/bin\n%s\n", body.c_str());
  fclose(f);
  chmod(file.c_str(), 0755);
}

}  // namespace

TEST(Files, OnlyARegularFileIsEverOpenedAndARefusalSaysWhatWasThere) {
  TestRoot root;
  root.write("opt/set/plain.txt", "text\n");
  ASSERT_EQ(mkfifo(root.path("opt/set/fifo.txt").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(root.path("opt/set/dir.txt").c_str(), 0755), 0);
  ASSERT_EQ(symlink("fifo.txt", root.path("opt/set/to-fifo.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.txt", root.path("opt/set/dangling.txt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", root.path("opt/set/device.txt").c_str()), 0);
  // A FIFO with a writer holding it open would hand its bytes to a plain open.
  ASSERT_EQ(mkfifo(root.path("opt/set/fed.txt").c_str(), 0644), 0);
  // Opened for both reading and writing, a FIFO on Linux has its two ends at once, so this does
  // not wait for a partner and the bytes stay in it while the cases run.
  int feeder = open(root.path("opt/set/fed.txt").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(feeder, 0);
  ASSERT_EQ(write(feeder, "abc\n", 4), 4);
  struct Case {
    const char* path;
    OpenResult want;
    const char* why;  // unreadableText
  } cases[] = {
      {"/opt/set/plain.txt", OpenResult::Opened, nullptr},
      {"/opt/set/missing.txt", OpenResult::Missing, "no such file"},
      {"/opt/set/dangling.txt", OpenResult::Missing, "no such file"},
      {"/opt/set/fifo.txt", OpenResult::NotAFile, "not a file but a FIFO"},
      {"/opt/set/fed.txt", OpenResult::NotAFile, "not a file but a FIFO"},
      {"/opt/set/to-fifo.txt", OpenResult::NotAFile, "not a file but a FIFO"},
      {"/opt/set/dir.txt", OpenResult::NotAFile, "not a file but a directory"},
      {"/opt/set/device.txt", OpenResult::NotAFile, "not a file but a character device"},
  };
  for (const Case& c : cases) {
    // Each of them would wait for ever on a FIFO without a writer if it opened it.
    OpenResult how = OpenResult::Failed;
    FILE* f = openForReading(c.path, &how);
    EXPECT_EQ(how, c.want) << c.path;
    EXPECT_EQ(f != nullptr, c.want == OpenResult::Opened) << c.path;
    if (f) {
      char buf[16] = {};
      // The 5 bytes are "text" and its newline, read from a stream that needs no special handling
      // by its user.
      EXPECT_EQ(fread(buf, 1, sizeof buf, f), 5u) << "a plain blocking stream";
      fclose(f);
    } else {
      EXPECT_EQ(unreadableText(c.path, how), c.why) << c.path;
    }
    std::string text = "stale";
    how = OpenResult::Failed;
    EXPECT_EQ(readWholeFile(c.path, text, 1024, &how), c.want == OpenResult::Opened ? 0 : -1) << c.path;
    EXPECT_EQ(how, c.want) << c.path;
    EXPECT_EQ(text, c.want == OpenResult::Opened ? "text\n" : "") << c.path;
    // Appending creates a missing file but never writes into anything else.
    if (c.want == OpenResult::Missing) continue;
    how = OpenResult::Failed;
    f = openForAppending(c.path, &how);
    EXPECT_EQ(how, c.want) << c.path;
    if (f) fclose(f);
  }
  char left[8] = {};
  // The 4 bytes written before the loop are all still there, so neither the two reading calls nor
  // the append took any.
  EXPECT_EQ(read(feeder, left, sizeof left), 4) << "nothing was taken from the fed FIFO";
  close(feeder);
  OpenResult how;
  FILE* f = openForAppending("/opt/set/new.txt", &how);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(how, OpenResult::Opened);
  fputs("one\n", f);
  fclose(f);
  EXPECT_EQ(root.read("opt/set/new.txt"), "one\n");
  // A failure keeps its errno text.
  ASSERT_EQ(symlink("loop.txt", root.path("opt/set/loop.txt").c_str()), 0);
  EXPECT_EQ(openForReading("/opt/set/loop.txt", &how), nullptr);
  EXPECT_EQ(how, OpenResult::Failed);
  EXPECT_EQ(unreadableText("/opt/set/loop.txt", how), "Too many levels of symbolic links");
}

TEST(Shell, StatusesAreThoseOfSystem) {
  TestRoot root;
  std::string bin = root.path("bin");
  writeCommand(bin, "ok", "exit 0");
  writeCommand(bin, "fails", "exit \"$1\"");
  writeCommand(bin, "lines", "printf \"$1\"");
  writeCommand(bin, "zeros", "head -c 100000 /dev/zero");
  struct Case {
    const char* cmd;
    // The exit code sits in the second byte of a wait status: 1 gives 256, 2 gives 512 and 3 gives
    // 768. In a chain, the last command that ran decides.
    int status;
  } cases[] = {{"ok", 0}, {"fails 1", 256}, {"fails 3", 768}, {"ok && fails 2", 512}, {"fails 4 || ok", 0}};
  for (const Case& c : cases) EXPECT_EQ(runShell(c.cmd), c.status) << c.cmd;

  std::string out;
  // The doubled backslashes reach the script as they stand, and its printf turns them into line
  // endings. readCommandOutput keeps these; readCommandLines removes them, CR included.
  EXPECT_EQ(readCommandOutput("lines 'a\\nb\\r\\n'", out), 0);
  EXPECT_EQ(out, "a\nb\r\n");
  std::vector<std::string> lines;
  EXPECT_EQ(readCommandLines("lines 'a\\nb\\r\\nc'", lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
  // Only 1000 of the 100000 bytes are kept, yet the status is 0. A Linux pipe holds 65536 bytes by
  // default, so the rest has to be read and dropped for the command to finish normally.
  EXPECT_EQ(readCommandOutput("zeros", out, 1000), 0);
  EXPECT_EQ(out.size(), 1000u);
}

TEST(Shell, WithARootOnlyTheRootsCommandsRun) {
  TestRoot root;
  // A trap folder first on the process's PATH, as a host without the
  // bench's PATH would have its own mount and reboot.
  std::string trap = root.path("trap");
  mkdir(trap.c_str(), 0755);
  std::string marker = root.path("trap/ran");
  // Each trap adds its name to the marker file when it runs. The file must not exist at the end of
  // the test.
  for (const char* name : {"mount", "reboot", "host-only", "true"})
    writeCommand(trap, name, std::string("echo ") + name + " >>" + marker);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The trap comes before the old PATH, so a lookup that used the process's PATH as it stands
  // would find it first.
  setenv("PATH", (trap + ":" + oldPath).c_str(), 1);

  EXPECT_EQ(runShell("mount -o remount defaults,rw /opt/set"), 0);
  EXPECT_EQ(root.configMountState(), "rw") << "the root's mount ran";
  EXPECT_EQ(runShell(sysPath("/sbin/reboot")), 0) << "an absolute path inside the root runs";

  struct Refused {
    std::string cmd;
    // What commandAllowed has to name as the reason; left empty where the reason is not checked.
    std::string word;
  } refused[] = {
      {"host-only", "host-only"},
      {"mount -o remount defaults,ro /opt/set && host-only -a", "host-only"},
      {"true", "true"},
      {"X=1 host-only", "host-only"},
      {"/usr/bin/touch " + marker, "/usr/bin/touch"},
      {sysPath("/bin") + "/../../" + trap + "/reboot", ""},
      {"mount $(reboot)", "a command substitution"},
      {"mount `reboot`", "a command substitution"},
      {"mount 'unclosed", "an unclosed quote"},
  };
  // The whole line is judged before the shell sees it, so one refused command after && refuses all
  // of it. A leading assignment such as X=1 is passed over to find the command, a shell builtin
  // such as true counts as a command, and a path that starts in the root but climbs out with ".."
  // is refused.
  for (const Refused& r : refused) {
    std::string why;
    EXPECT_FALSE(commandAllowed(r.cmd.c_str(), &why)) << r.cmd;
    if (!r.word.empty()) {
      EXPECT_EQ(why, r.word) << r.cmd;
    }
    // -1 cannot be mistaken for the status of a command that ran: even exit code 1 gives 256.
    EXPECT_EQ(runShell(r.cmd), -1) << r.cmd;
    std::string out = "untouched";
    EXPECT_EQ(readCommandOutput(r.cmd.c_str(), out), -1) << r.cmd;
    EXPECT_EQ(out, "") << r.cmd;
  }
  // What the controller's own lines look like passes.
  for (std::string ok : {std::string("mount -v -n -o remount -r /opt/set"),
                         std::string("sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a"),
                         std::string("my_temp 2>/dev/null"),
                         sysPath("/bin/echo") + " -e -n '\\033[?25l' >" + sysPath("/dev/tty0")}) {
    std::string why;
    EXPECT_TRUE(commandAllowed(ok.c_str(), &why)) << ok << ": " << why;
  }
  // Put back before the closing checks, so that later tests do not find the trap, whose folder
  // goes away with the root.
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(root.exists("trap/ran")) << root.read("trap/ran");
  EXPECT_NE(root.read("var/log/syslog.log").find("command refused, the station root does not provide host-only: host-only"),
            std::string::npos);
}

TEST(Shell, WithoutARootTheHostsPathIsUsed) {
  setSysRoot("");
  // Without a root nothing is looked up, so even a command substitution passes. The null shows
  // that a caller need not ask for the reason.
  EXPECT_TRUE(commandAllowed("true && /bin/true $(echo x)", nullptr));
  EXPECT_EQ(runShell("true"), 0);
  EXPECT_EQ(runShell("exit 3"), 768);
}

TEST(Shell, StandInsComeFirstOnPathAndLogTheirCommandLine) {
  TestRoot root;
  EXPECT_EQ(runShell("mount -o remount defaults,rw /opt/set"), 0);
  EXPECT_EQ(root.configMountState(), "rw");
  root.failCommand("mount", 32);
  EXPECT_EQ(runShell("mount -v -n -o remount -r /opt/set"), 32 << 8);
  auto log = root.lines("var/log/commands.log");
  ASSERT_GE(log.size(), 2u);
  // The latest entry is the mount that failed, the one before it the first command, logged with
  // its arguments.
  EXPECT_EQ(log[log.size() - 2], "mount -o remount defaults,rw /opt/set");
}

TEST(Serial, AppliesRawSettingsAndCountsPendingBytes) {
  int master = -1, slave = -1;
  // A pseudo-terminal takes the place of the port: the test plays the device on the master, and
  // the code under test has the slave.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  SerialSettings s;
  s.iflag = IGNPAR;
  s.cflag = B115200 | CS8 | CREAD | HUPCL | CLOCAL;
  s.vmin = 1;
  s.vtime = 5;
  // Raw settings are needed for what follows: in line mode the terminal would hold "4dST;" back
  // until a newline came, and nothing would be pending.
  ASSERT_EQ(serialApply(slave, s), 0);
  struct termios t {};
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cc[VTIME], 5);

  EXPECT_EQ(serialPending(slave), 0);
  ASSERT_EQ(write(master, "4dST;", 5), 5);
  // The bytes may take a moment to cross the pseudo-terminal, so this looks up to 100 times, 1 ms
  // apart, before the real check.
  for (int i = 0; i < 100 && serialPending(slave) < 5; i++) usleep(1000);
  EXPECT_EQ(serialPending(slave), 5);
  EXPECT_EQ(serialWriteAll(slave, "6cFM;", 5), 5);
  // Zeroed and larger than the 5 bytes read, so the text is terminated for the string comparison.
  char buf[8] = {};
  ASSERT_EQ(read(master, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "6cFM;");
  close(master);
  close(slave);
  // An error is -1 and not 0, so a dead port can be told from a quiet one.
  EXPECT_EQ(serialPending(-1), -1);
}

TEST(Clock, WakeAllEndsSleepsAndReadsAtOnce) {
  // The wake-up flag belongs to the process; left set by an earlier test, it would end the waits
  // below at once.
  wakeReset();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(waitReadable(fds[0], 10), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(waitReadable(fds[0], 1000), 1);
  char c;
  // Empties the pipe again, so that the reader thread really has to wait.
  ASSERT_EQ(read(fds[0], &c, 1), 1);

  // 99 is none of waitReadable's results here, which are 0 for a time-out, 1 for data and -1 for a
  // wake-up.
  std::atomic<int> readResult{99};
  std::atomic<bool> slept{false};
  std::thread reader([&] { readResult = waitReadable(fds[0], -1); });
  std::thread sleeper([&] {
    sleepMs(60000);
    slept = true;
  });
  // Gives both threads time to reach their waits, so that wakeAll() ends waits under way and not
  // only ones about to start.
  sleepMsUninterrupted(50);
  wakeAll();
  reader.join();
  sleeper.join();
  EXPECT_EQ(readResult.load(), -1);
  EXPECT_TRUE(slept.load());
  // The wake-up stays on until wakeReset(), so a thread that comes late to its sleep does not miss
  // it. Without the reset, every later wait in the process would end at once.
  EXPECT_TRUE(wakeRequested());
  wakeReset();
  EXPECT_FALSE(wakeRequested());
  close(fds[0]);
  close(fds[1]);
}

TEST(Log, BenchCopiesOfBothChannels) {
  TestRoot root;
  // Only standard error is silenced; the copies under the root are still written.
  logQuietStderr(true);
  trace("Init CRT ... ");
  trace("ModeWorkIdx %i \n", -1);
  logInfo("VELMAR version %s", "01.026");
  logError("can't mount rw /opt/set/ error %d", 256);
  logQuietStderr(false);
  // The trace copy holds exactly the bytes written to standard error.
  EXPECT_EQ(root.read("var/log/hfamp.stderr"), "Init CRT ... ModeWorkIdx -1 \n");
  auto sys = root.lines("var/log/syslog.log");
  // Two entries for four calls: trace() does not go to the system log, and each logged message
  // gets a line of its own without asking for a newline.
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_NE(sys[0].find(" info VELMAR version 01.026"), std::string::npos) << sys[0];
  EXPECT_NE(sys[1].find(" error can't mount rw /opt/set/ error 256"), std::string::npos) << sys[1];
}

TEST(Log, FileTextIsEscapedSoThatEveryByteCanBeToldAndNoneReachesTheLogRaw) {
  struct Case {
    std::string text;
    // Counts characters of the text, not of the escaped result. The dots appear only when
    // something was cut: "abcde" at 5 stays whole.
    size_t max;
    const char* want;
  } cases[] = {
      {"vendor 04b4", 120, "vendor 04b4"},
      {std::string("\x7f" "ELF\x02\x01\x00\x1b[2J", 11), 120, "\\x7fELF\\x02\\x01\\x00\\x1b[2J"},
      {"a\tb\rc\nd", 120, "a\\tb\\rc\\nd"},
      // A backslash is doubled, so "\\x41" in a file is not taken for an escaped "A".
      {"C:\\x41", 120, "C:\\\\x41"},
      // Bytes of another character set, or half of one, are shown, not passed on.
      {"Stazione \xc3\xa8", 120, "Stazione \\xc3\\xa8"},
      {"abcdefgh", 5, "abcde..."},
      {"abcde", 5, "abcde"},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(logEscape(c.text, c.max), c.want) << c.want;
  // Every byte value once, with a limit that cuts nothing. The output is longer than 256, as the
  // escapes take several characters.
  std::string all(256, 0);
  for (int i = 0; i < 256; i++) all[static_cast<size_t>(i)] = static_cast<char>(i);
  std::string out = logEscape(all, all.size());
  for (char ch : out) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << static_cast<int>(ch);
}

namespace {
std::atomic<int> g_ran{0};
// Leaves its argument alone, so the tests can pass null for the record.
void countRun(Works*) { g_ran++; }
}  // namespace

TEST(Threads, ARestartJoinsTheEarlierThreadOfTheHandle) {
  g_ran = 0;
  std::thread handle;
  ASSERT_EQ(startThread(handle, countRun, nullptr, "first"), 0);
  // Assigning to a std::thread that has not been joined ends the program, so the first thread has
  // to be joined inside this call. Its name is longer than the 15 characters Linux allows for a
  // thread, and that must not fail the start.
  ASSERT_EQ(startThread(handle, countRun, nullptr, "second-with-a-long-name"), 0);
  handle.join();
  EXPECT_EQ(g_ran.load(), 2);
  std::thread::id id;
  ASSERT_EQ(startDetached(countRun, nullptr, "detached", &id), 0);
  EXPECT_NE(id, std::thread::id());
  // A detached thread cannot be joined, so its run is awaited by looking at the counter for about
  // a second at most.
  for (int i = 0; i < 1000 && g_ran.load() < 3; i++) usleep(1000);
  EXPECT_EQ(g_ran.load(), 3);
}

namespace {

// The address tcpListen bound, dotted; "" when it failed.
std::string boundAddress() {
  ListenStep failed;
  int fd = tcpListen(0, 1, failed);
  if (fd < 0) return "";
  sockaddr_in a{};
  socklen_t len = sizeof a;
  char text[INET_ADDRSTRLEN] = {};
  // Asks the kernel what the socket is bound to, so the result does not rest on what the file in
  // the root says.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  tcpClose(fd);
  return text;
}

}  // namespace

TEST(Socket, OnlyABenchRootNamesTheOneAddressTheServerBinds) {
  struct Case {
    const char* file;  // the root's var/bench/remote_listen, null for none
    const char* bound;
  };
  const Case cases[] = {
      {"127.0.0.1\n", "127.0.0.1"},
      {"0.0.0.0\n", "0.0.0.0"},
      {nullptr, "0.0.0.0"},           // a root the bench did not lay out
      {"localhost\n", "0.0.0.0"},     // not an address: the board's way
      {"", "0.0.0.0"},
  };
  for (const Case& c : cases) {
    // A new root for each case, so the file of one case cannot answer for the case that has none.
    TestRoot root;
    if (c.file) root.write("var/bench/remote_listen", c.file);
    EXPECT_EQ(boundAddress(), c.bound) << (c.file ? c.file : "(no file)");
  }
  // The board has no root: whatever /var/bench holds on this machine, every address.
  setSysRoot("");
  EXPECT_EQ(boundAddress(), "0.0.0.0");
}
