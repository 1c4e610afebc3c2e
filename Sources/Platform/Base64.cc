/*
 * Encodes bytes three at a time into four characters, then cuts the finished text into lines when
 * a length is given.
 */
#include "Platform/Base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64EncodedString(std::string_view bytes, size_t lineLength) {
  std::string plain;
  plain.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < n) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (size_t k = 0; k < 4; ++k) {
      // n input bytes give n + 1 characters, then padding: the single byte 0x4D makes the group
      // 0x4D0000, whose indexes 19 and 16 give "TQ==".
      plain += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  if (lineLength == 0 || plain.size() <= lineLength) return plain;

  std::string lines;
  lines.reserve(plain.size() + plain.size() / lineLength * 2);
  for (size_t i = 0; i < plain.size(); i += lineLength) {
    if (i != 0) lines += "\r\n";
    lines.append(plain, i, lineLength);
  }
  return lines;
}
