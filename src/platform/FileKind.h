// What kind of file a system path names.
#pragma once

// True when path names a regular file (links followed).
bool isRegularFile(const char* path);
// What is at path, for messages: "a regular file", "a directory", "a FIFO",
// "a character device", "a block device", "a socket", "nothing" (links
// followed; "a dangling link" when one leads nowhere).
const char* fileKindText(const char* path);
