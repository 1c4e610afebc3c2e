/*
 * Checks that homeFolder() takes HOME when it is set and not empty, and otherwise the pw_dir of
 * the real user's password entry.
 */
#include "Platform/HomeFolder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

class HomeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      setenv("HOME", saved_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  // Stays without a value when HOME was unset, so TearDown unsets it again rather than leaving an
  // empty string.
  std::optional<std::string> saved_;
};

TEST_F(HomeFolderTest, HomeVariableFirstThenThePasswordDatabase) {
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(homeFolder(), "/some/where");

  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  setenv("HOME", "", 1);
  EXPECT_EQ(homeFolder(), std::string(entry->pw_dir));
  unsetenv("HOME");
  EXPECT_EQ(homeFolder(), std::string(entry->pw_dir));
}

}  // namespace
