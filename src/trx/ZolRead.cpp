/*
 * Streams I/Q blocks from the transceiver over USB, scales them with offsets read from the device
 * and sends spectrum lines to the remote client. ZOLRead makes the bus and ZOLReadOn runs it: open
 * the device, read the offsets, start the FIFO, submit the transfers, then loop on handleEvents.
 * Inside that call cb_in converts a finished block, passes some blocks to fftCalc and resubmits
 * the transfer. Setup, callbacks and teardown share the module variables without a lock, so they
 * must stay on one thread. Each way out of ZOLReadOn goes through finish, which collects the
 * transfers before the device is closed.
 */
#include "trx/ZolRead.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "alarms/ErrorList.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Usb.h"
#include "remote/Frames.h"
#include "state/TrxAccess.h"
#include "state/Works.h"
#include "trx/UsbSpectrum.h"

namespace {

constexpr const char* UNIT = "ZOLRead";
// The standard USB request type byte for a vendor request to the device with data coming back to
// the host.
constexpr uint8_t VENDOR_IN = 0xC0;

// Module state: the thread and its callbacks (which run inside its event
// handling) are its only users.
float globalOffset = 0, lpOffset = 0, attOffset = 0, recalc = 0;
// Blocks still to count down before the next transform; at 1 the next converted block is due.
int divide = 1;
// Failed transfers in a row, counted over all transfers together: one that completes sets it back
// to 0.
int err_counter = 0;
int status_usb_open = 0;
UsbBus* bus = nullptr;
// Set when the loop must end: a resubmission failed, or the loop is over
// and in-flight transfers are being collected rather than resubmitted.
bool stopStream = false;
bool draining = false;
// Transfers submitted and not yet returned through cb_in. release relies on it to know when the
// buffers are no longer in use, so each successful submit must be matched by one increment.
int inFlight = 0;
// The LP flag of the parameter record as last read; kept when the record
// is busy so one busy moment does not change the scale.
int32_t lastLp = 0;

// logStatus uses the result as a format string with the compiler's check switched off, so each
// text must hold exactly one %d, for the transfer's index.
const char* statusText(int status) {
  switch (status) {
    case USB_TRANSFER_ERROR: return "CB result: Error %d\n";
    case USB_TRANSFER_TIMED_OUT: return "CB result: Timedout %d\n";
    case USB_TRANSFER_CANCELLED: return "CB result: Cancelled %d\n";
    case USB_TRANSFER_STALL: return "CB result: Stalled %d\n";
    case USB_TRANSFER_NO_DEVICE: return "CB result: Nodevice %d\n";
    case USB_TRANSFER_OVERFLOW: return "CB result: Overflowed %d\n";
    default: return "CB result: Error %d\n";
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void logStatus(int status, int index) { logInfo(statusText(status), index); }
#pragma GCC diagnostic pop

// Copied rather than cast, because the bytes need not be aligned for a float. They are taken in
// the host's byte order.
float readFloat(const unsigned char* b) {
  float f;
  std::memcpy(&f, b, sizeof f);
  return f;
}

// One calibration offset; false (logged) unless the device sent 4 bytes.
bool readOffset(uint16_t value, const char* okText, const char* failText, float* out) {
  unsigned char b[4] = {};
  int rc = bus->controlIn(VENDOR_IN, 0xA2, value, 0x151, b, 4, 0);
  if (rc != 4) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    logInfo(failText, rc);
    return false;
  }
  *out = readFloat(b);
  logInfo(okText, static_cast<double>(*out));
#pragma GCC diagnostic pop
  return true;
}

// A failure is only logged and the start goes on. failText is a format that takes rc, while okText
// is printed as plain text.
void fifoCommand(uint16_t value, uint16_t index, const char* okText, const char* failText) {
  unsigned char b[1] = {};
  int rc = bus->controlIn(VENDOR_IN, 0xE1, value, index, b, 1, 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (rc == 1)
    logInfo("%s", okText);
  else
    logInfo(failText, rc);
#pragma GCC diagnostic pop
}

// Finds, opens and identifies the maker's device; false after the log
// line of the failure.
bool openDevice(Works* works) {
  const int n = bus->listDevices();
  if (n < 0) {
    logInfo("Get Device Error\n");
    return false;
  }
  const int vendor = works->trx.usbVendor.load();
  bool taken = false;
  for (int i = 0; i < n && !taken; i++) {
    UsbDeviceIds ids;
    int rc = bus->deviceIds(i, &ids);
    if (rc < 0) {
      logError("Get Device Descriptor %d %d\n", i, rc);
      return false;
    }
    logInfo("%d vid %04x pid %04x %d\n", i, ids.vendor, ids.product, rc);
    // The first device with the maker's vendor id decides: if it cannot be opened, claimed or
    // identified, the search ends without trying the next one.
    if (ids.vendor != vendor) continue;
    if (bus->open(i) < 0) {
      logInfo("Cannot open KVT Device\n");
      return false;
    }
    logInfo("KVT Device Opened\n");
    // Set as soon as the device is open, so that a failure further down still gets it closed by
    // ExitZolread.
    status_usb_open = 1;
    if (bus->kernelDriverActive(0) == 1) {
      logInfo("Kernel Driver Active\n");
      if (bus->detachKernelDriver(0) == 0) logInfo("Kernel Driver Detached\n");
    }
    if (bus->claimInterface(0) < 0) {
      logInfo("Cannot claim Interface\n");
      return false;
    }
    logInfo("Interface claimed\n");

    unsigned char v[2] = {};
    if (bus->controlIn(VENDOR_IN, 0xFF, 0, 0, v, 2, 0) == 2)
      logInfo("USB Driver Version: %d.%d\n", v[0], v[1]);
    else
      logInfo("USB Driver Version read failed\n");
    if (bus->controlIn(VENDOR_IN, 0xA2, 0x404C, 0x151, v, 2, 0) == 2)
      logInfo("HW Version: %d.%d\n", v[0], v[1]);
    else
      logInfo("HW Version read failed\n");
    // 32 bytes of text and one more so that a full answer stays terminated.
    unsigned char serial[33] = {};
    rc = bus->controlIn(VENDOR_IN, 0xA2, 0x4000, 0x151, serial, 32, 0);
    if (rc <= 0) {
      logInfo("Serial read failed (%d)\n", rc);
      return false;
    }
    logInfo("Serial: %-s\n", reinterpret_cast<const char*>(serial));

    if (ids.product == works->trx.usbTransceiver.load()) {
      logInfo("KVT ZOL ");
    } else if (ids.product == works->trx.usbReceiverS2.load()) {
      logError("KVT S2 ");
      return false;
    } else if (ids.product == works->trx.usbReceiverS1.load()) {
      logError("KVT S1 ");
      return false;
    }
    taken = true;
  }
  if (!taken) {
    logError("Cannot find KVT Device\n");
    return false;
  }
  logInfo("Device caught\n");
  bus->freeDeviceList();
  logInfo("libusb devices list freed\n");
  return true;
}

void release(UsbTransfer* transfers[ZOL_TRANSFERS], std::unique_ptr<unsigned char[]> buffers[ZOL_TRANSFERS],
             std::unique_ptr<float[]> outs[ZOL_TRANSFERS], ZolTransferRecord records[ZOL_TRANSFERS]) {
  // Transfers still in flight are cancelled and collected before their
  // buffers go: libusb would otherwise write into freed memory.
  draining = true;
  // Cancelling only asks for the end of a transfer. Each one still comes back through cb_in during
  // handleEvents, which lowers inFlight and, with draining set, does not submit it again.
  for (int i = 0; i < ZOL_TRANSFERS; i++)
    if (transfers[i]) bus->cancelTransfer(transfers[i]);
  for (int tries = 0; inFlight > 0 && tries < 100; tries++) bus->handleEvents();
  for (int i = 0; i < ZOL_TRANSFERS; i++) {
    if (transfers[i] && inFlight == 0) bus->freeTransfer(transfers[i]);
    transfers[i] = nullptr;
    buffers[i].reset();
    outs[i].reset();
    records[i] = ZolTransferRecord{};
  }
}

}  // namespace

// Runs at the end of each run, and also from fftCalc when the tables cannot be built. Setting
// EnableFFT to '0' also fails the loop test in ZOLReadOn. Clearing status_usb_open keeps a second
// call from closing the device again.
void ExitZolread(Works* works) {
  AddErrore(works, ERR_REMOTE_USB);
  works->setup->EnableFFT = '0';
  works->remote.remoteRestart = 1;
  if (status_usb_open && bus) bus->close();
  status_usb_open = 0;
}

void fftCalc(const float* samples, int count, Works* works) {
  // Whole 512-byte pieces: the last piece of a line is sent full length.
  static unsigned char line[2048];
  // The longest line is 1706 bytes, which rounds up to four pieces of 512, so the buffer needs its
  // full 2048 bytes.
  int length = SpectrumLine(samples, count, works->setup->Enable1600.load(), line);
  if (length < 0) {
    ExitZolread(works);
    stopStream = true;
    return;
  }
  if (works->remote.clientAuthorized.load() != 0) sendWebSockSerSpectrFrame(works, line, length);
}

void cb_in(UsbTransfer* transfer) {
  auto* rec = static_cast<ZolTransferRecord*>(transfer->userData);
  Works* works = rec->works;
  // Counted down before anything else and for every status, since a failed or cancelled transfer
  // has left the bus as well.
  inFlight--;
  if (transfer->status == USB_TRANSFER_COMPLETED) {
    err_counter = 0;
    if (works->setup->spectrumSource.load() != '0') {
      TrxParams params;
      if (getParameters(&params, works) == 0) lastLp = params.lp;
      // A level that is switched off is kept as a negative number (see LevelRule in ExtIo.h), so
      // the test is for above 0 and not for non-zero.
      const float l = lastLp > 0 ? lpOffset : 0.0f;
      // Decibels to an amplitude factor: with globalOffset 1.4 and no LP offset, (21.4 - 1.4) / 20
      // = 1 gives a factor of 10.
      recalc = static_cast<float>(std::pow(10.0, (21.4 - globalOffset + l) / 20.0));
      int n = transfer->actualLength / 4;
      // Keeps the conversion within out, which holds count floats, however many bytes arrived.
      if (n > rec->count) n = rec->count;
      // Divides by 2^31, so a full-scale 32-bit sample becomes recalc in magnitude: with recalc
      // 10, a sample of 2^30 becomes 5.
      const float scale = recalc / 2 / 1024 / 1024 / 1024;
      for (int i = 0; i < n; i++) {
        int32_t s;
        std::memcpy(&s, transfer->buffer + 4 * i, 4);
        rec->out[i] = static_cast<float>(s) * scale;
      }
      // With statusDivide 3 the first block is transformed, the next two are only counted, and the
      // fourth is transformed again. A new setting is picked up when the running count ends.
      if (--divide <= 0) {
        // A Divide of 0 or less in setup.txt would never reach 0 again and
        // silence the spectrum until restart: count it as 1.
        int d = works->trx.statusDivide.load();
        divide = d < 1 ? 1 : d;
        // No transform for a client that chose no spectrum.
        if (works->remote.clientAuthorized.load() != 0 && works->remote.spectrumOff.load() == 0)
          fftCalc(rec->out, rec->count, works);
      }
    }
  } else {
    logStatus(transfer->status, rec->index);
    err_counter++;
  }
  // Returning without a submit leaves the transfer out of flight, which is what lets release count
  // down to 0.
  if (draining || stopStream) return;
  // Ten failures in a row are still retried. The eleventh is not, and the same count ends the loop
  // in ZOLReadOn.
  if (err_counter < 11) {
    int rc = bus->submitTransfer(transfer);
    if (rc < 0) {
      logInfo("libusb_submit_transfer failed (%d)  %s:%d\n", rc, UNIT, __LINE__);
      stopStream = true;
      return;
    }
    inFlight++;
  } else {
    logInfo("libusb_err_counter (%d), %s:%d\n", err_counter, UNIT, __LINE__);
  }
}

void ZOLReadOn(Works* works, UsbBus* usb) {
  bus = usb;
  logInfo("Operations init rumo-comms version 1.0\n");
  trace("Operations init rumo-comms version 1.0\n");
  // Module state outlives a run. A draining or stopStream left true by the last one would stop
  // cb_in from resubmitting, and stopStream would also keep the loop from starting.
  err_counter = 0;
  status_usb_open = 0;
  stopStream = false;
  draining = false;
  inFlight = 0;
  divide = 1;

  UsbTransfer* transfers[ZOL_TRANSFERS] = {};
  std::unique_ptr<unsigned char[]> buffers[ZOL_TRANSFERS];
  std::unique_ptr<float[]> outs[ZOL_TRANSFERS];
  static ZolTransferRecord records[ZOL_TRANSFERS];
  bool streaming = false;

  // The order matters: transfers are collected while the device is still open, then it is closed,
  // and the bus is shut down last.
  auto finish = [&]() {
    if (streaming) release(transfers, buffers, outs, records);
    // Frees what was allocated when the start failed before streaming; after release these
    // pointers are already null.
    for (auto*& t : transfers)
      if (t) {
        bus->freeTransfer(t);
        t = nullptr;
      }
    ExitZolread(works);
    bus->freeDeviceList();
    bus->exit();
    bus = nullptr;
  };

  int rc = bus->init();
  if (rc < 0) {
    logInfo("Init Error %d\n", rc);
    return finish();
  }
  bus->setDebug(3);
  if (!openDevice(works)) return finish();

  // cb_in needs the offsets to scale the first block, so they are read before any transfer is
  // submitted, and the first failed read ends the run.
  if (!readOffset(0x4028, "Global Offset: %f\n", "Global Offset failed (%d)\n", &globalOffset) ||
      !readOffset(0x402C, "LP Offset: %f\n", "LP Offset failed (%d)\n", &lpOffset) ||
      !readOffset(0x4030, "ATT Offset: %f\n", "ATT Offset failed (%d)\n", &attOffset))
    return finish();

  fifoCommand(0, 0xE900, "Stop FIFO\n", "Stop FIFO failed (%d)\n");
  fifoCommand(0, 0xE800, "Init FIFO\n", "Init FIFO failed (%d)\n");
  unsigned char syn[1] = {};
  rc = bus->controlIn(VENDOR_IN, 0xE1, 1, 0xE900, syn, 1, 0);
  if (rc != 1 || syn[0] != 0xE9) logInfo("Enable SYN failed (%d %02X)\n", rc, syn[0]);
  logInfo("SYN Enabled\n");

  for (int i = 0; i < ZOL_TRANSFERS; i++) {
    transfers[i] = bus->allocTransfer();
    if (!transfers[i]) {
      logInfo("libusb_alloc_transfer failed\n");
      return finish();
    }
  }
  logInfo("libusb_alloc_transfer succedeed\n");
  for (int i = 0; i < ZOL_TRANSFERS; i++) {
    buffers[i] = std::make_unique<unsigned char[]>(ZOL_TRANSFER_BYTES);
    outs[i] = std::make_unique<float[]>(ZOL_BLOCK_FLOATS);
    // The record carries what cb_in needs, as the callback receives nothing but the transfer. Its
    // address goes into userData, so it must stay valid until the transfer has been collected.
    records[i] = ZolTransferRecord{i, transfers[i], outs[i].get(), &works->trx.statusDivide, works, ZOL_BLOCK_FLOATS};
    UsbTransfer* t = transfers[i];
    t->endpoint = ZOL_ENDPOINT;
    t->buffer = buffers[i].get();
    t->length = ZOL_TRANSFER_BYTES;
    t->timeoutMs = ZOL_TRANSFER_TIMEOUT_MS;
    t->callback = cb_in;
    t->userData = &records[i];
  }
  // Set before the first submit: if a later one fails, finish then cancels and collects those
  // already in flight.
  streaming = true;
  for (int i = 0; i < ZOL_TRANSFERS; i++) {
    rc = bus->submitTransfer(transfers[i]);
    if (rc < 0) {
      if (i == ZOL_TRANSFERS - 1)
        logInfo("libusb_submit_transfer failed (%d), %s:%d\n", rc, UNIT, __LINE__);
      else
        logInfo("libusb_submit_transfer failed (%d)\n", rc);
      return finish();
    }
    inFlight++;
  }
  logInfo("libusb_submit_transfer succedeed\n");
  logInfo("SYN transfer starting\n");

  // Shutdown clears running: the loop ends then too, so that the join of
  // the closing sequence never waits on a stream that goes on.
  rc = 0;
  while (works->setup->EnableFFT.load() == '1' && err_counter <= 10 && !stopStream &&
         works->core.running.load() != 0) {
    rc = bus->handleEvents();
    // An error here is printed but does not end the loop; the loop's own conditions do that. An
    // interrupted wait is normal and stays silent.
    if (rc != 0 && rc != USB_ERROR_INTERRUPTED) {
      std::printf("%d\n", rc);
      std::fflush(stdout);
    }
    // Keeps the loop from spinning when handleEvents returns at once.
    sleepMs(1);
  }
  logInfo("libusb_handle events completed (%d)\n", rc);
  logInfo("%s Operations end\n", UNIT);
  finish();
}

// The bus object lives until ZOLReadOn returns, and finish has cleared the module's pointer to it
// by then.
void ZOLRead(Works* works) {
  std::unique_ptr<UsbBus> usb = usbOpenBus();
  ZOLReadOn(works, usb.get());
}

// The offsets as last read, and the factor used for the last converted block; recalc is 0 until a
// block has been converted.
ZolCalibration ZolReadCalibration() { return {globalOffset, lpOffset, attOffset, recalc}; }
