/*
 * Checks how source text is parsed into a descriptor and what that descriptor then shows as a list
 * or a string. The list cases go through parsed, which builds the descriptor and hands it to
 * listItems. Its result keeps three outcomes apart: no value for what is not a list, empty Items
 * for an empty list, and an empty element for an item without a string value. Further tests cover
 * index bounds, very long or deeply nested input, and random bytes.
 */
#include "Platform/AppleEventDescriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Items = std::vector<std::optional<std::string>>;

// What the descriptor shows through its operations: no value when it cannot
// be taken as a list, else each item's string value.
std::optional<Items> listItems(const AppleEventDescriptor& descriptor) {
  auto list = descriptor.coerceToDescriptorType(kTypeAEList);
  if (!list) {
    // A descriptor that refuses to become a list must also act as an empty one when asked
    // directly. These are EXPECT checks because gtest's ASSERT macros need a function returning
    // void.
    EXPECT_EQ(descriptor.numberOfItems(), 0);
    EXPECT_FALSE(descriptor.descriptorAtIndex(1));
    return std::nullopt;
  }
  Items items;
  int64_t count = list->numberOfItems();
  // Items are numbered from 1, so the loop includes count itself.
  for (int64_t i = 1; i <= count; ++i) {
    auto item = list->descriptorAtIndex(i);
    EXPECT_TRUE(item) << i;
    // A missing item is reported above and then left out, which also shortens the result compared
    // with the wanted list.
    if (item) items.push_back(item->stringValue());
  }
  return items;
}

std::optional<Items> parsed(const std::string& source) {
  return listItems(AppleEventDescriptor::fromSource(source));
}

// Stands for a single item without a string value within Items, and for a missing string in
// StringValues.
const std::nullopt_t none = std::nullopt;

// The source with a NUL in it is given its length, 12, because a string made from the bare literal
// would end at the NUL. It shows that a NUL inside quotes is kept as part of the item.
TEST(AppleEventDescriptorTest, Lists) {
  struct Case {
    std::string source;
    Items want;
  } cases[] = {
      // A string, an item without a string value, another string.
      {R"({"a", 1, "b"})", {"a", none, "b"}},
      {"{}", {}},
      {"  {  }  \n", {}},
      {"{\"/Users/a/x.txt\", \"/tmp/y z\"}\n", {"/Users/a/x.txt", "/tmp/y z"}},
      {R"({"a","b"})", {"a", "b"}},
      {"\r\n\t{\n\t\"a\" ,\r\n\"b\"\n}\t\r\n", {"a", "b"}},
      {R"({"q\"uote", "back\\slash", "a\nb", "c\rd", "e\tf", "\\\"", ""})",
       {"q\"uote", "back\\slash", "a\nb", "c\rd", "e\tf", "\\\"", ""}},
      {"{\"Zoë ☕\", \"日本語/ファイル\"}", {"Zoë ☕", "日本語/ファイル"}},
      {std::string("{\"a\0b\", \"c\"}", 12), {std::string("a\0b", 3), "c"}},
      {"{\"  blanks  kept  \"}", {"  blanks  kept  "}},
      // Values of other kinds have no string value.
      {R"({missing value, true, 3.5, -2, 1.0E+20, "x"})", {none, none, none, none, none, "x"}},
      {R"({alias "HD:Users:a:", "b", date "Monday 1 January 2024"})", {none, "b", none}},
      {R"({"a" & "b", "c"})", {none, "c"}},
      {R"({{"a"}, "b", {{}}, {}})", {none, "b", none, none}},
      {R"({{name:"a", size:3}, "b"})", {none, "b"}},
      {"{\xC2\xAB"
       "class furl\xC2\xBB, \"b\"}",
       {none, "b"}},
      {"{\xC2\xAB"
       "data utxt007D002C\xC2\xBB, \"}, \"}",
       {none, "}, "}},
      {R"({|odd, name}|, "c"})", {none, "c"}},
      {R"({"a:b", "{c}"})", {"a:b", "{c}"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.source), c.want) << c.source;
}

