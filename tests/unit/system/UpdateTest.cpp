// The software update: the scripts' verdict, the marker files with their
// remounts, and the service shell.
#include <unistd.h>

#include "StationTest.h"
#include "system/Update.h"

namespace {

// Runs the update code against a temporary root and judges it by what it leaves there: the ordered
// command log, the marker files, the syslog and stderr. The verdict parser is tested first, on
// plain strings without the fixture. The fixture tests then plant script outputs or marker files,
// call one entry point and compare the whole command list, so an extra, absent or reordered
// remount fails. The logs grow from call to call, so a loop over cases has to empty the command
// log before each run.
class Update : public StationTest {
 protected:
  // One entry per executed command, in order of execution, which lets a single vector comparison
  // check both content and sequence.
  std::vector<std::string> commands() const { return root.lines("var/log/commands.log"); }
  void clearCommands() const { root.write("var/log/commands.log", ""); }
  // Both markers are empty files; the tests look at their existence, not at their content.
  void markers() const {
    root.write("opt/good", "");
    root.write("opt/set/good", "");
  }
};

// Order matters: the file system has to be writable before the marker can be deleted, and goes
// back to read-only afterwards.
const std::vector<std::string> ROOT_MARKER = {"mount -o remount defaults,rw /", "mount -o remount defaults,ro /"};
const std::vector<std::string> SET_MARKER = {"mount -o remount defaults,rw /opt/set",
                                             "mount -v -n -o remount -r /opt/set"};

// The root pair comes first, the settings pair second, with no interleaving: four commands in all.
std::vector<std::string> both() {
  std::vector<std::string> v = ROOT_MARKER;
  v.insert(v.end(), SET_MARKER.begin(), SET_MARKER.end());
  return v;
}

}  // namespace

// The table fixes the reading rules: ALLOK stops the reading with 0, a RUMOE line sets the error
// and takes the line before it as message, and with neither the result is -1. Codes that could be
// mistaken for success or do not fit a byte also become -1, as 0 and 300 do, while the error flag
// stays true.
TEST(UpdateVerdict, SuccessErrorOrNothing) {
  struct Case {
    const char* name;
    const char* output;
    int result;
    bool error;
    const char* message;
  } cases[] = {
      {"progress, message, error 7", "Downloading... 40%\nServer not reachable\nRUMOE ERR:7\n", 7, true,
       "Server not reachable\n"},
      {"the code after blanks", "bad package\nRUMOE ERR: 12 (checksum)\n", 12, true, "bad package\n"},
      {"ALLOK ends the reading", "Installing\nALLOK\nold\nRUMOE ERR:5\n", 0, false, ""},
      {"ALLOK with more on its line", "ALLOK done\n", 0, false, ""},
      {"neither line", "Downloading...\nnothing to do\n", -1, false, ""},
      {"no output", "", -1, false, ""},
      {"an error as the first line has no message", "RUMOE ERR:3\n", 3, true, ""},
      {"the last error wins", "first\nRUMOE ERR:2\nsecond\nRUMOE ERR:4\n", 4, true, "second\n"},
      {"a negative code", "oops\nRUMOE ERR:-5\n", -5, true, "oops\n"},
      // An error line never reads as success.
      {"an error without a code", "broken\nRUMOE\n", -1, true, "broken\n"},
      {"an error with code 0", "broken\nRUMOE ERR:0\n", -1, true, "broken\n"},
      {"a code beyond the verdict's byte", "big\nRUMOE ERR:300\n", -1, true, "big\n"},
      {"a CR LF script", "Disk full\r\nRUMOE ERR:9\r\n", 9, true, "Disk full\r\n"},
      {"the last line without its end", "gone\nRUMOE ERR:8", 8, true, "gone\n"},
      {"RUMOE only at the start counts", "x RUMOE ERR:5\n", -1, false, ""},
  };
  for (const Case& c : cases) {
    UpdateVerdict v = readUpdateVerdict(c.output);
    EXPECT_EQ(v.result, c.result) << c.name;
    EXPECT_EQ(v.error, c.error) << c.name;
    EXPECT_EQ(v.message, c.message) << c.name;
  }
  // The message is bounded by the script's line length.
  UpdateVerdict v = readUpdateVerdict(std::string(300, 'm') + "\nRUMOE ERR:1\n");
  // Of the 300 characters 127 are kept, and the newline is not among them.
  EXPECT_EQ(v.message, std::string(127, 'm'));
}

