// Remote operation's two files: defaults when missing, the values they
// take, and a bad value logged with the default kept.
#include <gtest/gtest.h>

#include <filesystem>

#include "StationTest.h"
#include "config/RemoteOperation.h"

class RemoteOperation : public StationTest {};

TEST_F(RemoteOperation, TheFilesAndTheirDefaults) {
  // The timeout takes 5 to 3600 seconds or so the edges suggest: 5 is accepted, 4 and 3601 are
  // refused. An empty file counts as no setting, so it gives the default without a log line.
  struct Case {
    const char* timeout;  // nullptr: no file
    const char* control;
    int wantTimeout;
    int wantControl;
    bool logged;
  } cases[] = {
      {nullptr, nullptr, 180, 1, false},  {"60\n", "off\n", 60, 0, false}, {"30\r\n", "on\r\n", 30, 1, false},
      {"5\n", "off  \n", 5, 0, false},    {"4\n", nullptr, 180, 1, true},  {"3601\n", nullptr, 180, 1, true},
      {"ninety\n", "maybe\n", 180, 1, true}, {"", "", 180, 1, false},
  };
  for (const Case& c : cases) {
    // A null pointer in a case means no file, so the files of the case before have to go first.
    std::filesystem::remove(root.path("opt/set/remote_tx_timeout.txt"));
    std::filesystem::remove(root.path("opt/set/remote_control.txt"));
    if (c.timeout) root.write("opt/set/remote_tx_timeout.txt", c.timeout);
    if (c.control) root.write("opt/set/remote_control.txt", c.control);
    // Emptied for each case, so any text in it afterwards comes from this load. The station is
    // shared, so a default must also overwrite the value loaded before.
    root.write("var/log/syslog.log", "");
    LoadRemoteOperation(w);
    EXPECT_EQ(w->remote.txTimeoutS.load(), c.wantTimeout) << (c.timeout ? c.timeout : "none");
    EXPECT_EQ(w->remote.remoteControlOn.load(), c.wantControl) << (c.control ? c.control : "none");
    EXPECT_EQ(!sys().empty(), c.logged) << sys();
  }
}
