/*
 * Encodes and decodes base64url without padding by streaming bits through a small buffer, six bits
 * per character and eight per byte.
 */
#include "util/base64.h"

#include <cstdint>

namespace util {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string base64URLEncode(std::string_view data) {
  std::string out;
  // Four characters per three bytes, rounded up: 1 byte gives 2, 3 bytes give 4.
  out.reserve((data.size() * 4 + 2) / 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : data) {
    const auto c = static_cast<unsigned char>(ch);
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
    }
  }
  // Leftover bits are filled with zeros to a whole character: for one byte, 2 bits remain and are
  // shifted up by 4.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
  return out;
}

std::optional<std::string> base64URLDecode(std::string_view text) {
  // A lone trailing character holds 6 bits, too few for a byte, so a length of 4k+1 cannot come
  // from the encoder.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace util
