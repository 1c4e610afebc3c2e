/*
 * Checks how parseJson reads JSON text and how writeJson writes it. Tables of fixed texts and
 * values pin the edge cases, and describe turns what was read into text that also shows the kind
 * of a number, so that i1 and d1 count as different. Values drawn by randomValue and gathered by
 * sampleValues then go through two round trips, one back through parseJson and one through
 * Python's json module. The random generators have fixed seeds, so a failure comes back on the
 * next run with the same input.
 */
#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/Python.h"
#include "support/TempFolder.h"

namespace {

// Gives two lower-case digits for a byte, the high half first, as Python's bytes.hex() does; the
// comparison with Python depends on that match. A line feed becomes "0a".
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // Where char is signed, the byte 0xff would be -1 and index before the start of digits; as
    // unsigned char it gives 15 and 15.
    auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// A value with the kind of every number: i (signed 64 bits), u (unsigned 64
// bits), d (double, its shortest text); strings and keys as JSON text.
std::string describe(const Json& value) {
  // Containers call describe again for their items, so a nested value comes out as one line: {"a":
  // [1, 2.5]} gives {"a":[i1,d2.5]}. Members keep the order they have in the object, which lets a
  // test see that order.
  switch (value.kind()) {
    case boost::json::kind::object: {
      std::string out = "{";
      for (const auto& member : value.get_object()) {
        // The text is longer than its opening brace only once a member is in it, so the first
        // member gets no comma.
        if (out.size() > 1) out += ",";
        out += boost::json::serialize(member.key()) + ":" + describe(member.value());
      }
      return out + "}";
    }
    case boost::json::kind::array: {
      std::string out = "[";
      for (const Json& item : value.get_array()) {
        if (out.size() > 1) out += ",";
        out += describe(item);
      }
      return out + "]";
    }
    case boost::json::kind::string:
      return boost::json::serialize(value.get_string());
    case boost::json::kind::int64:
      return "i" + std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return "u" + std::to_string(value.get_uint64());
    case boost::json::kind::double_: {
      char text[32];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // at most 24 characters, so 32 are enough. It adds no terminating zero, hence the string
      // from text to end. Whole numbers show no point: 100.0 gives d100, and -0.0 gives d-0.
      auto end = std::to_chars(text, text + sizeof text, value.get_double()).ptr;
      return "d" + std::string(text, end);
    }
    case boost::json::kind::bool_:
      return value.get_bool() ? "true" : "false";
    case boost::json::kind::null:
      return "null";
  }
  // The cases above return for each kind; this line only gives the function a value on the path
  // after the switch.
  return "?";
}

// Lets a refused text stand in the same table as a value that was read. No value is described by a
// text starting with a parenthesis, so the two cannot be mixed up.
std::string describe(const std::optional<Json>& value) {
  return value ? describe(*value) : "(not JSON)";
}

// A number, string, literal or empty text alone is refused even where it is valid JSON, and so are
// two documents in a row and bytes that are not UTF-8.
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

// The limit is inclusive: kMaxJsonDepth levels are read and one more is refused, for arrays and
// objects alike. nested(3) gives [[[]]], and objects(2) gives {"k":{"k":0}}.
TEST(JsonTest, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1)));
  // Far past the limit the text must still be refused in the ordinary way, not by running out of
  // stack.
  EXPECT_FALSE(parseJson(nested(1000000)));
  auto objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"k\":";
    return text + "0" + std::string(depth, '}');
  };
  EXPECT_TRUE(parseJson(objects(kMaxJsonDepth)));
  EXPECT_FALSE(parseJson(objects(kMaxJsonDepth + 1)));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJson("[\"" + std::string(10000, '[') + "\\\"\"]"));
  // The same bound where an exponent past the range of int is read.
  EXPECT_TRUE(parseJson("[1e-99999999999," + nested(kMaxJsonDepth - 1) + "]"));
  // The outer bracket takes one level itself, so kMaxJsonDepth - 1 levels inside it reach the
  // limit and kMaxJsonDepth levels pass it by one.
  EXPECT_FALSE(parseJson("[1e-99999999999," + nested(kMaxJsonDepth) + "]"));
}

