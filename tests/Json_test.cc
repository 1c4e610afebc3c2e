#include "Platform/Json.h"

#include <gtest/gtest.h>

namespace {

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
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parseJson(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parseJson(nested(1000000)));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJson("[\"" + std::string(10000, '[') + "\\\"\"]"));
}

TEST(JsonTest, WritingForms) {
  Json value = {{"event", "e"}, {"uuid", "u"}};
  EXPECT_EQ(writeJson(value, JsonForm::Compact), R"({"event":"e","uuid":"u"})");
  auto pretty = writeJson(value, JsonForm::Pretty);
  ASSERT_TRUE(pretty);
  EXPECT_NE(pretty->find("\n  \"event\""), std::string::npos) << *pretty;
  EXPECT_FALSE(writeJson(Json(std::string("\xff")), JsonForm::Compact));
}

}  // namespace
