/*
 * Generates time-ordered identifiers after a prefix. One mutex-guarded generator keeps the last
 * millisecond and 80 bits of entropy across calls, so identifiers made within one millisecond
 * count upwards from fresh random bytes.
 */
#include "ids.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace emulator {

std::string newID(std::string_view prefix) {
  static constexpr char kAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";
  static std::mutex mutex;
  static uint64_t lastMillis = 0;
  static std::array<uint8_t, 10> entropy{};

  std::lock_guard lock(mutex);
  auto millis = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  // In the same millisecond, or when the clock steps back, the last timestamp is kept and the
  // entropy grows by one as a big-endian number, carrying into the next byte whenever a byte wraps
  // to 0.
  if (millis <= lastMillis) {
    millis = lastMillis;
    for (size_t i = entropy.size(); i-- > 0 && ++entropy[i] == 0;) {
    }
  } else {
    lastMillis = millis;
    RAND_bytes(entropy.data(), static_cast<int>(entropy.size()));
    entropy[0] &= 0x7f;  // leaves room to count upwards without overflow
  }

  // 128 bits: time in the high 48, entropy in the low 80; 26 base-32 digits carry 130 bits.
  std::array<uint8_t, 16> bits{};
  for (size_t i = 0; i < 6; ++i) bits[i] = static_cast<uint8_t>(millis >> (8 * (5 - i)));
  for (size_t i = 0; i < 10; ++i) bits[6 + i] = entropy[i];
  std::string out(prefix);
  for (int digit = 0; digit < 26; ++digit) {
    // Digit 0 starts at bit -2, so two leading zeros pad 128 bits to 130; digit 1 starts at bit 3
    // and reads bits 3 to 7 of byte 0.
    int bitPos = digit * 5 - 2;  // the first digit holds only 3 bits
    int value = 0;
    for (int b = 0; b < 5; ++b) {
      int pos = bitPos + b;
      value <<= 1;
      if (pos >= 0) value |= (bits[static_cast<size_t>(pos / 8)] >> (7 - pos % 8)) & 1;
    }
    out += kAlphabet[value];
  }
  return out;
}

}  // namespace emulator
