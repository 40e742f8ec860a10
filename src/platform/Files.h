// Files by their system path ("/opt/set/setup.txt"); the door puts them
// under the station root. Relative paths (the pictures beside the program)
// are used as they are.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

FILE* openFile(const char* path, const char* mode);
int openPath(const char* path, int flags, int mode = 0644);
bool fileExists(const char* path);
// True when something (a link included, even a dangling one) is at path.
bool linkExists(const char* path);
int removeFile(const char* path);
// The whole file into out (at most maxBytes). Returns 0, or -1 when it cannot be read.
int readWholeFile(const char* path, std::string& out, size_t maxBytes = 16 * 1024 * 1024);
// The names in a directory (no "." or ".."), sorted. Returns 0 or -1.
int listDirectory(const char* path, std::vector<std::string>& names);

// Replaces path with content: a temporary file in the same directory,
// written whole, fsync'd, renamed over the old file, directory fsync'd.
// A power-off at any moment leaves the old file or the new one. Returns 0,
// or -1 with errno (the old file is untouched).
int replaceFileAtomic(const char* path, const std::string& content);

// Reads lines of at most maxLen characters: a longer line is discarded
// whole (not read on as further lines). Strips "\n" then one "\r".
// Returns false at end of file.
bool readBoundedLine(FILE* f, std::string& line, size_t maxLen);