// What the reader gives for each document, number kinds included.
TEST(JsonTest, ReadsTheEdgeCases) {
  // The field want holds what describe gives for the text, or "(not JSON)" where parseJson has to
  // refuse it.
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      // Integers stay exact within 64 bits; beyond, and with a fraction or an
      // exponent, they are doubles.
      {"small integers", "[0, -0, 1, -1]", "[i0,i0,i1,i-1]"},
      {"int64 bounds", "[9223372036854775807, -9223372036854775808]",
       "[i9223372036854775807,i-9223372036854775808]"},
      {"past int64", "[9223372036854775808, 18446744073709551615]",
       "[u9223372036854775808,u18446744073709551615]"},
      {"past 64 bits", "[18446744073709551616, -9223372036854775809]",
       "[d18446744073709551616,d-9223372036854775808]"},
      {"30 digits", "[123456789012345678901234567890]", "[d1.2345678901234568e+29]"},
      {"fractions and exponents", "[1.0, 1e2, 1E+2, 1.5e-3, -0.0, 0.1]",
       "[d1,d100,d100,d0.0015,d-0,d0.1]"},
      {"closest doubles", "[0.30000000000000004, 2.2250738585072011e-308, 4.9e-324, -1.47e+199]",
       "[d0.30000000000000004,d2.225073858507201e-308,d5e-324,d-1.47e+199]"},
      {"largest double", "[1.7976931348623157e308]", "[d1.7976931348623157e+308]"},
      {"zero with a large exponent", "[0e400, -0.0e999, 0e309]", "[d0,d-0,d0]"},
      // Past the range of a double: infinite; below it: zero.
      {"past the largest double", "[1e400, -1e400, 1.7976931348623159e308]", "[dinf,d-inf,dinf]"},
      {"below the smallest double", "[1e-400, -1e-400]", "[d0,d-0]"},
      {"exponents past int",
       "[1e-99999999999, -1e-99999999999, 1e99999999999, 0e99999999999, -0e99999999999]",
       "[d0,d-0,dinf,d0,d-0]"},
      {"long exponent, then an empty one", "[1e99999999999, 1e]", "(not JSON)"},
      {"long exponent, then zeros", "[1e99999999999, 1e-000, 2E+0003]", "[dinf,d1,d2000]"},
      {"long exponent, strings untouched", R"(["1e99999999999", 2E+000000000000000000000003])",
       R"(["1e99999999999",d2000])"},
      {"forms JSON refuses", "[01]", "(not JSON)"},
      {"no digits after the point", "[1.]", "(not JSON)"},
      {"no digits before the point", "[.5]", "(not JSON)"},
      {"lone minus", "[-]", "(not JSON)"},
      {"plus sign", "[+1]", "(not JSON)"},
      {"empty exponent", "[1e]", "(not JSON)"},
      {"empty signed exponent", "[1e+]", "(not JSON)"},
      {"hex", "[0x10]", "(not JSON)"},
      {"NaN", "[NaN]", "(not JSON)"},
      {"Infinity", "[Infinity]", "(not JSON)"},
      // Strings: escapes, surrogate pairs, U+0000, UTF-8 of every length.
      {"escapes", R"(["\"\\\/\b\f\n\r\t"])", R"(["\"\\/\b\f\n\r\t"])"},
      {"unicode escapes", R"(["\u0041\u00e9\u20AC\ud83d\ude00"])",
       "[\"A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]"},
      {"U+0000", R"(["a\u0000b"])", R"(["a\u0000b"])"},
      {"UTF-8 of every length", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]",
       "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]"},
      {"DEL", "[\"\x7f\"]", "[\"\x7f\"]"},
      {"lone high surrogate", R"(["\ud83d"])", "(not JSON)"},
      {"lone low surrogate", R"(["\ude00"])", "(not JSON)"},
      {"high surrogate and a letter", R"(["\ud83d\u0041"])", "(not JSON)"},
      {"unknown escape", R"(["\x"])", "(not JSON)"},
      {"short unicode escape", R"(["\u12"])", "(not JSON)"},
      {"control character", "[\"\x01\"]", "(not JSON)"},
      {"raw tab", "[\"tab\there\"]", "(not JSON)"},
      // Text that is not UTF-8 makes the whole document unreadable.
      {"overlong slash", "[\"\xc0\xaf\"]", "(not JSON)"},
      {"overlong three bytes", "[\"\xe0\x80\xaf\"]", "(not JSON)"},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", "(not JSON)"},
      {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", "(not JSON)"},
      {"lead byte F5", "[\"\xf5\x80\x80\x80\"]", "(not JSON)"},
      {"cut sequence", "[\"\xc3\"]", "(not JSON)"},
      {"lone continuation", "[\"\x80\"]", "(not JSON)"},
      {"not UTF-8 in a key", "{\"k\xff\": 1}", "(not JSON)"},
      // Structure: keys, repeats, white space, literals, what may follow.
      {"repeated key: the last wins", R"({"a": 1, "b": 2, "a": 3})", R"({"a":i3,"b":i2})"},
      {"repeated key with a container", R"({"a": {"b": [1]}, "a": [true]})", R"({"a":[true]})"},
      {"empty key", R"({"": null})", R"({"":null})"},
      {"key beyond ASCII", "{\"k\xc3\xa9y\": false}", "{\"k\xc3\xa9y\":false}"},
      {"white space", " \t\r\n[ 1 , 2 ]\n ", "[i1,i2]"},
      {"trailing comma in an array", "[1,]", "(not JSON)"},
      {"trailing comma in an object", "{\"a\":1,}", "(not JSON)"},
      {"missing comma", "[1 2]", "(not JSON)"},
      {"missing colon", "{\"a\" 1}", "(not JSON)"},
      {"number as key", "{1: 2}", "(not JSON)"},
      {"cut literal", "[tru]", "(not JSON)"},
      {"literals", "[true, false, null]", "[true,false,null]"},
      {"two documents", "{}{}", "(not JSON)"},
      {"text after the document", "[] x", "(not JSON)"},
      {"byte order mark", "\xef\xbb\xbf{}", "{}"},
      {"byte order mark alone", "\xef\xbb\xbf", "(not JSON)"},
      {"byte order mark after blanks", " \xef\xbb\xbf{}", "(not JSON)"},
      {"comment", "[/* no */1]", "(not JSON)"},
      {"line comment", "// no\n[]", "(not JSON)"},
      {"members keep their order",
       R"({"event":"willAppear","context":"9A3F","payload":{"settings":{"tags":[{"color":"red","enabled":true}]}}})",
       R"({"event":"willAppear","context":"9A3F","payload":{"settings":{"tags":[{"color":"red","enabled":true}]}}})"},
  };
  for (const auto& c : cases) {
    // Comparing descriptions checks value, number kind and member order at once: 1e2 has to come
    // back as d100, and i100 would fail.
    EXPECT_EQ(describe(parseJson(c.text)), c.want) << c.name << ": " << c.text;
  }
}

