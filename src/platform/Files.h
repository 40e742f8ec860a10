// Files by their system path ("/opt/set/setup.txt"); the door puts them
// under the station root. Relative paths (the pictures beside the program)
// are used as they are.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

FILE* openFile(const char* path, const char* mode);

// How opening a file for reading went. Only "no such file" is Missing: a
// file that is there but cannot be read must never be taken for a missing
// one (and overwritten with defaults).
enum class OpenResult {
  Opened,    // the FILE* is returned
  Missing,   // no such file (ENOENT)
  NotAFile,  // a directory, a device, a FIFO: nothing opened
  TooLarge,  // larger than a file of its kind may be: nothing read
  Failed,    // any other failure (permission, I/O error); errno kept
};
// What a reader takes unless its kind needs more: a small settings file
// (setup.txt, a band table, a fan curve) is a few kilobytes; this leaves
// room for comments, and reading it costs nothing at start.
inline constexpr size_t SETTINGS_FILE_MAX = 64 * 1024;
// fopen(path, "r") that tells those apart. Returns the FILE* for Opened,
// else null. After reading, ferror() tells a read error from the end.
// Every reader of a configuration file opens through here (or through
// readWholeFile): nothing but a regular file is ever read, so no FIFO or
// device put at a configuration path can stop the start, and nothing
// larger than maxBytes, the bound of the reader's kind, so that no file
// put there can fill the memory or hold the start for its reading.
FILE* openForReading(const char* path, OpenResult* result, size_t maxBytes = SETTINGS_FILE_MAX);
// fopen(path, "a") through the same door: creates the file when missing,
// refuses (NotAFile) anything but a regular file, never waits on a FIFO.
FILE* openForAppending(const char* path, OpenResult* result);
// Why a file was not opened, for the log: "no such file", "not a file but
// a directory" (a FIFO, ...), "too large (N bytes)", or the text of err for
// a failure (errno by default: call it straight after the open, or pass
// the errno kept).
std::string unreadableText(const char* path, OpenResult result, int err = errno);
int renameFile(const char* from, const char* to);
int openPath(const char* path, int flags, int mode = 0644);
bool fileExists(const char* path);
// True when something (a link included, even a dangling one) is at path.
bool linkExists(const char* path);
int removeFile(const char* path);
// The permission bits of the regular file at path; a link is neither
// followed nor taken. Returns 0, or -1.
int regularFileMode(const char* path, int* mode);
// Sets the permission bits of the regular file at path, never through a
// link. Returns 0, or -1 with errno.
int setFileMode(const char* path, int mode);
// The whole regular file into out, through the same door as
// openForReading: one of more than maxBytes is refused (TooLarge), also
// when it grows while it is read or says less than it holds (a sysfs
// attribute). Returns 0, or -1 when it cannot be read (why in *result,
// when given; Failed also for a read error, errno kept).
int readWholeFile(const char* path, std::string& out, size_t maxBytes = SETTINGS_FILE_MAX,
                  OpenResult* result = nullptr);
// A regular file kept open for reading at offsets: its bytes stay readable
// while the object lives, even after the file is removed, and are read
// only as they are needed (the font files: the tables and the glyphs drawn).
class ReadOnlyFile {
 public:
  // Null when path is not a regular file, is larger than maxBytes or
  // cannot be opened.
  static std::shared_ptr<const ReadOnlyFile> open(const char* path, uint64_t maxBytes);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  // Its size when it was opened.
  uint64_t size() const { return size_; }
  // Up to n bytes from offset; the bytes read (fewer at the end or when the
  // file shrank), or -1.
  ssize_t readAt(uint64_t offset, void* buffer, size_t n) const;

 private:
  ReadOnlyFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// The names in a directory (no "." or ".."), sorted. Returns 0 or -1.
int listDirectory(const char* path, std::vector<std::string>& names);

// Replaces path with content: a temporary file in the same directory,
// written whole, fsync'd, renamed over the old file, directory fsync'd.
// A power-off at any moment leaves the old file or the new one. Returns 0,
// or -1 with errno (the old file is untouched). The file gets mode (a key
// file 0600: it is never readable by others, not even as a temporary).
int replaceFileAtomic(const char* path, const std::string& content, int mode = 0644);

// The temporary files replaceFileAtomic leaves in dir when the power goes
// in the middle of a save ("NAME.tmpXXXXXX"): removes each, returns how
// many went (their names in *removed, when given), or -1 when dir cannot
// be listed.
int removeSaveTemporaries(const char* dir, std::vector<std::string>* removed = nullptr);
// True when the name is one of those temporaries.
bool isSaveTemporary(const std::string& name);

// Reads lines of at most maxLen characters: a longer line is discarded
// whole (not read on as further lines). Strips "\n" then one "\r".
// Returns false at end of file.
bool readBoundedLine(FILE* f, std::string& line, size_t maxLen);
