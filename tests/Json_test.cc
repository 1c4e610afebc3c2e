/*
 * Holds parseJson and writeJson up against nlohmann's own parser and serializer, so that most
 * cases need no expected result written down. Reading goes through expectAsReference, which runs
 * both readers on one text and compares acceptance, value types and values; it gets fixed edge
 * cases and then randomly damaged messages. Writing is compared with dump over random value trees,
 * where a refusal by either side counts as a result too. The limits that parseJson sets for
 * itself, on nesting and on the top-level type, have direct tests. The random generators have
 * fixed seeds, so a failing input comes up again on the next run.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// nlohmann's own reader, with the same rule for the top level: the reader
// must give exactly what it gives, value types included.
std::optional<Json> referenceParse(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, which the next
  // line turns into an empty result.
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !(value.is_object() || value.is_array())) return std::nullopt;
  return value;
}

// Compares types before values at every level, because nlohmann's == converts between number
// types: a signed 1, an unsigned 1 and 1.0 are equal to it, and a reader that picked the wrong
// type would go unnoticed.
bool sameJson(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameJson(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // The sizes are equal by now, so one end test is enough for both iterators.
    for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
      if (it.key() != other.key() || !sameJson(it.value(), other.value())) return false;
    }
    return true;
  }
  // -0.0 and 0.0 compare equal but are different values.
  if (a.is_number_float() && std::signbit(a.get<double>()) != std::signbit(b.get<double>())) {
    return false;
  }
  // Both sides have the same type here, so == cannot hide a number conversion.
  return a == b;
}

std::string describe(const std::optional<Json>& value) {
  // The last argument escapes everything outside ASCII, so differing characters can be told apart
  // in a failure message.
  return value ? value->dump(-1, ' ', true) : std::string("(not JSON)");
}

// Passes when both readers refuse the text, or when both accept it and the trees match. The test
// of !got comes after the has_value comparison, so the optionals are dereferenced only when both
// hold a value.
void expectAsReference(const std::string& text) {
  auto got = parseJson(text);
  auto want = referenceParse(text);
  EXPECT_TRUE(got.has_value() == want.has_value() && (!got || sameJson(*got, *want)))
      << "input: " << testing::PrintToString(text) << "\n got: " << describe(got)
      << "\nwant: " << describe(want);
}

TEST(JsonTest, OnlyObjectsAndArraysAtTheTop) {
  struct Case {
    std::string text;
    bool json;
  } cases[] = {
      {"{}", true},     {"[]", true},    {" {\"a\":1} ", true}, {"1", false},
      {"\"s\"", false}, {"null", false}, {"true", false},       {"", false},
      {"{", false},     {"{}{}", false}, {"\xff", false},       {"[\"\xc3\"]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseJson(c.text).has_value(), c.json) << c.text;
}

TEST(JsonTest, NestingLimit) {
  // Gives depth opening brackets and as many closing ones: nested(2) is "[[]]", which is two
  // levels.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parseJson(nested(1000000)));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJson("[\"" + std::string(10000, '[') + "\\\"\"]"));
  // The same bound where an exponent past the range of int is read.
  EXPECT_TRUE(parseJson("[1e-99999999999," + nested(kMaxJsonDepth - 1) + "]"));
  // The outer bracket is a level of its own: kMaxJsonDepth levels inside it make one too many,
  // while kMaxJsonDepth - 1 just fit.
  EXPECT_FALSE(parseJson("[1e-99999999999," + nested(kMaxJsonDepth) + "]"));
}

TEST(JsonTest, WritingForms) {
  Json value = {{"event", "e"}, {"uuid", "u"}};
  EXPECT_EQ(writeJson(value, JsonForm::Compact), R"({"event":"e","uuid":"u"})");
  auto pretty = writeJson(value, JsonForm::Pretty);
  ASSERT_TRUE(pretty);
  EXPECT_NE(pretty->find("\n  \"event\""), std::string::npos) << *pretty;
  // A lone 0xff byte is not UTF-8, so there is no valid JSON for it; the writer reports that by an
  // empty result.
  EXPECT_FALSE(writeJson(Json(std::string("\xff")), JsonForm::Compact));
}

TEST(JsonTest, ReadsAsNlohmannsReaderDoes) {
  // These are C strings, so a raw NUL byte would cut a case short; NUL appears only as an escape.
  // Neighbouring literals with no comma between them join into one case, as with
  // "[[1e-99999999999]" and "]".
  const char* cases[] = {
      // Numbers: signed and unsigned, past 64 bits, floats, forms JSON refuses.
      "[0, -0, 1, -1, 9223372036854775807, 9223372036854775808, -9223372036854775808]",
      "[-9223372036854775809, 18446744073709551615, 18446744073709551616, 1e2, 1E+2, 1.5e-3]",
      "[0.1, 0.30000000000000004, 2.2250738585072011e-308, 4.9e-324, 1e-400, -0.0]",
      "[123456789012345678901234567890, 1.7976931348623157e308, 1.7976931348623159e308]",
      "[1e400]",
      "[1e-99999999999]",
      "[1e99999999999]",
      "[1e-99999999999, 1e400]",
      "[[1e-99999999999]"
      "]",
      "[-1e400]",
      "[01]",
      "[1.]",
      "[.5]",
      "[-]",
      "[+1]",
      "[1e]",
      "[1e+]",
      "[0x10]",
      "[NaN]",
      "[Infinity]",
      // Strings: escapes, surrogates, control characters, UTF-8 of every length.
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20AC\ud83d\ude00", "\u0000"])",
      R"(["\ud83d"])",
      R"(["\ude00"])",
      R"(["\ud83d\u0041"])",
      R"(["\x"])",
      R"(["\u12"])",
      "[\"\x01\"]",
      "[\"\x7f\"]",
      "[\"tab\there\"]",
      "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]",
      "[\"\xc0\xaf\"]",
      "[\"\xe0\x80\xaf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xf5\x80\x80\x80\"]",
      "[\"\xc3\"]",
      "[\"\x80\"]",
      // Structure: keys, repeats, white space, literals, what may follow the value.
      R"({"a": 1, "a": 2})",
      R"({"a": {"b": [1]}, "a": [true]})",
      R"({"": null})",
      "{\"k\xc3\xa9y\": false}",
      " \t\r\n[ 1 , 2 ]\n ",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{1: 2}",
      "[tru]",
      "[nul]",
      "[true, false, null]",
      "{}{}",
      "[] x",
      "\xef\xbb\xbf{}",
      "\xef\xbb\xbf",
      " \xef\xbb\xbf{}",
      "[/* no */1]",
      "// no\n[]",
      "",
      R"({"event":"willAppear","context":"9A3F","payload":{"settings":{"tags":[{"color":"red","enabled":true}]},"coordinates":{"column":2,"row":1}}})",
  };
  for (const char* text : cases) expectAsReference(text);
}

