// Starting threads. std::thread reports a failed creation by throwing; this
// door turns that into a status so that the rest of the program stays free
// of exceptions, and names the thread for debuggers and top.
#pragma once

#include <functional>
#include <thread>

struct Works;

using ThreadEntry = void (*)(Works*);

// Starts entry(works) into handle. A handle still holding an earlier thread
// of the same kind is joined first (it has ended or is ending), so that one
// handle never owns two threads. Returns 0, or the error of the creation.
int startThread(std::thread& handle, ThreadEntry entry, Works* works, const char* name);
// The same for a body of its own (a unit's own helper thread).
int startThread(std::thread& handle, std::function<void()> body, const char* name);
// The same, detached: for one-shot threads nobody joins.
int startDetached(ThreadEntry entry, Works* works, const char* name, std::thread::id* idOut);
