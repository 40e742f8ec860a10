// The network settings: the interfaces file read into the four addresses,
// saved back whole and atomically with the interface restart, and the
// status command's connection text and update state.
#include <atomic>
#include <cstring>
#include <filesystem>

#include "StationTest.h"
#include "system/Network.h"

namespace {

// Runs the network settings at two levels. The tables call the text functions directly, with
// strings in and values out, and need no station; the fixture tests run the reading, saving and
// status calls on files under the test root, where the commands run are logged. The address
// globals link the two halves: ReadLanParam fills them and SaveLanParam writes them out, so a test
// must load them from a file or with setOctets before it saves.
const char TYPICAL[] =
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "address 192.168.1.120\n"
    "netmask 255.255.255.0\n"
    "gateway 192.168.1.1\n"
    "nameserver 8.8.8.8\n";

// Four opening lines and 56 numbered fillers (4 to 59) come before the gateway. With the gateway
// last, a reader or writer that stops early loses it and the test fails.
std::string sixtyLines() {
  std::string text = "auto eth0\niface eth0 inet static\naddress 10.0.0.2\nnetmask 255.0.0.0\n";
  for (int i = 4; i < 60; i++) text += "# line " + std::to_string(i) + " of a long file\n";
  return text + "gateway 10.0.0.1\n";
}

LanOctets octets(std::initializer_list<int> ip, bool gatewayNone = false, bool dnsNone = false) {
  LanOctets o{};
  int i = 0;
  for (int b : ip) o.ip[i++] = static_cast<uint8_t>(b);
  const uint8_t mask[4] = {255, 255, 0, 0}, gw[4] = {172, 16, 0, 1}, dns[4] = {1, 1, 1, 1};
  std::memcpy(o.netmask, mask, 4);
  std::memcpy(o.gateway, gw, 4);
  std::memcpy(o.dns, dns, 4);
  o.gatewayNone = gatewayNone;
  o.dnsNone = dnsNone;
  return o;
}

// A station whose starter for the LAN reading only counts its calls, so a save can be checked for
// starting a reading without one being run.
class Network : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    // The counter is static so that the lambda can reach it without a capture. It therefore
    // outlives each test object and has to be set back here.
    lanStarts = 0;
    w->starters.StartThreadLANinfo = [](Works*) { lanStarts++; };
  }
  std::vector<std::string> commands() const { return root.lines("var/log/commands.log"); }
  // Loads the globals that SaveLanParam writes out, without reading a file first. They are not
  // part of the fixture and keep their values after the test.
  void setOctets(const LanOctets& o) {
    std::memcpy(IP_v, o.ip, 4);
    std::memcpy(NetMask_v, o.netmask, 4);
    std::memcpy(Gateway_v, o.gateway, 4);
    std::memcpy(DNS_v, o.dns, 4);
    Gateway_none = o.gatewayNone;
    DNS_none = o.dnsNone;
  }
  static std::atomic<int> lanStarts;
};
std::atomic<int> Network::lanStarts{0};

}  // namespace

TEST(InterfacesReader, TakesTheLastValueOfEachKeyWhereverTheLineStarts) {
  struct Case {
    const char* name;
    std::string file;
    LanAddresses want;
  } cases[] = {
      {"typical", TYPICAL, {"192.168.1.120", "255.255.255.0", "192.168.1.1", "8.8.8.8"}},
      {"no gateway, no name server", "iface eth0 inet static\naddress 10.1.1.5\nnetmask 255.0.0.0\n",
       {"10.1.1.5", "255.0.0.0", "", ""}},
      {"indented with spaces and tabs", "iface eth0 inet static\n    address 10.0.0.9\n\tnetmask\t255.255.0.0\n",
       {"10.0.0.9", "255.255.0.0", "", ""}},
      {"repeated keys: the last wins", "address 1.1.1.1\naddress 2.2.2.2\ngateway 3.3.3.3\ngateway 4.4.4.4\n",
       {"2.2.2.2", "", "4.4.4.4", ""}},
      {"CR LF and trailing blanks", "address 10.2.3.4\r\nnetmask 255.255.255.0  \r\ngateway 10.2.3.1\r\n",
       {"10.2.3.4", "255.255.255.0", "10.2.3.1", ""}},
      {"last line without its end", "address 10.9.9.9", {"10.9.9.9", "", "", ""}},
      {"a key must be a whole word", "addresses 9.9.9.9\n#address 8.8.8.8\n", {"", "", "", ""}},
      {"a key without a value says nothing", "address 1.2.3.4\naddress\ngateway \n", {"1.2.3.4", "", "", ""}},
      {"a value is bounded", "address 1234567890123456789012345678901234567890\n",
       {"1234567890123456789012345678901", "", "", ""}},
      {"sixty lines", sixtyLines(), {"10.0.0.2", "255.0.0.0", "10.0.0.1", ""}},
  };
  for (const Case& c : cases) {
    LanAddresses got = parseInterfaces(c.file);
    // In the bounded row 40 digits go in and the first 31 come out.
    EXPECT_EQ(got.ip, c.want.ip) << c.name;
    EXPECT_EQ(got.netmask, c.want.netmask) << c.name;
    EXPECT_EQ(got.gateway, c.want.gateway) << c.name;
    EXPECT_EQ(got.dns, c.want.dns) << c.name;
  }
}