TEST(JsonTest, ReadsMutatedMessagesAsNlohmannsReaderDoes) {
  const std::vector<std::string> seeds = {
      R"({"action":"vornwick.corlavaine.tag-red","event":"keyDown","context":"9A3F0C21",)"
      R"("device":"55F1","payload":{"settings":{"tag":"Gr\u00fcn","color":"Green","tags":)"
      R"([{"color":"Blue","enabled":false}]},"coordinates":{"column":2,"row":1},)"
      R"("isInMultiAction":false,"n":[-1,2.5e3,0,18446744073709551616]}})",
      "[\"\xc3\xa9\", {\"\\ud83d\\ude00\": [null, true, -0.0e-0, 1e308]}]",
  };
  // Bytes that make and break JSON, put in, changed and cut at random.
  const std::string alphabet =
      "{}[]\":,\\ \t\n-+.eE0123456789aeflnrstu\x01\x7f\xc3\xa9\xed\xa0\xf0\x9f\xff";
  // The standard fixes the output of mt19937 for a given seed, so the same edits are made on each
  // run.
  std::mt19937 random(20240601);
  // Stops at the first mismatch, so its message is not buried under thousands of others.
  for (int round = 0; round < 20000 && !HasFailure(); ++round) {
    std::string text = seeds[round % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 4);
    // A cut at position 0 empties the text, and a further edit would then compute a remainder by
    // zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = random() % text.size();
      // The alphabet holds single bytes of multi-byte characters, so many edits leave broken
      // UTF-8.
      char c = alphabet[random() % alphabet.size()];
      switch (random() % 4) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        case 2:
          text.erase(at, 1);
          break;
        default:
          text.resize(at);
          break;
      }
    }
    expectAsReference(text);
  }
}

// nlohmann's own writer, the writer's reference.
std::optional<std::string> referenceDump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const Json::exception&) {
    // dump throws on a string that is not UTF-8; the empty result matches the one writeJson gives.
    return std::nullopt;
  }
}

Json randomValue(std::mt19937& random, int depth) {
  static const char* const texts[] = {
      "",         "plain",    "event",       "with \"quotes\"",  "back\\slash", "line\nfeed\ttab",
      "\x01\x1f", "del \x7f", "Gr\xC3\xBCn", "\xF0\x9F\x98\x80", "bad \xFF",    "cut \xC3",
  };
  // Covers the three number types: plain integers are signed, UINT64_MAX and 42u unsigned, the
  // rest floats.
  const Json numbers[] = {0,    -1,    INT64_MIN, INT64_MAX, UINT64_MAX, 1.5,
                          -0.0, 1e300, 0.1,       -2.5e-8,   42u};
  // Below depth 3 only the four scalar kinds are drawn, which ends the recursion: containers occur
  // at depths 0 to 3 and their scalars at 4 at the deepest.
  int kind = static_cast<int>(random() % (depth > 3 ? 4 : 6));
  switch (kind) {
    case 0:
      return texts[random() % std::size(texts)];
    case 1:
      return numbers[random() % std::size(numbers)];
    case 2:
      return random() % 2 == 0;
    case 3:
      return nullptr;
    case 4: {
      Json array = Json::array();
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        array.push_back(randomValue(random, depth + 1));
      }
      return array;
    }
    default: {
      Json object = Json::object();
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        // A repeated key replaces the earlier value, so an object may end up with fewer members
        // than were drawn. Keys come from the same texts, so a key can be broken UTF-8 as well.
        object[texts[random() % std::size(texts)]] = randomValue(random, depth + 1);
      }
      return object;
    }
  }
}

TEST(JsonTest, WritesAsNlohmannsWriterDoes) {
  Json command = {{"event", "setTitle"},
                  {"context", "9A3F0C21B7D84E5F8A6B2C1D0E9F8A7B"},
                  {"payload", {{"target", 0}, {"title", "Gr\xC3\xBCn"}}}};
  std::vector<Json> values = {command, Json::object(), Json::array(), {{"a", Json::array()}}};
  std::mt19937 random(20240603);
  for (int i = 0; i < 5000; ++i) values.push_back(randomValue(random, 0));
  for (const Json& value : values) {
    // An indent of -1 makes dump write everything on one line, the counterpart of the compact
    // form.
    for (auto [form, indent] : {std::pair{JsonForm::Pretty, 2}, std::pair{JsonForm::Compact, -1}}) {
      auto want = referenceDump(value, indent);
      EXPECT_EQ(writeJson(value, form), want) << (want ? *want : value.dump(-1, ' ', true));
    }
  }
}

}  // namespace
