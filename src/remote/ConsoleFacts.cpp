#include "remote/ConsoleFacts.h"

#include "platform/Clock.h"
#include "remote/ConsoleErrors.h"
#include "remote/ConsoleSpectrum.h"
#include "remote/ConsoleTune.h"
#include "remote/Frames.h"
#include "remote/Json.h"
#include "state/TrxAccess.h"
#include "state/Works.h"

// A negative descriptor means the port is not open; descriptor 0 counts as open. The two values
// are loaded one after the other, so the answer is a momentary one and the relay can change right
// after it.
bool CatRelayOn(Works* works) { return works->setup->EnableCAT.load() == '1' && works->trx.catFD.load() >= 0; }

std::string ConsoleFactsFrame(Works* works) {
  std::string out = "{\"facts\":{\"rating\":";
  out += works->amp.ampModel.load() == '1' ? "120" : "60";
  out += ",\"cat\":";
  out += CatRelayOn(works) ? "true" : "false";
  return out + "}}";
}

std::string ConsoleTrxFrame(Works* works) {
  bool ampTx = (works->amp.statusFlags[1].load() & 0x01) != 0;
  // The transceiver's own flag where its link tells it (work mode 1);
  // otherwise the station knows only the amplifier's.
  bool tx = works->trx.modeWorkIdx.load() == 1 ? works->trx.trxTransmitting.load() != 0 : ampTx;
  std::string out = "{\"trx\":{\"freq\":" + std::to_string(works->core.frequency.load());
  out += tx ? ",\"tx\":true" : ",\"tx\":false";
  out += ampTx ? ",\"ampTx\":true" : ",\"ampTx\":false";
  return out + "}}";
}

std::string ConsoleAmpLinkFrame(Works* works) {
  uint64_t last = works->amp.statusAnswerMs.load(), now = monoMs();
  uint64_t silent = last == 0 || now < last ? AMP_LINK_SILENT_MS : now - last;
  if (silent < AMP_LINK_SILENT_MS) return "{\"ampLink\":{\"live\":true}}";
  // In whole seconds: told once a second while it lasts.
  return "{\"ampLink\":{\"live\":false,\"silentS\":" + std::to_string(last == 0 ? 0 : silent / 1000) + "}}";
}

void sendConsoleLiveFacts(Works* works) {
  // The supervisor's thread alone calls this: what was told, to which
  // connection.
  struct Told {
    std::string (*frame)(Works*);
    std::string text;
  };
  static Told told[] = {{ConsoleFactsFrame, {}}, {ConsoleErrorsFrame, {}},  {ConsoleTrxFrame, {}},
                        {ConsoleTuneFrame, {}},  {ConsoleAmpLinkFrame, {}}, {ConsoleSpectrumFrame, {}}};
  static uint32_t toldSerial = 0;
  if (works->remote.clientAuthorized.load() == 0 || works->remote.clientStandard.load() == 0) return;
  uint32_t serial = works->remote.connectionSerial.load();
  if (serial != toldSerial) {
    for (Told& t : told) t.text.clear();
    toldSerial = serial;
  }
  for (Told& t : told) {
    std::string text = t.frame(works);
    if (text == t.text) continue;
    // Not sent (the lock was busy, the client slow): told at the next cycle.
    if (sendWebSockTextFrame(works, text.data(), text.size())) t.text = std::move(text);
  }
}
