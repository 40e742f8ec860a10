// Work done in a child process of its own, for what a long-lived process
// needs only once but would keep paying for: a library's code and tables
// touched for one moment stay resident for the whole run. The child runs
// the work alone and ends; only its answer comes back.
#pragma once

#include <functional>
#include <string>

// Far beyond what making a key takes on the board.
inline constexpr int ISOLATED_LIMIT_MS = 20000;

// Runs work in a forked child and returns what work returned there. The
// child is a copy of a process with other threads, of which only the
// caller's goes on: work must take no lock another thread may hold (no
// log line, no saved file, no command), and use only what it alone starts
// (a library this process has not yet used, memory, its own arguments).
// When no child can be made, or the child does not finish its answer
// within limitMs (it is then killed), work runs here instead: the answer
// is the same, only the cost stays.
std::string runIsolated(const std::function<std::string()>& work, int limitMs = ISOLATED_LIMIT_MS);
