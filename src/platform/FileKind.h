// What kind of file a system path names.
#pragma once

// True when path names a regular file (links followed).
bool isRegularFile(const char* path);
