// The transceiver's EXT IO stream through the packet reader and the block
// decoder: a packet never holds more than 1999 bytes, only a spectrum line
// or a parameter block with its own marker has a payload, the decoded
// record keeps its one-bit fields and its frequency is one of the VFOs'
// (or the alternative one), and the client line is never longer than a
// transceiver line.
#include <cstdint>
#include <cstring>

#include "FuzzRoot.h"
#include "state/TrxState.h"
#include "trx/ExtIo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ExtIoReader reader;
  TrxParams p{};
  float display[EXTIO_DISPLAY_BINS];
  uint8_t client[EXTIO_SPECTRUM_BINS];
  for (size_t i = 0; i < size; i++) {
    if (reader.feed(data[i]) != ExtIoReader::Packet) continue;
    const ExtIoPacket& k = reader.packet();
    fuzz::check(k.type >= 0 && k.type <= EXTIO_MAX_TYPE, "a packet type is at most 14");
    fuzz::check(k.length >= 0 && k.length <= EXTIO_MAX_LENGTH, "a packet holds at most 1999 bytes");
    fuzz::check(k.hasPayload == ((k.type == 0 && k.marker == '0') || (k.type == 1 && k.marker == '1')),
                "only a line or a block with its marker has a payload");
    if (!k.hasPayload) continue;
    if (k.type == 1) {
      int rc = DecodeParameterBlock(&p, k.payload, k.length);
      fuzz::check((rc == -1) == (k.length < 9), "a block shorter than 9 bytes is not decoded");
      fuzz::check((p.activeVfo | p.blockVfo | p.altBlock | p.useSecondVfo) <= 1, "one-bit fields");
      fuzz::check(p.transmit >= -1 && p.transmit <= 1, "the transmit flag is -1, 0 or +1");
      fuzz::check(p.frequency == p.vfoFrequency[0] || p.frequency == p.vfoFrequency[1] ||
                      p.frequency == p.altFrequency || k.length < 9,
                  "the frequency is a VFO's or the alternative one");
    } else {
      int n = SpectrumDisplayLine(k.payload, k.length, display);
      fuzz::check(n >= 0 && n <= EXTIO_DISPLAY_BINS, "the display line keeps its 854 bins");
      int sent = SpectrumClientLine(k.payload, k.length, p.mode, p.shiftHz, p.offsetHz, client);
      fuzz::check(sent >= 0 && sent <= EXTIO_SPECTRUM_BINS, "the client line is at most a transceiver line");
    }
  }
  return 0;
}
