// The maker's USB ids: its vendor id and the product ids of its
// transceiver and of its two receiver models, from /opt/set/usbid.txt,
// read once at start. One "name value" line each, values in hexadecimal:
//   vendor 04b4
//   transceiver 00f1
//   receiverS1 00f2
//   receiverS2 00f3
// A missing file, an unknown name or a bad value leaves the default.
#pragma once

struct Works;

inline constexpr const char* USB_ID_FILE = "/opt/set/usbid.txt";
inline constexpr int USB_DEFAULT_VENDOR = 0x04b4;
inline constexpr int USB_DEFAULT_TRANSCEIVER = 0x00f1;
inline constexpr int USB_DEFAULT_RECEIVER_S1 = 0x00f2;
inline constexpr int USB_DEFAULT_RECEIVER_S2 = 0x00f3;

void LoadUsbIds(Works* works);
