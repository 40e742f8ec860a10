/*
 * Builds a password by drawing single bytes from a replaceable source and mapping them onto a
 * 62-character alphabet, then stores it in the shared state with a flag telling whether it is
 * missing.
 */
#include "config/Passphrase.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "platform/Log.h"
#include "state/Works.h"

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned ALPHABET_SIZE = sizeof ALPHABET - 1;
// Tries of the random source for one byte before giving up.
constexpr int RANDOM_TRIES = 5;

bool systemRandom(unsigned char* byte) {
  for (int i = 0; i < 100; i++) {
    if (getrandom(byte, 1, 0) == 1) return true;
    if (errno != EINTR) return false;
  }
  return false;
}

std::atomic<RandomSource> g_source{systemRandom};

bool randomByte(unsigned char* b) {
  RandomSource source = g_source.load();
  for (int i = 0; i < RANDOM_TRIES; i++)
    if (source(b)) return true;
  return false;
}

}  // namespace

// Null puts systemRandom back, so the stored pointer is never null.
RandomSource SetRandomSource(RandomSource source) { return g_source.exchange(source ? source : systemRandom); }

std::string NewPassphrase() {
  std::string p = "A";
  while (p.size() < 7) {
    unsigned char b = 0;
    if (!randomByte(&b)) return "";
    // Reject the top of the byte range so every character is equally likely.
    if (b >= (256 / ALPHABET_SIZE) * ALPHABET_SIZE) continue;
    // 256 / 62 is 4, so bytes 248 to 255 were dropped above; 61 gives '9' and 62 wraps to 'A'.
    p.push_back(ALPHABET[b % ALPHABET_SIZE]);
  }
  return p;
}

int SetNewPassphrase(Works* works) {
  std::string p = NewPassphrase();
  // Set before the check, so a failure also clears an earlier passphrase.
  works->remote.passphrase.set(p);
  if (p.empty()) {
    works->remote.passphraseMissing = 1;
    logError("no random source for a remote password: remote access stays off until one is set");
    return -1;
  }
  works->remote.passphraseMissing = 0;
  return 0;
}
