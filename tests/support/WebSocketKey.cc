/*
 * Derives the handshake accept value from a client's key by running SHA-1 over the key with a
 * fixed suffix and Base64 over the raw digest. The decoder reverses the encoder and looks
 * characters up in the same alphabet. All functions work on their arguments alone, so calls need
 * no order or locking. Digests and decoded results are raw bytes in a std::string and may hold
 * zero bytes.
 */
#include "support/WebSocketKey.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint32_t rotate(std::uint32_t value, int bits) {
  // Holds for bits from 1 to 31 only, since a shift by 32 is undefined; the calls here use 1, 5
  // and 30.
  return (value << bits) | (value >> (32 - bits));
}

}  // namespace

std::string sha1(std::string_view bytes) {
  std::array<std::uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string message(bytes);
  std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
  // Pads to 56 bytes modulo 64 so that the 8-byte length ends a block exactly: a 3-byte message
  // fills one block, a 56-byte one needs two.
  message.push_back(static_cast<char>(0x80));
  while (message.size() % 64 != 56) message.push_back('\0');
  for (int shift = 56; shift >= 0; shift -= 8) {
    message.push_back(static_cast<char>((bitLength >> shift) & 0xFF));
  }
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::array<std::uint32_t, 80> w{};
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 4; ++j) {
        // Without the unsigned cast, bytes from 0x80 up could sign-extend and overwrite the bytes
        // already shifted in.
        w[i] = (w[i] << 8) | static_cast<unsigned char>(message[block + i * 4 + j]);
      }
    }
    for (int i = 16; i < 80; ++i) w[i] = rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    auto [a, b, c, d, e] = h;
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      std::uint32_t next = rotate(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rotate(b, 30), b = a, a = next;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::string digest;
  for (auto word : h) {
    for (int shift = 24; shift >= 0; shift -= 8) digest.push_back(static_cast<char>(word >> shift));
  }
  return digest;
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // A group of n input bytes gives n + 1 characters, then padding: "f" becomes "Zg==".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = 0;
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=');
    }
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      std::size_t value = 0;
      // Padding counts only in the last two places of the last group, and nothing else may follow
      // it. Each '=' adds six zero bits and drops one output byte, so "Zg==" gives one byte. Empty
      // text decodes to an empty string, not to nullopt.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else if (padding > 0 || (value = kAlphabet.find(c)) == std::string_view::npos) {
        return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    for (int j = 0; j < 3 - padding; ++j) out.push_back(static_cast<char>(group >> (16 - 8 * j)));
  }
  return out;
}

std::string webSocketAccept(std::string_view key) {
  return base64Encode(sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}
