#include "Platform/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A no-break space is a word separator outside ASCII: text with one at its
// end takes the Unicode road, and the space itself comes back unchanged.
constexpr const char* kNoBreakSpace = "\xC2\xA0";
constexpr const char* kEAcute = "\xC3\xA9";

// Every ASCII character alone, after a letter and after a blank, so that each
// is met at a word's start and inside a word.
std::vector<std::string> asciiSamples() {
  std::vector<std::string> samples;
  for (int c = 0; c < 0x80; ++c) {
    std::string one(1, static_cast<char>(c));
    samples.push_back(one);
    samples.push_back("a" + one + "b");
    samples.push_back("A" + one + "B");
    samples.push_back(" " + one + "Z");
  }
  return samples;
}

TEST(TextTest, CapitalizedForm) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", ""},
      {"red", "Red"},
      {"RED", "Red"},
      {"gReEn", "Green"},
      {"work in progress", "Work In Progress"},
      {"tab\tline\nfeed\rreturn", "Tab\tLine\nFeed\rReturn"},
      {"  two  blanks", "  Two  Blanks"},
      {"o'neil-smith 2nd", "O'neil-smith 2nd"},
      {"gr\xC3\xBCn GR\xC3\x9CN", "Gr\xC3\xBCn Gr\xC3\xBCn"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
      {"a\xC2\xA0"
       "b",
       "A\xC2\xA0"
       "B"},
      {"bad \xFF"
       "byte",
       "Bad \xFF"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(capitalized(c.text), c.want) << c.text;
}

TEST(TextTest, AsciiCapitalizesAsTheUnicodeRoadDoes) {
  for (const auto& sample : asciiSamples()) {
    EXPECT_EQ(capitalized(sample + kNoBreakSpace), capitalized(sample) + kNoBreakSpace)
        << "character " << static_cast<int>(sample[sample.size() > 1 ? 1 : 0]);
  }
}

TEST(TextTest, CapitalizedFormOfAsciiWithoutMakingIt) {
  const std::string forms[] = {"", "A", "Red", "RED", "red", "Work In Progress", " Z", "\tA"};
  for (const auto& sample : asciiSamples()) {
    const std::string candidates[] = {capitalized(sample), sample, forms[sample.size() % 8]};
    for (const auto& form : candidates) {
      EXPECT_EQ(isCapitalizedFormOfAscii(form, sample), capitalized(sample) == form)
          << testing::PrintToString(sample) << " / " << testing::PrintToString(form);
    }
  }
  EXPECT_TRUE(isCapitalizedFormOfAscii("Work In Progress", "work in PROGRESS"));
  EXPECT_FALSE(isCapitalizedFormOfAscii("Work in progress", "work in progress"));
  EXPECT_FALSE(isCapitalizedFormOfAscii("Red", "Re"));
}

TEST(TextTest, AsciiIsItsOwnCanonicalForm) {
  for (const auto& sample : asciiSamples()) {
    EXPECT_EQ(canonicalForm(sample), sample);
    // The Unicode road leaves the ASCII part alone too.
    EXPECT_EQ(canonicalForm(sample + kEAcute), sample + kEAcute)
        << "character " << static_cast<int>(sample[sample.size() > 1 ? 1 : 0]);
  }
}

TEST(TextTest, CanonicalEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Red", "Red", true},
      {"Red", "red", false},
      {"Red", "Blue", false},
      {"", "", true},
      {"", "Red", false},
      {"Gr\xC3\xBCn", "Gru\xCC\x88n", true},  // precomposed and decomposed u with diaeresis
      {"Gru\xCC\x88n", "Gr\xC3\xBCn", true},
      {"Gr\xC3\xBCn", "Grun", false},
      {"\xE2\x84\xAA", "K", true},  // the Kelvin sign is K
      {"K", "\xE2\x84\xAA", true},
      {"\xE2\x84\xAA", "k", false},
      {"\xCD\xBE", ";", true},  // the Greek question mark is a semicolon
      {"bad \xFF", "bad \xFF", true},
      {"bad \xFF", "bad \xFE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(TextTest, WellFormedUtf8) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII\n\x7f", true},
      {"Gr\xC3\xBCn \xE6\x9D\xB1 \xF0\x9F\x98\x80", true},
      {"ASCII then \x80", false},   // a continuation byte alone
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"cut \xE6\x9D", false},  // truncated at the end
      {"cut \xE6\x9D in the middle", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

// Names with lone surrogates or U+0000 compare on the rest of their text.
TEST(TextTest, ComparisonsWorkAroundWhatIsNotUtf8) {
  const std::string lone = "\xED\xA0\x80";
  EXPECT_EQ(canonicalForm("Gru\xCC\x88n" + lone + "e\xCC\x81"), "Gr\xC3\xBCn" + lone + kEAcute);
  EXPECT_TRUE(canonicallyEqual("Gru\xCC\x88n" + lone, "Gr\xC3\xBCn" + lone));
  EXPECT_FALSE(canonicallyEqual("Gr\xC3\xBCn" + lone, "Gr\xC3\xBCn"));
  EXPECT_EQ(canonicalForm("a\xFF"
                          "e\xCC\x81"),
            std::string("a\xFF") + kEAcute);
  EXPECT_TRUE(equalInCapitalizedForm("gr\xC3\xBCn" + lone, "GRU\xCC\x88N" + lone));
  EXPECT_TRUE(equalInCapitalizedForm(std::string("wo\0rk", 5), std::string("WO\0RK", 5)));
  EXPECT_FALSE(equalInCapitalizedForm(std::string("wo\0rk", 5), "work"));
}

// The capitalized comparison, for ASCII without making the forms, agrees with
// comparing the keys.
TEST(TextTest, EqualInCapitalizedForm) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Red", "red", true},
      {"RED", "rEd", true},
      {"work in progress", "Work In Progress", true},
      {"Red", "Reds", false},
      {"Red", "Blue", false},
      {"", "", true},
      {"gr\xC3\xBCn", "GR\xC3\x9CN", true},
      {"Gru\xCC\x88n", "gr\xC3\xBCn", true},
      {"\xE2\x84\xAA", "k", true},  // the Kelvin sign capitalizes as K
      {"red blue", "redblue", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalInCapitalizedForm(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(capitalizedKey(c.a) == capitalizedKey(c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(hasCapitalizedKey(c.a, capitalizedKey(c.b)), c.equal) << c.a << " / " << c.b;
  }
}

TEST(TextTest, Utf16CodeUnitsBothWays) {
  struct Case {
    const char* label;
    std::string text;
    std::u16string units;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII with U+0000", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two and three bytes", "\xC3\xBC\xE6\x9D\xB1", u"\u00fc\u6771"},
      {"a pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"lone lead", "a\xED\xA0\x80", u"a\xD800"},
      {"lone trail", "\xED\xBF\xBFz", u"\xDFFFz"},
      {"trail then lead", "\xED\xB0\x80\xED\xA0\x80", u"\xDC00\xD800"},
      {"largest", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromText(c.text), c.units) << c.label;
    std::string back = "<";
    appendUtf16AsText(back, c.units);
    EXPECT_EQ(back, "<" + c.text) << c.label;
  }
  // Neither UTF-8 nor its generalized form.
  const char* const refused[] = {
      "\x80",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "cut \xE6\x9D",
      "\xED\xA0\xBD\xED\xB8\x80",  // a pair as two sequences has the 4-byte form only
  };
  for (const char* text : refused) EXPECT_FALSE(utf16FromText(text)) << text;
}

}  // namespace
