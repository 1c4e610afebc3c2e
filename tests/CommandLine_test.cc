/*
 * Checks how the program's arguments become options or a refusal message. The parser returns a
 * variant, so each test first asserts which alternative it holds and then reads it. Arguments are
 * taken as option and value pairs, and the number of arguments is checked before their contents.
 */
#include "Common/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts the program name in front, as in argv, so the count the parser sees is one more than the
// list: four pairs make the required 9. No null pointer follows the last argument.
std::variant<CommandLineOptions, std::string> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "corlavaine");
  return parseCommandLine(static_cast<int>(args.size()), args.data());
}

// Leading blanks and one sign are skipped, then digits are read up to the first other character:
// "123abc" gives 123 and "0x1F" gives 0. Without digits the result is 0, and values beyond 32 bits
// stop at the nearest limit.
TEST(CommandLineTest, PortValues) {
  struct Case {
    const char* value;
    int32_t port;
  } cases[] = {
      {"123", 123},
      {"123abc", 123},
      {"  123", 123},
      {"+123", 123},
      {"-1", -1},
      {"0", 0},
      {"abc", 0},
      {"0x1F", 0},
      {"", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483648},
      {"\t\n 7", 7},
      {"+-1", 0},
      {"- 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(readPort(c.value), c.port) << "value: " << c.value;
}

TEST(CommandLineTest, PairsInAnyOrderAndRepeated) {
  auto parsed =
      parse({"-info", "{}", "-registerEvent", "reg", "-pluginUUID", "uuid", "-port", "9"});
  ASSERT_TRUE(std::holds_alternative<CommandLineOptions>(parsed));
  auto options = std::get<CommandLineOptions>(parsed);
  EXPECT_EQ(options.port, 9);
  EXPECT_EQ(options.pluginUUID, "uuid");
  EXPECT_EQ(options.registerEvent, "reg");
  EXPECT_EQ(options.info, "{}");

  // The second -port takes the place of -info to keep the count at 9. The last value wins, and a
  // missing -info is no error.
  parsed = parse({"-port", "1", "-pluginUUID", "u", "-registerEvent", "r", "-port", "2"});
  ASSERT_TRUE(std::holds_alternative<CommandLineOptions>(parsed));
  EXPECT_EQ(std::get<CommandLineOptions>(parsed).port, 2);
  EXPECT_FALSE(std::get<CommandLineOptions>(parsed).info);
}

// Checks run in a fixed order, count, port, UUID, then event, and only the first failure is
// reported: port 0 with an empty UUID complains about the port. Option names must match exactly,
// including case and the single dash.
TEST(CommandLineTest, Refusals) {
  struct Case {
    std::vector<const char*> args;
    // A port of 0 is treated as missing. That is how "-port -pluginUUID" ends up here: the second
    // word is read as a number and gives 0.
    const char* message;
  } cases[] = {
      {{}, "Invalid number of parameters 1 instead of 9"},
      {{"-port", "1", "-pluginUUID", "u", "-registerEvent", "r", "-info"},
       "Invalid number of parameters 8 instead of 9"},
      {{"-port", "1", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}", "x", "y"},
       "Invalid number of parameters 11 instead of 9"},
      {{"-PORT", "1", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
      {{"--port", "1", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
      {{"-port", "0", "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
      {{"-port", "5", "-pluginUUID", "", "-registerEvent", "r", "-info", "{}"},
       "Invalid plugin UUID"},
      {{"-port", "5", "-x", "u", "-registerEvent", "r", "-info", "{}"}, "Invalid plugin UUID"},
      {{"-port", "5", "-pluginUUID", "u", "-registerEvent", "", "-info", "{}"},
       "Invalid registerEvent"},
      // A value that is not UTF-8 is absent.
      {{"-port", "5", "-pluginUUID", "\xff", "-registerEvent", "r", "-info", "{}"},
       "Invalid plugin UUID"},
      // The second entry of a pair is always a value.
      {{"-port", "-pluginUUID", "-pluginUUID", "u", "-registerEvent", "r", "-info", "{}"},
       "Invalid port number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    // Must be an assertion that stops the test, since std::get throws when the variant holds
    // options instead.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
    EXPECT_EQ(std::get<std::string>(parsed), c.message);
  }
}

// An unknown pair is skipped without complaint, so the call succeeds with info unset.
TEST(CommandLineTest, UnknownOptionInPlaceOfInfo) {
  auto parsed = parse({"-port", "5", "-pluginUUID", "u", "-registerEvent", "r", "-other", "{}"});
  ASSERT_TRUE(std::holds_alternative<CommandLineOptions>(parsed));
  EXPECT_FALSE(std::get<CommandLineOptions>(parsed).info);
}

}  // namespace
