/*
 * Moves each bulk transfer from submission to its callback through two queues of raw pointers,
 * while a separate list owns the memory. A submitted transfer waits in flight until the device
 * completes it or a cancel moves it to the other queue. Each event round runs at most one
 * callback, so callers keep calling to drain the queues.
 */
#include "platform/UsbSimulated.h"

#include <algorithm>
#include <cstring>

int SimulatedUsbBus::deviceIds(int index, UsbDeviceIds* ids) {
  if (index < 0 || index >= static_cast<int>(devices.size())) return USB_ERROR_NOT_FOUND;
  *ids = devices[index];
  return 0;
}

int SimulatedUsbBus::open(int index) {
  return index < 0 || index >= static_cast<int>(devices.size()) ? USB_ERROR_NOT_FOUND : 0;
}

int SimulatedUsbBus::controlIn(uint8_t, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                               uint16_t length, unsigned) {
  auto it = answers.find({request, value, index});
  if (it == answers.end()) return USB_ERROR_PIPE;
  // A longer answer is cut: 8 bytes asked of a 64-byte answer return 8.
  size_t n = std::min<size_t>(length, it->second.size());
  if (n > 0) std::memcpy(data, it->second.data(), n);
  return static_cast<int>(n);
}

UsbTransfer* SimulatedUsbBus::allocTransfer() {
  owned_.push_back(std::make_unique<UsbTransfer>());
  return owned_.back().get();
}

void SimulatedUsbBus::freeTransfer(UsbTransfer* transfer) {
  // Never while the bus still holds it: a late completion would write
  // into freed memory.
  auto held = [transfer](const std::deque<UsbTransfer*>& q) {
    return std::find(q.begin(), q.end(), transfer) != q.end();
  };
  // A refused transfer stays owned until freed again after its callback, or until the bus goes.
  if (held(inflight_) || held(cancelled_)) return;
  std::erase_if(owned_, [transfer](const std::unique_ptr<UsbTransfer>& t) { return t.get() == transfer; });
}

int SimulatedUsbBus::submitTransfer(UsbTransfer* transfer) {
  inflight_.push_back(transfer);
  return 0;
}

int SimulatedUsbBus::cancelTransfer(UsbTransfer* transfer) {
  auto it = std::find(inflight_.begin(), inflight_.end(), transfer);
  if (it == inflight_.end()) return USB_ERROR_NOT_FOUND;
  inflight_.erase(it);
  cancelled_.push_back(transfer);
  return 0;
}

int SimulatedUsbBus::handleEvents() {
  if (!cancelled_.empty()) {
    UsbTransfer* t = cancelled_.front();
    // Off the queue before the callback, so the callback may free or resubmit it.
    cancelled_.pop_front();
    t->status = USB_TRANSFER_CANCELLED;
    t->actualLength = 0;
    t->callback(t);
    return 0;
  }
  if (inflight_.empty()) return 0;
  UsbTransfer* t = inflight_.front();
  // An unfinished transfer keeps its place, holding back those behind it.
  if (!complete(t)) return 0;
  inflight_.pop_front();
  t->callback(t);
  return 0;
}