// Every double as strtod reads its text: the closest one.
TEST(JsonTest, ReadsTheClosestDouble) {
  // Random bits taken as a double spread over the whole range of exponents, tiny and huge numbers
  // alike; drawing from a numeric interval would hardly reach the smallest ones. The loop ends at
  // the first failure instead of reporting thousands.
  std::mt19937_64 random(20241229);
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    std::uint64_t bits = random();
    double number;
    std::memcpy(&number, &bits, sizeof number);
    // An exponent of all ones means infinity or NaN, and neither has a JSON text.
    if (!std::isfinite(number)) continue;
    char text[40];
    // Between 1 and 17 significant digits are printed. Seventeen identify a double exactly; fewer
    // give a text that lies between doubles and has to be rounded. Rounding may also pass the
    // range: the largest double with one digit is 2e+308, which both readers take as infinite.
    std::snprintf(text, sizeof text, "[%.*g]", 1 + static_cast<int>(random() % 17), number);
    auto value = parseJson(text);
    ASSERT_TRUE(value) << text;
    const Json& read = value->get_array().at(0);
    // Starts behind the opening bracket; strtod stops by itself at the closing one.
    double want = std::strtod(text + 1, nullptr);
    if (read.is_double()) {
      // The bytes are compared because == would take -0.0 and 0.0 as equal.
      double got = read.get_double();
      EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << text;
    } else {
      // %g leaves out the point for a whole number of few digits, so 5.0 is printed as 5 and read
      // as an integer; only the value is compared then.
      EXPECT_EQ(read.to_number<double>(), want) << text;
    }
  }
}

