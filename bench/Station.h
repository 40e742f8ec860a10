// The simulated station: the root folder that stands for the board's file
// systems, and the peers that stand for its neighbours.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Peer.h"

namespace bench {

struct Station {
  std::filesystem::path root;  // absolute
  bool quiet = false;          // bench messages only into var/log/bench.log
  std::vector<std::unique_ptr<Peer>> peers;
  // The running controller's pid (-1 none), for the peers that must end it.
  std::atomic<int> controllerPid{-1};
  // Set by the panel when the Tiny cut the power (the panel's power-off),
  // so that the controller's end is not taken for a crash.
  std::atomic<bool> poweredOff{false};

  // A board path inside the root: at("/opt/set/setup.txt") or at("opt/set").
  std::filesystem::path at(std::string_view boardPath) const;

  Peer* peer(std::string_view name) const;

  // One line into var/log/bench.log, and onto standard error unless quiet.
  void say(const std::string& line) const;
  // Into var/log/bench.log only.
  void note(const std::string& line) const;

  // Serialises control requests, so peers see one at a time.
  std::mutex controlLock;

 private:
  mutable std::mutex logLock;
};

// Lays out the station root: folders, the sample network settings, the font
// links, the screen and its pictures (Screen.h) and the stand-in commands. Idempotent: files that exist are kept (the
// stand-ins excepted, which are the bench's own and written afresh), and
// nothing under opt/set is ever touched. Returns 0, or -1 with *error set;
// font links whose targets are missing on this machine are named in *warnings.
int layoutStation(const std::filesystem::path& root, std::string* error, std::vector<std::string>* warnings);

// What a power-up resets: both file systems come up read-only, the screen
// is black; the bench's logs (commands.log, bench.log) start empty.
int bootStation(const Station& station, std::string* error);

// The wall clock in local time, "2024-05-01 12:00:00.123" with that many
// digits (1..9) of the second.
std::string clockText(int fractionDigits);

// The path relative to the root ("/opt/set" -> "opt/set").
std::filesystem::path relativeBoardPath(std::string_view boardPath);

// Replaces a file whole (temporary file and rename), so that a reader or a
// shell running it never sees half of it. 0, or -1 with *error set.
int replaceFile(const std::filesystem::path& path, std::string_view content, std::filesystem::perms perms,
                std::string* error);

// Writes the file only when nothing (not even a dangling link) is there.
int writeFileIfMissing(const std::filesystem::path& path, std::string_view content, std::string* error);

// The whole of a regular file of the station's own (opt/set/...): false for
// anything else, a FIFO or a folder that a test puts there among them, which
// must neither stop the bench nor read as a file, and for a file larger than
// any settings file (1 MiB), which would hold the bench's start for its
// reading as the station refuses it.
bool readRegularFile(const std::filesystem::path& path, std::string* text);

// The first word of a small text file, or fallback when it is missing or empty.
std::string readWord(const std::filesystem::path& path, std::string_view fallback);

}  // namespace bench
