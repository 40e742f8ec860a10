/*
 * Keeps one record, works->remote.keyed, of the path the client keyed, when it began and why it
 * last ended, and writes the release word when a transmission must be cut. Client text is scanned
 * for keying words and push-to-talk writes its own; both update the record through small helpers
 * that expect the caller to hold its lock. Disconnect and time-out go through the same release
 * helper. sendConsoleKeyed takes that lock itself, and std::mutex is not recursive, so call it
 * only after letting go.
 */
#include "remote/RemoteKeying.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Serial.h"
#include "remote/Json.h"
#include "remote/Frames.h"
#include "state/Works.h"

namespace {

const char* pathName(int path) { return path == KEY_PATH_CAT ? "the CAT relay" : "the serial link"; }
const char* pathWord(int path) { return path == KEY_PATH_CAT ? "cat" : "serial"; }

int pathFd(Works* works, int path) {
  return path == KEY_PATH_CAT ? works->trx.catFD.load() : works->trx.serFD.load();
}

// Writes the release word on the path that keyed; when that path is gone
// (the relay stopped since), on the other one, so that the transmitter
// still lets go. The caller holds the keying lock. Returns the path used,
// KEY_PATH_NONE when neither could take it.
int sendRelease(Works* works, int path) {
  const int other = path == KEY_PATH_CAT ? KEY_PATH_SERIAL : KEY_PATH_CAT;
  // The order matters: the keying path is tried first, and a closed port or failed write moves on
  // to the other. With path CAT and catFD at -1, the word goes out on the serial link.
  for (int p : {path, other}) {
    int fd = pathFd(works, p);
    if (fd < 0) continue;
    if (serialWriteAll(fd, RELEASE_WORD, strlen(RELEASE_WORD)) == static_cast<ssize_t>(strlen(RELEASE_WORD)))
      return p;
    logError("%s on %s failed: error %d", RELEASE_WORD, pathName(p), errno);
  }
  return KEY_PATH_NONE;
}

// Releases what the client keyed (the caller holds the lock): one log line.
void releaseHeld(Works* works, RemoteKeyed& k, const std::string& why) {
  int keyedOn = k.path;
  int used = sendRelease(works, keyedOn);
  if (used == keyedOn)
    logInfo("remote transmission released: %s on %s (%s)", RELEASE_WORD, pathName(used), why.c_str());
  else if (used != KEY_PATH_NONE)
    logError("remote transmission released: %s on %s, %s being closed (%s)", RELEASE_WORD, pathName(used),
             pathName(keyedOn), why.c_str());
  else
    logError("remote transmission NOT released: no path to the transceiver is open (%s)", why.c_str());
  k.path = KEY_PATH_NONE;
  k.why = "released: " + why;
  k.changes++;
}

void keyed(RemoteKeyed& k, int path, uint64_t nowMs) {
  // A word that keys again while keyed keeps the first start: the time-out
  // counts from it.
  if (k.path == KEY_PATH_NONE) k.sinceMs = nowMs;
  // A repeated word on the same path is no change; a move from CAT to serial counts as one, though
  // sinceMs stays.
  if (k.path != path) k.changes++;
  k.path = path;
  k.why.clear();
}

// Only the record changes here: the client's own text carried the release word, so nothing is
// written.
void unkeyed(RemoteKeyed& k, const char* why) {
  if (k.path == KEY_PATH_NONE) return;
  k.path = KEY_PATH_NONE;
  k.why = why;
  k.changes++;
}

}  // namespace

// Later words override earlier ones: "TX;RX;" gives -1 and "rx;tx1;" gives +1. Text after the last
// ';' is ignored, so "RX;TX" gives -1.
int KeyingWords(const char* text, size_t n) {
  int result = 0;
  size_t start = 0;
  for (size_t i = 0; i < n; i++) {
    if (text[i] != ';') continue;
    const char* c = text + start;
    size_t len = i - start;
    start = i + 1;
    // Blanks before a command are the client's typing, not part of it.
    while (len > 0 && (*c == ' ' || *c == '\n' || *c == '\r')) {
      c++;
      len--;
    }
    // Skips empty commands and single letters, so that c[1] below stays inside the command.
    if (len < 2) continue;
    // Some transceivers take their words in either case: so does this.
    const char a = static_cast<char>(toupper(static_cast<unsigned char>(c[0])));
    const char b = static_cast<char>(toupper(static_cast<unsigned char>(c[1])));
    if (a == 'R' && b == 'X' && len == 2) {
      result = -1;
    } else if (a == 'T' && b == 'X') {
      bool digits = true;
      // A bare "TX" skips this loop and keys; "TX1" passes it, "TXA" does not.
      for (size_t d = 2; d < len; d++) digits = digits && c[d] >= '0' && c[d] <= '9';
      if (digits) result = 1;
    }
  }
  return result;
}