// The writer is stricter than the reader about where a key may stand: an indented address line is
// read, but it is not replaced. Keys that are absent are not added, and a last line without a line
// end gains one.
TEST(InterfacesWriter, ReplacesOnlyFirstColumnKeysAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string file;
    LanOctets set;
    std::string want;
  } cases[] = {
      {"typical", TYPICAL, octets({10, 0, 0, 7}),
       "auto lo\niface lo inet loopback\n\nauto eth0\niface eth0 inet static\n"
       "address 10.0.0.7\nnetmask 255.255.0.0\ngateway 172.16.0.1\nnameserver 1.1.1.1\n"},
      {"no gateway line: none is added", "address 1.2.3.4\nnetmask 255.0.0.0\n", octets({5, 6, 7, 8}),
       "address 5.6.7.8\nnetmask 255.255.0.0\n"},
      {"none: the key alone", "gateway 1.1.1.1\nnameserver 2.2.2.2\n", octets({1, 2, 3, 4}, true, true),
       "gateway \nnameserver \n"},
      {"an indented line stays as it is", "iface eth0 inet static\n    address 1.2.3.4\n", octets({9, 9, 9, 9}),
       "iface eth0 inet static\n    address 1.2.3.4\n"},
      {"CR LF lines keep their end", "address 1.2.3.4\r\n# note\r\nnetmask 255.0.0.0\r\n", octets({4, 3, 2, 1}),
       "address 4.3.2.1\r\n# note\r\nnetmask 255.255.0.0\r\n"},
      {"repeated keys are all replaced", "address 1.1.1.1\naddress 2.2.2.2\n", octets({3, 3, 3, 3}),
       "address 3.3.3.3\naddress 3.3.3.3\n"},
      {"a last line without its end", "# top\naddress 1.1.1.1", octets({8, 8, 8, 8}), "# top\naddress 8.8.8.8\n"},
      {"other keys starting alike stay", "addresses x\nnetmasks y\n", octets({1, 1, 1, 1}),
       "addresses x\nnetmasks y\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewriteInterfaces(c.file, c.set), c.want) << c.name;

  // A long file keeps every line, in order.
  std::string longFile = sixtyLines();
  std::string out = rewriteInterfaces(longFile, octets({10, 0, 0, 3}));
  std::string want = longFile;
  want.replace(want.find("address 10.0.0.2"), 16, "address 10.0.0.3");
  want.replace(want.find("netmask 255.0.0.0"), 17, "netmask 255.255.0.0");
  want.replace(want.find("gateway 10.0.0.1"), 16, "gateway 172.16.0.1");
  EXPECT_EQ(out, want);
}

TEST_F(Network, ReadLanParamFillsTheGlobalsAndMarksMissingAddresses) {
  root.write("etc/network/interfaces", TYPICAL);
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_STREQ(IP, "192.168.1.120");
  EXPECT_STREQ(NetMask, "255.255.255.0");
  EXPECT_STREQ(Gateway, "192.168.1.1");
  EXPECT_STREQ(DNS, "8.8.8.8");
  const uint8_t ip[4] = {192, 168, 1, 120}, mask[4] = {255, 255, 255, 0}, gw[4] = {192, 168, 1, 1},
                dns[4] = {8, 8, 8, 8};
  EXPECT_EQ(std::memcmp(IP_v, ip, 4), 0);
  EXPECT_EQ(std::memcmp(NetMask_v, mask, 4), 0);
  EXPECT_EQ(std::memcmp(Gateway_v, gw, 4), 0);
  EXPECT_EQ(std::memcmp(DNS_v, dns, 4), 0);
  EXPECT_EQ(Gateway_none, 0);
  EXPECT_EQ(DNS_none, 0);

  root.write("etc/network/interfaces", "address 10.0.0.2\nnetmask 255.0.0.0\n");
  ASSERT_EQ(ReadLanParam(), 0);
  EXPECT_STREQ(Gateway, "");
  EXPECT_STREQ(DNS, "");
  EXPECT_EQ(Gateway_none, 1);
  EXPECT_EQ(DNS_none, 1);
  EXPECT_NE(err().find("ReadLanParam DNS_none=1 Gateway_none=1\n"), std::string::npos);

  // CODE: 2 in the log is ENOENT, the errno for a missing file.
  unlink(root.path("etc/network/interfaces").c_str());
  EXPECT_EQ(ReadLanParam(), -1);
  EXPECT_NE(err().find("Error opening network connection configuration file. CODE: 2\n"), std::string::npos);
}

TEST_F(Network, SaveReplacesTheFileWholeThenRestartsTheInterfaces) {
  std::string longFile = sixtyLines();
  root.write("etc/network/interfaces", longFile);
  ASSERT_EQ(ReadLanParam(), 0);
  // Only the numeric form is changed, while the text in IP is left alone. The 77 reaching the file
  // shows that the save works from the bytes.
  IP_v[3] = 77;
  ASSERT_EQ(SaveLanParam(w), 0);

  std::string want = longFile;
  want.replace(want.find("address 10.0.0.2"), 16, "address 10.0.0.77");
  EXPECT_EQ(root.read("etc/network/interfaces"), want);
  // Nothing left beside it: the temporary file was renamed over the old one.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(root.path("etc/network")))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"interfaces"});

  // The order matters: the root is remounted writable before anything else, and the interfaces go
  // down before they come up. Each sudo command is logged twice, with sudo and then without it.
  EXPECT_EQ(commands(), (std::vector<std::string>{"mount -o remount defaults,rw /", "sudo ifdown --exclude=lo -a",
                                                  "ifdown --exclude=lo -a", "sudo ifup --exclude=lo -a",
                                                  "ifup --exclude=lo -a"}));
  // The root stays writable after a network save, as the system image expects.
  EXPECT_EQ(root.read("var/bench/rootfs.state"), "rw\n");
  EXPECT_EQ(lanStarts, 1);
  EXPECT_NE(err().find("--->new ip: address 10.0.0.77 \n"), std::string::npos);

  // With a reading running, none is started.
  w->sys.lanBusy = 1;
  ASSERT_EQ(SaveLanParam(w), 0);
  EXPECT_EQ(lanStarts, 1);
}

TEST_F(Network, FailuresLeaveTheFileAsItWas) {
  // These addresses differ from those in TYPICAL, so a save that did write would change the file
  // and the comparison below would notice.
  setOctets(octets({10, 0, 0, 5}));
  struct Case {
    const char* name;
    std::string file;  // what the station holds
    // nullptr lets every command succeed, so that the row fails for its file alone.
    const char* failing;
    // The restart's status is the raw wait status, with the exit code in the high byte: ifdown
    // leaving with 3 gives 256 * 3 = 768.
    int want;  // -1, or the restart's status
    bool written;
    const char* log;
  } cases[] = {
      {"the remount fails", TYPICAL, "mount", -1, false, "can't mount rw / 1"},
      {"a file beyond the bound", std::string(INTERFACES_MAX_BYTES + 1, '#'), nullptr, -1, false,
       "larger than 262144 bytes: network settings not saved"},
      // Written; the restart's failure is what the save returns.
      {"the restart fails", TYPICAL, "ifdown", 256 * 3, true, nullptr},
  };
  for (const Case& c : cases) {
    root.write("etc/network/interfaces", c.file);
    // Emptied for each case, or the restart check below would find commands from an earlier row.
    root.write("var/log/commands.log", "");
    // The exit code follows from the wanted result: 1 for the remount, which the log line repeats
    // as "rw / 1", and 3 for ifdown.
    if (c.failing) root.failCommand(c.failing, c.want == -1 ? 1 : 3);
    EXPECT_EQ(SaveLanParam(w), c.want) << c.name;
    if (c.failing) root.unfailCommand(c.failing);
    std::string now = root.read("etc/network/interfaces");
    // Works in both directions: an unwritten file must be equal to the old one, and a written one
    // must differ from it.
    EXPECT_EQ(now == c.file, !c.written) << c.name;
    bool restarted = false;
    for (const std::string& l : commands()) restarted |= l.rfind("sudo ifdown", 0) == 0;
    EXPECT_EQ(restarted, c.want != -1) << c.name;
    if (c.log) {
      EXPECT_NE(sys().find(c.log), std::string::npos) << c.name << "\n" << sys();
    }
  }
  // No file at all: nothing is created.
  unlink(root.path("etc/network/interfaces").c_str());
  // The globals still hold valid addresses, so the missing file is what makes this save fail.
  EXPECT_EQ(SaveLanParam(w), -1);
  EXPECT_FALSE(root.exists("etc/network/interfaces"));
}

// The first line carries the software and firmware versions, and the last line is the connection
// text, cut at a tab or after 31 characters. In these rows only "No Conn" counts as unconnected;
// even an empty text leaves connected true.
TEST(StatusReading, ConnectionTextAndUpdateState) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* sw;
    const char* micro;
    std::string text;
    bool connected;
    // State 1 is newer software, 2 is newer software and firmware, 0 is no update. Software
    // decides first: 01.027 over 01.026 with firmware 001.002 over 001.000 gives 2, but firmware
    // 002.000 with unchanged software gives 0. The major number outranks the minor, so 02.001 is
    // newer than 01.026.
    int state, fwMajor, fwMinor;
  } cases[] = {
      {"same versions", {"01.026   001.000", "Connected"}, "01.026", "001.000", "Connected", true, 0, 1, 0},
      {"newer software, same firmware", {"01.027   001.000", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 1, 1, 0},
      {"newer software and firmware", {"01.027   001.002", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 2, 1, 2},
      {"newer firmware alone", {"01.026   002.000", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 0, 2, 0},
      {"higher major, lower minor", {"02.001   001.000", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 1, 1, 0},
      {"older software", {"01.025   009.000", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 0, 9, 0},
      {"major 10 counts as 1", {"10.027   001.000", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 1, 1, 0},
      {"no connection", {"01.099   009.000", "No Conn"}, "01.026", "001.000", "No Conn", false, 0, 0, 0},
      {"the last line is the text", {"01.027   001.000", "eth0 up", "Connected"}, "01.026", "001.000",
       "Connected", true, 1, 1, 0},
      {"nothing printed: zeros compared", {}, "01.026", "001.000", "", true, 0, 0, 0},
      {"a tab ends the text", {"01.026   001.000", "Link\tfast"}, "01.026", "001.000", "Link", true, 0, 1, 0},
      {"a long line is cut", {"01.026   001.000", std::string(40, 'x')}, "01.026", "001.000", std::string(31, 'x'),
       true, 0, 1, 0},
      {"garbage versions", {"ab.cde  fgh.ijk", "LAN OK"}, "01.026", "001.000", "LAN OK", true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RumoReading r = readRumo(c.lines, c.sw, c.micro);
    EXPECT_EQ(r.lanText, c.text) << c.name;
    EXPECT_EQ(r.connected, c.connected) << c.name;
    EXPECT_EQ(r.updateState, c.state) << c.name;
    EXPECT_EQ(r.newFwMajor, c.fwMajor) << c.name;
    EXPECT_EQ(r.newFwMinor, c.fwMinor) << c.name;
  }
}

TEST_F(Network, ReadLANconnectionAsksTheStatusCommand) {
  // The station's own versions are the other side of the comparison: 01.027 beats 01.026 and
  // 001.005 beats 001.000, hence state 2 below.
  std::snprintf(w->core.swVersion, sizeof w->core.swVersion, "01.026");
  w->amp.microVersion.set("001.000");
  root.write("var/bench/rumo_versions", "01.027 001.005\n");
  ReadLANconnection(w);
  EXPECT_EQ(w->sys.lanText.str(), "Connected");
  EXPECT_EQ(w->sys.updateState, 2);
  EXPECT_EQ(w->sys.newFwMajor, 1);
  EXPECT_EQ(w->sys.newFwMinor, 5);
  EXPECT_NE(err().find("!!!myrumo: 2 01.027   001.005 Connected\n"), std::string::npos);

  // The link goes down: no update offered, the firmware numbers stand.
  root.write("var/bench/rumo_link", "down\n");
  // The versions file still offers 01.027, so the state falls to 0 because of the link alone.
  ReadLANconnection(w);
  EXPECT_EQ(w->sys.lanText.str(), "No Conn");
  EXPECT_EQ(w->sys.updateState, 0);
  // readRumo by itself gives firmware 0.0 without a connection; the station must keep the 5 from
  // the last good reading instead of taking that zero.
  EXPECT_EQ(w->sys.newFwMinor, 5);
}
