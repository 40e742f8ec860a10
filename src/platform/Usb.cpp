#include "platform/Usb.h"

#include <libusb-1.0/libusb.h>

#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace {

constexpr const char* SYSFS_USB = "/sys/bus/usb/devices";

int hexFile(const std::string& path) {
  std::string text;
  if (readWholeFile(path.c_str(), text, 64) != 0) return -1;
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
    int vendor = hexFile(dir + "/idVendor"), product = hexFile(dir + "/idProduct");
    if (vendor >= 0 && product >= 0)
      out.push_back({static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)});
  }
  return 0;
}

int listLibusb(std::vector<UsbDeviceId>& out) {
  libusb_context* ctx = nullptr;
  int rc = libusb_init(&ctx);
  if (rc < 0) {
    logError("Init Error %d", rc);
    return -1;
  }
  libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(ctx, &list);
  if (count < 0) {
    logError("Get Device Error");
    libusb_exit(ctx);
    return -1;
  }
  int result = 0;
  for (ssize_t i = 0; i < count; i++) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) < 0) {
      result = -1;
      break;
    }
    out.push_back({d.idVendor, d.idProduct});
  }
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return result;
}

}  // namespace

int usbListDevices(std::vector<UsbDeviceId>& out) {
  out.clear();
  return onBench() ? listSysfs(out) : listLibusb(out);
}
