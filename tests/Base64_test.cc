/*
 * Checks Base64 encoding with and without line breaks. Fixed vectors cover padding and the whole
 * alphabet, and generated byte runs of chosen lengths cover the places where a 64-character line
 * fills up or spills over. Line breaks are CR LF between lines, with none after the last.
 */
#include "Platform/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives the bytes 0, 1, 2 and so on, which include NUL, CR and LF, so the encoder must go by
// length and not by content.
std::string countingBytes(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The lengths of the lines between CR LF pairs; a lone CR or LF fails.
std::vector<size_t> lineLengths(const std::string& text) {
  std::vector<size_t> lengths;
  // Without this, empty text would count as one line of length zero.
  if (text.empty()) return lengths;
  size_t start = 0;
  for (;;) {
    auto end = text.find("\r\n", start);
    // When no further break is found, npos as the length takes the rest of the text. A break at
    // the very end would therefore add a final 0 to the lengths and fail the comparison.
    auto line = text.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << text;
    lengths.push_back(line.size());
    if (end == std::string::npos) return lengths;
    start = end + 2;
  }
}

TEST(Base64Test, KnownEncodings) {
  struct Case {
    // Values with a NUL byte are built with an explicit length, because a plain literal would end
    // at the first NUL.
    std::string bytes;
    const char* want;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
      {std::string("\x00", 1), "AA=="},
      // Each sextet value once, in order: the whole alphabet.
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51"
                   "\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a"
                   "\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64EncodedString(c.bytes), c.want) << c.want;
    // No expected text is longer than 64 characters, so asking for lines of 64 must change
    // nothing.
    EXPECT_EQ(base64EncodedString(c.bytes, 64), c.want) << c.want;
  }
}

TEST(Base64Test, LinesOf64SeparatedByCrLf) {
  struct Case {
    // Every 3 bytes, or a remainder, become 4 characters. 48 bytes fill one line exactly, 49 give
    // 68 characters, so 64 and 4, and 100 give 136, so 64, 64 and 8.
    size_t bytes;
    std::vector<size_t> lines;
  } cases[] = {
      {0, {}},        {1, {4}},          {47, {64}},         {48, {64}},          {49, {64, 4}},
      {96, {64, 64}}, {97, {64, 64, 4}}, {100, {64, 64, 8}}, {144, {64, 64, 64}},
  };
  for (const auto& c : cases) {
    auto bytes = countingBytes(c.bytes);
    auto text = base64EncodedString(bytes, 64);
    EXPECT_EQ(lineLengths(text), c.lines) << c.bytes << " bytes: " << text;
    std::string unbroken;
    for (char ch : text) {
      if (ch != '\r' && ch != '\n') unbroken += ch;
    }
    EXPECT_EQ(unbroken, base64EncodedString(bytes)) << c.bytes << " bytes";
  }
}

TEST(Base64Test, HundredBytes) {
  EXPECT_EQ(base64EncodedString(countingBytes(100), 64),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
            "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\r\n"
            "YGFiYw==");
}

}  // namespace
