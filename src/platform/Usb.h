// The USB door. Two uses: which devices are plugged in, by vendor and
// product id (on the board libusb's device list; on the bench the station's
// sysfs tree, ROOT/sys/bus/usb/devices/*/idVendor and idProduct, as Linux
// has them, which the bench's transceiver fills); and the few libusb calls
// the I/Q stream uses, behind a small interface so that the start
// sequence, the completion callback and every failure path can run against
// a scripted device in tests (the bench has no I/Q device).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct UsbDeviceId {
  uint16_t vendor;
  uint16_t product;
};

// Lists the devices. Returns 0, or -1 when the bus cannot be enumerated
// (library start, device list or a descriptor failed).
int usbListDevices(std::vector<UsbDeviceId>& out);

// Transfer outcomes, numbered as libusb numbers them.
enum UsbTransferStatus {
  USB_TRANSFER_COMPLETED = 0,
  USB_TRANSFER_ERROR = 1,
  USB_TRANSFER_TIMED_OUT = 2,
  USB_TRANSFER_CANCELLED = 3,
  USB_TRANSFER_STALL = 4,
  USB_TRANSFER_NO_DEVICE = 5,
  USB_TRANSFER_OVERFLOW = 6,
};

// libusb's code for an event wait cut short by a signal.
inline constexpr int USB_ERROR_INTERRUPTED = -10;

struct UsbTransfer;
using UsbTransferCallback = void (*)(UsbTransfer*);

// One asynchronous bulk transfer; the bus fills status and actualLength
// before it calls the callback.
struct UsbTransfer {
  unsigned char endpoint = 0;
  unsigned char* buffer = nullptr;
  int length = 0;
  unsigned timeoutMs = 0;
  UsbTransferCallback callback = nullptr;
  void* userData = nullptr;
  int status = USB_TRANSFER_COMPLETED;
  int actualLength = 0;
  // The bus's own handle of the transfer.
  void* impl = nullptr;
};

struct UsbDeviceIds {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// One bus session: one device list and at most one open device. Every call
// returns 0 or a positive count on success and a negative libusb code on
// failure, as libusb does.
class UsbBus {
 public:
  virtual ~UsbBus() = default;
  virtual int init() = 0;
  virtual void setDebug(int level) = 0;
  // Takes the device list; its length.
  virtual int listDevices() = 0;
  virtual int deviceIds(int index, UsbDeviceIds* ids) = 0;
  virtual int open(int index) = 0;
  virtual void freeDeviceList() = 0;
  virtual int kernelDriverActive(int interfaceNumber) = 0;
  virtual int detachKernelDriver(int interfaceNumber) = 0;
  virtual int claimInterface(int interfaceNumber) = 0;
  // A control transfer from the device; the number of bytes received.
  virtual int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        unsigned char* data, uint16_t length, unsigned timeoutMs) = 0;
  virtual UsbTransfer* allocTransfer() = 0;
  virtual void freeTransfer(UsbTransfer* transfer) = 0;
  virtual int submitTransfer(UsbTransfer* transfer) = 0;
  virtual int cancelTransfer(UsbTransfer* transfer) = 0;
  // Waits for and handles pending events, calling completed callbacks.
  virtual int handleEvents() = 0;
  virtual void close() = 0;
  virtual void exit() = 0;
};

// The real bus, through libusb-1.0.
UsbBus* newUsbLibBus();

// The station's bus: libusb on the board; on a station root the bench's
// I/Q device, so that a root never reaches the host's own USB devices.
std::unique_ptr<UsbBus> usbOpenBus();