// Valid values of other kinds and text that does not parse must give the same answer, no value,
// which differs from the empty Items that "{}" gives. A NUL outside quotes, before or after the
// braces, also spoils the list, although blanks and line ends there are accepted.
TEST(AppleEventDescriptorTest, NoLists) {
  const std::string sources[] = {
      // Values that are not lists.
      R"("just a string")",
      "42",
      "missing value",
      R"({name:"a", size:3})",
      R"({"a", label:"b"})",
      // Text that is no value.
      "",
      " \n",
      "garbage",
      "{",
      "}",
      R"({"a")",
      R"({"a",})",
      R"({,})",
      R"({"a",,"b"})",
      R"({"a"}})",
      R"({"a"} trailing)",
      R"(x{"a"})",
      R"({{"a"})",
      R"({"unterminated})",
      R"({"bad \q escape"})",
      R"({"ends in \)",
      R"({|open, "a"})",
      "{\xC2\xAB"
      "open, \"a\"}",
      std::string("\0{}", 3),
      std::string("{}\0", 3),
  };
  for (const auto& source : sources) EXPECT_EQ(parsed(source), std::nullopt) << source;
}

// Just a lone string literal has a string value. An empty literal gives "" and not a missing
// value, while a joined expression or a list holding one string gives none.
TEST(AppleEventDescriptorTest, StringValues) {
  struct Case {
    std::string source;
    std::optional<std::string> want;
  } cases[] = {
      {R"("just a string")", "just a string"},
      {" \"a\\\"b\\\\c\"\n", "a\"b\\c"},
      {R"("")", ""},
      {R"("a" & "b")", none},
      {R"("a)", none},
      {"3", none},
      {R"({"a"})", none},
      {"", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppleEventDescriptor::fromSource(c.source).stringValue(), c.want) << c.source;
  }
}

TEST(AppleEventDescriptorTest, ItemsOnlyWithinTheirRangeAndOnlyTheListType) {
  auto list = AppleEventDescriptor::fromSource(R"({"a", "b"})");
  // With two items the valid indexes are 1 and 2. The 64-bit extremes would expose index
  // arithmetic that overflows.
  for (int64_t index : {int64_t{0}, int64_t{-1}, int64_t{3}, INT64_MAX, INT64_MIN}) {
    EXPECT_FALSE(list.descriptorAtIndex(index)) << index;
  }
  EXPECT_EQ(list.descriptorAtIndex(2)->stringValue(), "b");
  // A list is not turned into text, even when its items are strings.
  EXPECT_FALSE(list.coerceToDescriptorType(fourCharCode("utxt")));
  EXPECT_FALSE(list.stringValue());
  // A copy reads the same.
  auto copy = *list.coerceToDescriptorType(kTypeAEList);
  EXPECT_EQ(copy.descriptorAtIndex(1)->stringValue(), "a");
}

TEST(AppleEventDescriptorTest, LongAndDeepInputs) {
  // A long list keeps every item, in order.
  std::string source = "{";
  // The first item has no comma before it, so the source begins {"0", "1", "2".
  for (int i = 0; i < 200000; ++i) source += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
  source += "}";
  auto items = parsed(source);
  // ASSERT stops the test here, as the lines below dereference items.
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 200000u);
  EXPECT_EQ(items->front(), "0");
  EXPECT_EQ(items->back(), "199999");

  // Nesting deep enough to exhaust any recursion.
  const size_t depth = 5'000'000;
  // Unclosed braces give no list. Once balanced, the outermost list has one item, itself a list,
  // hence a single none.
  EXPECT_EQ(parsed(std::string(depth, '{')), std::nullopt);
  EXPECT_EQ(parsed(std::string(depth, '{') + std::string(depth, '}')), Items{none});
  // The parentheses around the wanted Items keep the macro from splitting its arguments at the
  // comma between the braces.
  EXPECT_EQ(parsed("{\"a\", " + std::string(depth, '{') + std::string(depth, '}') + "}"),
            (Items{"a", none}));
}

TEST(AppleEventDescriptorTest, RandomBytesGiveSomeDescriptor) {
  // The fixed seed repeats the same inputs on each run, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<size_t>(random() % 4096), '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    // Braces and quotes often enough to reach deep into the parser.
    if (round % 2) bytes = "{\"" + bytes;
    // Three byte values are turned into syntax, which makes quotes, closing braces and commas
    // about twice as likely as other bytes.
    for (auto& byte : bytes) {
      if (byte == '\x01') byte = '"';
      if (byte == '\x02') byte = '}';
      if (byte == '\x03') byte = ',';
    }
    auto descriptor = AppleEventDescriptor::fromSource(bytes);
    // The returned items are ignored, as no particular result is expected; the checks inside
    // listItems still apply.
    listItems(descriptor);
  }
}

}  // namespace
