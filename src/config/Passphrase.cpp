#include "config/Passphrase.h"

#include <sys/random.h>

#include <cerrno>

namespace {

const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned ALPHABET_SIZE = sizeof ALPHABET - 1;

unsigned char randomByte() {
  unsigned char b = 0;
  while (getrandom(&b, 1, 0) != 1) {
    if (errno != EINTR) break;
  }
  return b;
}

}  // namespace

std::string NewPassphrase() {
  std::string p = "A";
  while (p.size() < 7) {
    unsigned char b = randomByte();
    // Reject the top of the byte range so every character is equally likely.
    if (b >= (256 / ALPHABET_SIZE) * ALPHABET_SIZE) continue;
    p.push_back(ALPHABET[b % ALPHABET_SIZE]);
  }
  return p;
}
