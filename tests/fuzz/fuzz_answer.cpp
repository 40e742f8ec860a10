// The amplifier's answers: any run of answers (the input cut at its ';')
// through the decoder leaves the link in a state it can go on from, a pause
// it can take, readings that are numbers and an error list within bounds.
#include <cmath>

#include "FuzzRoot.h"
#include "amp/Decode.h"
#include "amp/LinCommands.h"
#include "state/AmpCodes.h"
#include "state/Globals.h"
#include "state/Works.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clearConfig();
  auto st = fuzz::freshStation();
  Works* w = &st->works;
  // Past the start-up mute, so faults reach the error list.
  w->alarms.startupMute = 0;
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find(';', at);
    std::string answer = all.substr(at, end == std::string::npos ? std::string::npos : end - at) + ";";
    at = end == std::string::npos ? all.size() : end + 1;
    linearProcessStatus = LIN_DECODE_ANSWER;
    int pause = DecodeCatCmd(w, answer.c_str(), static_cast<int>(answer.size()));
    fuzz::check(pause >= 0 && pause <= 1000, "the pause after an answer is one the link can take");
    int next = linearProcessStatus.load();
    fuzz::check(isLinCommand(next) || next == LIN_IDLE, "the link goes on with a command it can send");
    AmpState& a = w->amp;
    for (float v : {a.powerIn.load(), a.powerFwd.load(), a.powerRefl.load(), a.swr.load(), a.tempPA.load(),
                    a.tempSink.load()})
      fuzz::check(std::isfinite(v), "every reading is a number");
    int errors = w->alarms.errorCount.load();
    fuzz::check(errors >= 0 && errors <= ERROR_CODES, "the error list holds each code at most once");
    // The link sends what was queued; keep the ring from filling up.
    w->amp.cmdQueueHead = w->amp.cmdQueueTail.load();
  }
  return 0;
}