void NoteClientKeying(Works* works, int path, const char* text, size_t n) {
  int words = KeyingWords(text, n);
  if (words == 0) return;
  RemoteKeyed& k = works->remote.keyed;
  {
    std::lock_guard<std::mutex> lock(k.lock);
    if (words > 0)
      keyed(k, path, monoMs());
    else
      unkeyed(k, "released by the client");
  }
  sendConsoleKeyed(works);
}

void releaseRemoteKeying(Works* works, const char* reason) {
  RemoteKeyed& k = works->remote.keyed;
  std::lock_guard<std::mutex> lock(k.lock);
  if (k.path == KEY_PATH_NONE) return;
  // No console frame follows, unlike the other releases: the connection is ending.
  releaseHeld(works, k, std::string("the client's connection ended: ") + reason);
}

void RemoteKeyingTick(Works* works, uint64_t nowMs) {
  RemoteKeyed& k = works->remote.keyed;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(k.lock);
    // Read anew on each call, so a changed limit also applies to a transmission already running.
    int limitS = works->remote.txTimeoutS.load();
    if (k.path != KEY_PATH_NONE && nowMs - k.sinceMs >= static_cast<uint64_t>(limitS) * 1000) {
      releaseHeld(works, k, "time-out after " + std::to_string(limitS) + " s");
      changed = true;
    }
  }
  if (changed) sendConsoleKeyed(works);
}

int RemotePushToTalk(Works* works, bool down, const char** why) {
  *why = "";
  RemoteKeyed& k = works->remote.keyed;
  {
    std::lock_guard<std::mutex> lock(k.lock);
    if (!down) {
      // Releases on whichever path keyed, serial included. With nothing keyed, no word is written
      // and the call still succeeds.
      if (k.path != KEY_PATH_NONE) releaseHeld(works, k, "PTT up");
    } else {
      int fd = works->trx.catFD.load();
      if (fd < 0 || works->setup->EnableCAT.load() != '1') {
        *why = "PTT needs the CAT relay, which is off";
        return -1;
      }
      if (serialWriteAll(fd, KEY_WORD, strlen(KEY_WORD)) != static_cast<ssize_t>(strlen(KEY_WORD))) {
        logError("%s on %s failed: error %d", KEY_WORD, pathName(KEY_PATH_CAT), errno);
        *why = "the CAT relay did not take the keying word";
        return -1;
      }
      // Recorded only after the whole word was written, so a failed write leaves the record as it
      // was.
      keyed(k, KEY_PATH_CAT, monoMs());
    }
  }
  sendConsoleKeyed(works);
  return 0;
}

int RemoteKeyedPath(Works* works) {
  RemoteKeyed& k = works->remote.keyed;
  std::lock_guard<std::mutex> lock(k.lock);
  return k.path;
}

void sendConsoleKeyed(Works* works) {
  std::string text;
  {
    RemoteKeyed& k = works->remote.keyed;
    std::lock_guard<std::mutex> lock(k.lock);
    text = std::string("{\"keyed\":{\"on\":") + (k.path != KEY_PATH_NONE ? "true" : "false");
    if (k.path != KEY_PATH_NONE) text += std::string(",\"path\":\"") + pathWord(k.path) + "\"";
    text += ",\"timeout\":" + std::to_string(works->remote.txTimeoutS.load());
    text += ",\"why\":";
    JsonString(text, k.why.c_str());
    text += "}}";
  }
  // Sent after the lock is released, so a slow send cannot hold up a release; the text was built
  // under it from one consistent state.
  sendWebSockTextFrame(works, text.data(), text.size());
}
