// A path as one shell word: the shell hands the command exactly the text.
#include <gtest/gtest.h>

#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

TEST(ShellWord, TheShellSeesExactlyTheText) {
  TestRoot root;
  const char* texts[] = {"/opt/Velmar/getpack.sh", "/tmp/a b/screen.png", "it's", "$(touch x)", "a;b|c&d", "*",
                         "two\nlines", "back\\slash"};
  for (const char* text : texts) {
    std::string out = root.path("tmp/word");
    // The root's own echo: a rooted run may start nothing else.
    ASSERT_EQ(runShell(shellWord(sysPath("/bin/echo")) + " -n " + shellWord(text) + " >" + shellWord(out)), 0) << text;
    EXPECT_EQ(root.read("tmp/word"), text);
  }
  EXPECT_EQ(shellWord("/opt/sshshell"), "/opt/sshshell");
}