// Pretty indents by two spaces and puts one after the colon, while an empty container stays on its
// line. Both forms keep a double recognisable as one: 2.0 is written as 2.0 or 2E0, not as 2,
// which would read back as an integer. Control characters are escaped, but the slash and DEL go
// out unchanged.
TEST(JsonTest, WritesBothForms) {
  struct Case {
    const char* name;
    Json value;
    const char* pretty;
    const char* compact;
  } cases[] = {
      {"registration",
       {{"event", "e"}, {"uuid", "u"}},
       "{\n  \"event\": \"e\",\n  \"uuid\": \"u\"\n}",
       R"({"event":"e","uuid":"u"})"},
      {"nesting",
       {{"a", {1, {{"b", nullptr}}}}, {"c", true}},
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": true\n}",
       R"({"a":[1,{"b":null}],"c":true})"},
      {"empty containers",
       {{"o", boost::json::object()}, {"a", boost::json::array()}},
       "{\n  \"o\": {},\n  \"a\": []\n}",
       R"({"o":{},"a":[]})"},
      {"empty object", boost::json::object(), "{}", "{}"},
      {"escapes", boost::json::array{"\"\\/\b\f\n\r\t\x01\x1f\x7f"},
       "[\n  \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"\n]",
       "[\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]"},
      {"U+0000", boost::json::array{std::string_view("a\0b", 3)}, "[\n  \"a\\u0000b\"\n]",
       "[\"a\\u0000b\"]"},
      {"text beyond ASCII as it is",
       {{"Gr\xc3\xbcn", "\xf0\x9f\x98\x80"}},
       "{\n  \"Gr\xc3\xbcn\": \"\xf0\x9f\x98\x80\"\n}",
       "{\"Gr\xc3\xbcn\":\"\xf0\x9f\x98\x80\"}"},
      {"integers", boost::json::array{INT64_MIN, INT64_MAX, UINT64_MAX, 0, -1},
       "[\n  -9223372036854775808,\n  9223372036854775807,\n  18446744073709551615,\n  0,\n  -1\n]",
       "[-9223372036854775808,9223372036854775807,18446744073709551615,0,-1]"},
      {"doubles", boost::json::array{2.0, 0.1, -0.0, 1e300, 5e-324},
       "[\n  2.0,\n  0.1,\n  -0.0,\n  1e+300,\n  5e-324\n]", "[2E0,1E-1,-0E0,1E300,5E-324]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJson(c.value, JsonForm::Pretty), c.pretty) << c.name;
    EXPECT_EQ(writeJson(c.value, JsonForm::Compact), c.compact) << c.name;
  }
}

