// A USB bus served in this process: a list of devices, the control
// requests' answers from a table, and the bulk transfers queued in the
// order they were submitted, the oldest completed first, cancelled ones
// handed back before anything else, as libusb hands them back. What a
// completion carries is the device's own business (completions()): the
// bench's I/Q device paces its blocks in real time, a test scripts each
// outcome, the benchmark has the next block always ready.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/Usb.h"

// libusb's codes for the failures a simulated device reports.
inline constexpr int USB_ERROR_ACCESS = -3;
inline constexpr int USB_ERROR_NO_DEVICE = -4;
inline constexpr int USB_ERROR_NOT_FOUND = -5;
inline constexpr int USB_ERROR_PIPE = -9;

class SimulatedUsbBus : public UsbBus {
 public:
  using Request = std::tuple<uint8_t, uint16_t, uint16_t>;  // bRequest, wValue, wIndex

  // The device list, and the answers to vendor requests (device to host);
  // a request not in the table is stalled, as a device does with one it
  // does not know.
  std::vector<UsbDeviceIds> devices;
  std::map<Request, std::vector<unsigned char>> answers;

  int init() override { return 0; }
  void setDebug(int) override {}
  int listDevices() override { return static_cast<int>(devices.size()); }
  int deviceIds(int index, UsbDeviceIds* ids) override;
  int open(int index) override;
  void freeDeviceList() override {}
  int kernelDriverActive(int) override { return 0; }
  int detachKernelDriver(int) override { return 0; }
  int claimInterface(int) override { return 0; }
  int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                uint16_t length, unsigned timeoutMs) override;
  UsbTransfer* allocTransfer() override;
  void freeTransfer(UsbTransfer* transfer) override;
  int submitTransfer(UsbTransfer* transfer) override;
  int cancelTransfer(UsbTransfer* transfer) override;
  // One round: a cancelled transfer goes back first; otherwise the oldest
  // in flight, when the device completes it this round.
  int handleEvents() override;
  void close() override {}
  void exit() override {}

  int inFlight() const { return static_cast<int>(inflight_.size()); }

 protected:
  // Fills the oldest transfer in flight with its outcome (status,
  // actualLength, the buffer's bytes) and returns true; or returns false
  // when the device has nothing for it this round (it may wait a little
  // first, as the event wait of libusb does).
  virtual bool complete(UsbTransfer* transfer) = 0;
  // The oldest transfer in flight, or null.
  UsbTransfer* oldest() const { return inflight_.empty() ? nullptr : inflight_.front(); }

 private:
  std::vector<std::unique_ptr<UsbTransfer>> owned_;
  std::deque<UsbTransfer*> inflight_, cancelled_;
};
