// Software update: the update scripts and their verdict, the marker files,
// the remote service shell, and the start-up cleanup thread.
#pragma once

#include <string>
#include <string_view>

struct Works;

// The normal and the service update; 0 for success, the script's error
// code, or -1 when it printed no verdict.
int ReadSystemGetpack(Works* works);
int ReadSystemGetpack2(Works* works);
// Removes the update mechanism's two marker files.
void DeleteLastGoodLink();
// Starts the remote service shell and waits for it.
void RemoteConnection();
// Started once after the splash: 30 s later the markers go.
void AggFWThread(Works* works);

// What an update script's output says.
struct UpdateVerdict {
  int result = -1;      // 0 success, the error code, -1 no verdict
  bool error = false;   // an error line was read
  std::string message;  // the line before the error line, its line end included
};
// Reads the script's output: "ALLOK" at the start of a line is success and
// ends the reading; "RUMOE" is an error whose code is the number from the
// line's 11th character, the line before it being the message.
UpdateVerdict readUpdateVerdict(std::string_view output);