// Json values hold any bytes and any double, so the check falls to the writer. A document can be
// readable and still not writable: [1e400] is read as infinity, for which JSON has no text.
TEST(JsonTest, RefusesWhatCannotBeWritten) {
  const double infinity = std::numeric_limits<double>::infinity();
  // The offending part sits at the top, deep inside or in a key, so one bad string anywhere makes
  // the whole value fail, in either form.
  struct Case {
    const char* name;
    Json value;
  } cases[] = {
      {"a string that is not UTF-8", Json("\xff")},
      {"a cut sequence deep inside", {{"a", {1, {{"b", "cut \xc3"}}}}}},
      {"a key that is not UTF-8", {{"k\xed\xa0\x80", 1}}},
      {"infinity", boost::json::array{infinity}},
      {"minus infinity", {{"n", -infinity}}},
      {"NaN", boost::json::array{std::nan("")}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(writeJson(c.value, JsonForm::Pretty)) << c.name;
    EXPECT_FALSE(writeJson(c.value, JsonForm::Compact)) << c.name;
  }
}

// The limit is the largest size allowed: a text of exactly that many bytes is returned, and one
// byte less gives nothing.
TEST(JsonTest, StopsAtTheSizeLimit) {
  Json value = {{"event", "setTitle"}, {"payload", {{"title", std::string(5000, 'x')}}}};
  for (JsonForm form : {JsonForm::Pretty, JsonForm::Compact}) {
    std::size_t size = writeJson(value, form)->size();
    EXPECT_EQ(writeJson(value, form, size)->size(), size);
    EXPECT_FALSE(writeJson(value, form, size - 1));
    // A limit of 100 bytes runs out in the middle of the title of 5000 characters, not between two
    // members.
    EXPECT_FALSE(writeJson(value, form, 100));
  }
  // Indentation alone passes the limit: 500 levels with a few thousand
  // leaves; the writer must stop early, not build the whole text.
  Json deep = boost::json::array(3000, Json(0));
  // Afterwards each of the 3000 zeros stands 501 levels deep behind 1002 spaces, which makes about
  // 3 MB; the brackets of the 500 outer arrays add about half a megabyte. The text therefore
  // passes 1 MiB and fits into 4 MiB.
  for (int i = 0; i < 500; ++i) deep = boost::json::array{std::move(deep)};
  EXPECT_FALSE(writeJson(deep, JsonForm::Pretty, 1 << 20));
  ASSERT_TRUE(writeJson(deep, JsonForm::Pretty, 4 << 20));
  EXPECT_GT(writeJson(deep, JsonForm::Pretty, 4 << 20)->size(), 3000u * 1000u);
  // Escapes count as they are written: 6 bytes for each control character.
  Json controls = boost::json::array{std::string(1000, '\x01')};
  // The string holds 1000 bytes, but its escapes take 6000 and the brackets, quotes, indentation
  // and line breaks 8 more. A count of the unescaped bytes would let it through at 5000; 6010
  // leaves room for the real 6008.
  EXPECT_FALSE(writeJson(controls, JsonForm::Pretty, 5000));
  EXPECT_TRUE(writeJson(controls, JsonForm::Pretty, 6010));
}

// Draws one value, calling itself for the items of containers. Each draw moves the shared
// generator on, so adding or reordering draws changes all values that follow for the same seed.
Json randomValue(std::mt19937& random, int depth) {
  static const char* const texts[] = {
      "",         "plain",    "event",       "with \"quotes\"",  "back\\slash", "line\nfeed\ttab",
      "\x01\x1f", "del \x7f", "Gr\xC3\xBCn", "\xF0\x9F\x98\x80", "/slash/",     "\xE2\x82\xAC uro",
  };
  // Holds the bounds of both integer kinds and doubles that look like integers, such as 2.0 and
  // 123456789.0, which have to stay doubles after a round trip.
  const Json numbers[] = {0,     -1,  INT64_MIN, INT64_MAX, UINT64_MAX, 1.5,  -0.0,
                          1e300, 0.1, -2.5e-8,   2.0,       5e-324,     1e21, 123456789.0};
  // Beyond depth 3 only the four scalar kinds are left, which ends the recursion: at most four
  // containers lie inside one another.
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
      boost::json::array array;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        array.push_back(randomValue(random, depth + 1));
      }
      return array;
    }
    default: {
      boost::json::object object;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        // A key drawn twice replaces the earlier value, so the object may end up with fewer
        // members than n counted.
        object[texts[random() % std::size(texts)]] = randomValue(random, depth + 1);
      }
      return object;
    }
  }
}

// A few values written by hand, then 2000 random ones. Each call seeds its own generator, so both
// round-trip tests get the same list.
std::vector<Json> sampleValues() {
  std::vector<Json> values = {
      {{"event", "setTitle"},
       {"context", "9A3F0C21B7D84E5F8A6B2C1D0E9F8A7B"},
       {"payload", {{"target", 0}, {"title", "Gr\xC3\xBCn"}}}},
      boost::json::object(),
      boost::json::array(),
      {{"a", boost::json::array()}},
  };
  std::mt19937 random(20240603);
  for (int i = 0; i < 2000; ++i) {
    // Arrays and objects only: the reader takes nothing else at the top.
    Json value = randomValue(random, 0);
    // A scalar is wrapped to make it readable again: 1.5 becomes [1.5].
    values.push_back(value.is_structured() ? value : boost::json::array{value});
  }
  return values;
}

