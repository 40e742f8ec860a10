// The USB bus: which devices are plugged in, by vendor and product id.
// On the board it is libusb's device list; on the bench the same facts
// come from the station's sysfs tree (ROOT/sys/bus/usb/devices/*/idVendor
// and idProduct, as Linux has them), which the bench's transceiver fills.
#pragma once

#include <cstdint>
#include <vector>

struct UsbDeviceId {
  uint16_t vendor;
  uint16_t product;
};

// Lists the devices. Returns 0, or -1 when the bus cannot be enumerated
// (library start, device list or a descriptor failed).
int usbListDevices(std::vector<UsbDeviceId>& out);
