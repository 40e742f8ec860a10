/*
 * Puts libusb behind the UsbBus interface and lists the ids of the devices present; on the bench,
 * usbOpenBus() takes its bus from usbOpenBenchIq() and usbListDevices() reads sysfs. With libusb,
 * init() makes the context, listDevices() fills the list that deviceIds() and open() index, and
 * open() gives the handle that control and bulk transfers use. A submitted transfer comes back
 * through trampoline() while libusb handles events, as in handleEvents().
 */
#include "platform/Usb.h"

#include <libusb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UsbBenchIq.h"

namespace {

// Carries a libusb completion back to our transfer record.
void LIBUSB_CALL trampoline(libusb_transfer* raw) {
  // submitTransfer() stored the record as user_data. Status and length are copied first so that
  // the callback can read them, and t is not touched after it.
  auto* t = static_cast<UsbTransfer*>(raw->user_data);
  t->status = static_cast<int>(raw->status);
  t->actualLength = raw->actual_length;
  if (t->callback) t->callback(t);
}

class UsbLibBus final : public UsbBus {
 public:
  // libusb wants the handle closed and the devices released before the context goes. Each step
  // clears its pointer, so one already done by hand is not repeated.
  ~UsbLibBus() override {
    close();
    freeDeviceList();
    exit();
  }
  int init() override { return libusb_init(&ctx_); }
  void setDebug(int level) override {
    if (ctx_) libusb_set_option(ctx_, LIBUSB_OPTION_LOG_LEVEL, level);
  }
  int listDevices() override {
    ssize_t n = libusb_get_device_list(ctx_, &list_);
    if (n < 0) {
      list_ = nullptr;
      return static_cast<int>(n);
    }
    count_ = static_cast<int>(n);
    return count_;
  }
  int deviceIds(int index, UsbDeviceIds* ids) override {
    if (!list_ || index < 0 || index >= count_) return LIBUSB_ERROR_NOT_FOUND;
    libusb_device_descriptor d{};
    int rc = libusb_get_device_descriptor(list_[index], &d);
    if (rc < 0) return rc;
    ids->vendor = d.idVendor;
    ids->product = d.idProduct;
    return 0;
  }
  int open(int index) override {
    if (!list_ || index < 0 || index >= count_) return LIBUSB_ERROR_NOT_FOUND;
    return libusb_open(list_[index], &handle_);
  }
  void freeDeviceList() override {
    // The 1 also drops the list's reference on each device; an open handle holds its own, so it
    // outlives the list.
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    count_ = 0;
  }
  int kernelDriverActive(int i) override { return libusb_kernel_driver_active(handle_, i); }
  int detachKernelDriver(int i) override { return libusb_detach_kernel_driver(handle_, i); }
  int claimInterface(int i) override { return libusb_claim_interface(handle_, i); }
  int controlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                unsigned timeoutMs) override {
    return libusb_control_transfer(handle_, type, request, value, index, data, length, timeoutMs);
  }
  UsbTransfer* allocTransfer() override {
    // 0 means no isochronous packets: these transfers are bulk only.
    libusb_transfer* raw = libusb_alloc_transfer(0);
    if (!raw) return nullptr;
    auto* t = new UsbTransfer;
    t->impl = raw;
    return t;
  }
  void freeTransfer(UsbTransfer* t) override {
    if (!t) return;
    libusb_free_transfer(static_cast<libusb_transfer*>(t->impl));
    delete t;
  }
  int submitTransfer(UsbTransfer* t) override {
    auto* raw = static_cast<libusb_transfer*>(t->impl);
    // Filled again on each submission, so changes to the record's buffer, length or time-out count
    // from the next one. Record and buffer must live until the completion.
    libusb_fill_bulk_transfer(raw, handle_, t->endpoint, t->buffer, t->length, trampoline, t, t->timeoutMs);
    return libusb_submit_transfer(raw);
  }
  int cancelTransfer(UsbTransfer* t) override {
    // Only asks for the cancellation: the transfer still completes through trampoline(), and must
    // not be freed before that.
    return libusb_cancel_transfer(static_cast<libusb_transfer*>(t->impl));
  }
  int handleEvents() override { return libusb_handle_events_completed(ctx_, nullptr); }
  void close() override {
    if (handle_) libusb_close(handle_);
    handle_ = nullptr;
  }
  void exit() override {
    if (ctx_) libusb_exit(ctx_);
    ctx_ = nullptr;
  }

 private:
  libusb_context* ctx_ = nullptr;
  libusb_device** list_ = nullptr;
  int count_ = 0;
  libusb_device_handle* handle_ = nullptr;
};

constexpr const char* SYSFS_USB = "/sys/bus/usb/devices";

// Reads a hexadecimal id of 16 bits: "00ff" and a newline give 255, while "1ffff", a text without
// digits or an unreadable file gives -1.
int hexFile(const std::string& path) {
  std::string text;
  // A sysfs attribute is at most a page, whatever it holds.
  if (readWholeFile(path.c_str(), text, 4096) != 0) return -1;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 16);
  if (end == text.c_str() || v < 0 || v > 0xFFFF) return -1;
  return static_cast<int>(v);
}

// The bench's bus: every device folder that has both ids.
int listSysfs(std::vector<UsbDeviceId>& out) {
  std::vector<std::string> names;
  if (listDirectory(SYSFS_USB, names) != 0) return 0;  // no folder: nothing plugged in
  for (const std::string& n : names) {
    std::string dir = std::string(SYSFS_USB) + "/" + n;
    // Interface folders such as 1-1:1.0 carry no ids of their own and drop out here.
    int vendor = hexFile(dir + "/idVendor"), product = hexFile(dir + "/idProduct");
    if (vendor >= 0 && product >= 0)
      out.push_back({static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)});
  }
  return 0;
}

// Reading ids needs no opened device. The temporary bus is torn down by its destructor on every
// return.
int listLibusb(std::vector<UsbDeviceId>& out) {
  std::unique_ptr<UsbBus> bus(newUsbLibBus());
  int rc = bus->init();
  if (rc < 0) {
    logError("Init Error %d", rc);
    return -1;
  }
  bus->setDebug(LIBUSB_LOG_LEVEL_INFO);
  int count = bus->listDevices();
  if (count < 0) {
    logError("Get Device Error");
    return -1;
  }
  for (int i = 0; i < count; i++) {
    UsbDeviceIds ids;
    // One unreadable descriptor fails the whole listing; out keeps the ids added before it.
    if (bus->deviceIds(i, &ids) < 0) return -1;
    out.push_back({ids.vendor, ids.product});
  }
  return 0;
}

}  // namespace

UsbBus* newUsbLibBus() { return new UsbLibBus; }

std::unique_ptr<UsbBus> usbOpenBus() {
  if (onBench()) return usbOpenBenchIq(IQ_SHARED_FILE);
  return std::unique_ptr<UsbBus>(newUsbLibBus());
}

int usbListDevices(std::vector<UsbDeviceId>& out) {
  out.clear();
  return onBench() ? listSysfs(out) : listLibusb(out);
}
