/*
 * Every start goes through create(), which gives 0 or an error code and names the thread from
 * outside once it exists.
 */
#include "platform/Threads.h"

#include <pthread.h>

#include <cerrno>
#include <system_error>

namespace {

int create(std::thread& out, std::function<void()> body, const char* name) {
  // The one place where the library's exception is caught (see the header).
  try {
    out = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // A code of 0 would read as success, so EAGAIN replaces it.
    return e.code().value() ? e.code().value() : EAGAIN;
  }
  // Linux refuses names over 15 characters plus the terminator, hence the cut.
  char shortName[16];
  snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(out.native_handle(), shortName);
  return 0;
}

}  // namespace

int startThread(std::thread& handle, ThreadEntry entry, Works* works, const char* name) {
  // Assigning over a joinable std::thread would terminate the process.
  if (handle.joinable()) handle.join();
  return create(handle, [entry, works] { entry(works); }, name);
}

int startThread(std::thread& handle, std::function<void()> body, const char* name) {
  if (handle.joinable()) handle.join();
  return create(handle, std::move(body), name);
}

int startDetached(ThreadEntry entry, Works* works, const char* name, std::thread::id* idOut) {
  std::thread th;
  int rc = create(th, [entry, works] { entry(works); }, name);
  if (rc != 0) return rc;
  // After detach() the id would be empty.
  if (idOut) *idOut = th.get_id();
  th.detach();
  return 0;
}
