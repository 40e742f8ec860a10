// hfamp: the amplifier's controller and front panel.
//
// On the board it takes no arguments. "--root DIR" points every absolute
// path (configuration, devices, commands) at a station root: the bench and
// the tests always pass it.
#include "core/Main.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Paths.h"
#include "state/Works.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      setSysRoot(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--root DIR]\n", argv[0]);
      return 2;
    }
  }
  // Owned for the whole run; on the heap, it is large.
  auto station = std::make_unique<Station>();
  return hfampMain(*station);
}