// A success leaves the message "0", and so does a script that prints nothing, although its result
// is -1; only the result tells those two apart.
TEST_F(Update, EachScriptRunsAndItsVerdictLands) {
  struct Case {
    int (*run)(Works*);
    const char* script;
    const char* output;  // nullptr: the stand-in's own (success)
    int result;
    const char* message;
  } cases[] = {
      {ReadSystemGetpack, "getpack.sh", nullptr, 0, "0"},
      {ReadSystemGetpack2, "getpack2.sh", nullptr, 0, "0"},
      {ReadSystemGetpack, "getpack.sh", "step 1\nNo space left\nRUMOE ERR:7\n", 7, "No space left\n"},
      {ReadSystemGetpack2, "getpack2.sh", "Service server down\nRUMOE ERR:21\n", 21, "Service server down\n"},
      {ReadSystemGetpack, "getpack.sh", "", -1, "0"},
  };
  for (const Case& c : cases) {
    clearCommands();
    // Removes output planted by an earlier case, since a null output must fall back to the
    // script's default behaviour.
    unlink(root.path(std::string("var/bench/out/") + c.script).c_str());
    if (c.output) root.write(std::string("var/bench/out/") + c.script, c.output);
    // A leftover text makes the "0" expectations meaningful: the run itself has to replace the
    // message, even when the script says nothing.
    w->sys.updateMessage.set("stale");
    EXPECT_EQ(c.run(w), c.result) << c.script << " " << (c.output ? c.output : "");
    EXPECT_EQ(w->sys.updateMessage.str(), c.message) << c.script;
    // Exactly one command, without arguments; a second script started by the same call would fail
    // here.
    EXPECT_EQ(commands(), std::vector<std::string>{c.script});
  }
}

TEST_F(Update, MarkersGoBetweenTheirRemounts) {
  struct Case {
    const char* name;
    bool rootMarker;
    const char* failing;  // a stand-in that fails, and on which command line
    const char* failText;
    std::vector<std::string> commands;
    bool rootGone, setGone;
    const char* log;
  } cases[] = {
      {"both markers", true, nullptr, nullptr, both(), true, true, nullptr},
      {"no /opt/good: only the settings marker", false, nullptr, nullptr, SET_MARKER, true, true, nullptr},
      {"the root cannot be made writable", true, "mount", "rw /", {"mount -o remount defaults,rw /"}, false, false,
       "can't mount rw /opt/set/ error 1"},
      {"/opt/set cannot be made writable", false, "mount", "rw /opt/set",
       {"mount -o remount defaults,rw /opt/set"}, true, false, "can't mount rw /opt/set/ error 1"},
      {"the read-only remount fails: logged, the marker is gone", true, "mount", "-r /opt/set", both(), true, true,
       "can't mount ro /opt/set/ error 1"},
  };
  for (const Case& c : cases) {
    clearCommands();
    root.write("var/log/syslog.log", "");
    markers();
    if (!c.rootMarker) unlink(root.path("opt/good").c_str());
    if (c.failing) root.write(std::string("var/bench/fail/") + c.failing, std::string("1 ") + c.failText + "\n");
    DeleteLastGoodLink();
    if (c.failing) root.unfailCommand(c.failing);
    EXPECT_EQ(commands(), c.commands) << c.name;
    EXPECT_EQ(!root.exists("opt/good"), c.rootGone || !c.rootMarker) << c.name;
    EXPECT_EQ(!root.exists("opt/set/good"), c.setGone) << c.name;
    if (c.log) {
      EXPECT_NE(sys().find(c.log), std::string::npos) << c.name << "\n" << sys();
    }
  }
  EXPECT_NE(err().find("**** DELETE /OPT/GOOD EXIST !!\n"), std::string::npos);
  EXPECT_NE(err().find("END AGG FW 0..\n"), std::string::npos);
}

TEST_F(Update, ADanglingMarkerLinkIsRemovedToo) {
  // The marker is tested without following links.
  ASSERT_EQ(symlink("/nonexistent/target", root.path("opt/good").c_str()), 0);
  // A check that followed the link would find no target and take the marker for absent, leaving
  // the root pair out of the command list.
  DeleteLastGoodLink();
  EXPECT_EQ(commands(), both());
  struct stat st;
  // lstat looks at the link itself; stat would fail on a dangling link even if it were still
  // there.
  EXPECT_NE(lstat(root.path("opt/good").c_str(), &st), 0);
  // Both file systems must end read-only, whatever happened in between.
  EXPECT_EQ(root.read("var/bench/rootfs.state"), "ro\n");
  EXPECT_EQ(root.configMountState(), "ro");
}

TEST_F(Update, TheServiceShellStartsAfterTheMarkersGo) {
  markers();
  RemoteConnection();
  std::vector<std::string> want = both();
  // The shell comes after the last read-only remount, so it does not start while a file system is
  // still writable.
  want.push_back("sshshell");
  EXPECT_EQ(commands(), want);
  EXPECT_NE(err().find("launching ssh\n"), std::string::npos);
  EXPECT_NE(sys().find("launched ssh"), std::string::npos);
}
