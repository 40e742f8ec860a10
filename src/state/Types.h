// Field types of the shared record. A field one thread writes and another
// reads is atomic, so a polling loop always sees the change and the race
// checker stays quiet; texts that cross threads are copied under a small
// mutex (SharedText).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

using au8 = std::atomic<uint8_t>;
using ai8 = std::atomic<int8_t>;
using au16 = std::atomic<uint16_t>;
using ai16 = std::atomic<int16_t>;
using au32 = std::atomic<uint32_t>;
using ai32 = std::atomic<int32_t>;
using af32 = std::atomic<float>;
using af64 = std::atomic<double>;
using achar = std::atomic<char>;

static_assert(sizeof(au8) == 1 && sizeof(achar) == 1 && sizeof(ai32) == 4, "field widths");
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "word fields must be lock-free");

// A NUL-terminated text field of N bytes (N-1 characters) shared between
// threads: writers replace it whole, readers take a copy.
template <size_t N>
class SharedText {
 public:
  static constexpr size_t size = N;

  SharedText() = default;
  // A text the field holds from the start.
  explicit SharedText(const char* text) { copyIn(text); }

  void set(const char* text) {
    std::lock_guard<std::mutex> lock(m_);
    copyIn(text);
  }
  void set(const std::string& text) { set(text.c_str()); }
  // Copies into out (outSize bytes, always terminated).
  void get(char* out, size_t outSize) const {
    if (outSize == 0) return;
    std::lock_guard<std::mutex> lock(m_);
    size_t n = strnlen(buf_, N);
    if (n >= outSize) n = outSize - 1;
    memcpy(out, buf_, n);
    out[n] = 0;
  }
  std::string str() const {
    std::lock_guard<std::mutex> lock(m_);
    return std::string(buf_, strnlen(buf_, N));
  }
  bool empty() const {
    std::lock_guard<std::mutex> lock(m_);
    return buf_[0] == 0;
  }

 private:
  void copyIn(const char* text) {
    size_t n = text ? strnlen(text, N - 1) : 0;
    memcpy(buf_, text ? text : "", n);
    buf_[n] = 0;
  }
  mutable std::mutex m_;
  char buf_[N] = {};
};