// The descriptions are compared, not the values, so a number that changed its kind, a zero that
// lost its sign or members in another order all count as differences.
TEST(JsonTest, WrittenTextReadsBackTheSame) {
  for (const Json& value : sampleValues()) {
    for (JsonForm form : {JsonForm::Pretty, JsonForm::Compact}) {
      auto text = writeJson(value, form);
      ASSERT_TRUE(text) << describe(value);
      EXPECT_EQ(describe(parseJson(*text)), describe(value)) << *text;
    }
  }
}

// Python's own json module reads the pretty-printed text; each value comes
// back as the same tree, numbers as the same integers or the same doubles,
// strings as the same characters.
TEST(JsonTest, PythonReadsThePrettyFormAsTheSameValue) {
  // Integers without their width (Python has one kind), doubles by their
  // bits, strings by their UTF-8 bytes.
  struct Shape {
    // Has to give the same text as shape in the Python script below, character for character. The
    // comma follows each item, the last included, which spares both sides a special case; {"a": 1}
    // gives {61:n1,}.
    static std::string of(const Json& value) {
      switch (value.kind()) {
        case boost::json::kind::object: {
          std::string out = "{";
          for (const auto& member : value.get_object()) {
            out += hex(member.key()) + ":" + of(member.value()) + ",";
          }
          return out + "}";
        }
        case boost::json::kind::array: {
          std::string out = "[";
          for (const Json& item : value.get_array()) out += of(item) + ",";
          return out + "]";
        }
        case boost::json::kind::string:
          return "s" + hex(value.get_string());
        case boost::json::kind::int64:
          return "n" + std::to_string(value.get_int64());
        case boost::json::kind::uint64:
          return "n" + std::to_string(value.get_uint64());
        case boost::json::kind::double_: {
          double number = value.get_double();
          unsigned char bits[8];
          std::memcpy(bits, &number, 8);
          // These are the bytes as they lie in memory, while the script packs with '<d',
          // little-endian; the two agree on a little-endian machine.
          return "d" + hex(std::string_view(reinterpret_cast<char*>(bits), 8));
        }
        case boost::json::kind::bool_:
          return value.get_bool() ? "T" : "F";
        case boost::json::kind::null:
          return "N";
      }
      return "?";
    }
  };
  TempFolder folder;
  std::vector<Json> values = sampleValues();
  std::string documents;
  // Inside strings the writer escapes line breaks and \x1e, so a raw line break in the text is
  // always layout, and swapping it for \x1e can be undone without loss.
  for (const Json& value : values) {
    auto text = writeJson(value, JsonForm::Pretty);
    ASSERT_TRUE(text);
    // One document a line for Python: the pretty text's own line breaks as \x1e.
    for (char c : *text) documents += c == '\n' ? '\x1e' : c;
    // The last document ends with a line break too; the script drops the empty piece that split
    // leaves after it with [:-1].
    documents += '\n';
  }
  // The script asks for bool before int because True is an int in Python and would print as n1. It
  // prints one shape a line, in the order of the documents.
  auto printed = runPython(R"(
import json, struct, sys
def shape(v):
    if isinstance(v, bool): return 'T' if v else 'F'
    if v is None: return 'N'
    if isinstance(v, int): return 'n%d' % v
    if isinstance(v, float): return 'd' + struct.pack('<d', v).hex()
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, list): return '[' + ''.join(shape(i) + ',' for i in v) + ']'
    return '{' + ''.join(k.encode('utf-8').hex() + ':' + shape(i) + ',' for k, i in v.items()) + '}'
with open(sys.argv[1], encoding='utf-8') as f:
    for line in f.read().split('\n')[:-1]:
        print(shape(json.loads(line.replace('\x1e', '\n'))))
)",
                           {folder.write("documents", documents)});
  ASSERT_TRUE(printed);
  std::vector<std::string> shapes;
  // Cuts the output at each line break; end is the position of the break, and the next shape
  // starts one behind it.
  for (std::size_t start = 0, end; (end = printed->find('\n', start)) != std::string::npos;
       start = end + 1) {
    shapes.push_back(printed->substr(start, end - start));
  }
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(shapes.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(shapes[i], Shape::of(values[i])) << *writeJson(values[i], JsonForm::Pretty);
  }
}

}  // namespace
