#include "Platform/ExtendedAttributes.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "support/TempFolder.h"

namespace {

constexpr const char* kName = "com.apple.metadata:_kMDItemUserTags";
constexpr const char* kLinuxName = "user.com.apple.metadata:_kMDItemUserTags";

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class ExtendedAttributesTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string file_ = folder_.write("file", "contents");
};

TEST_F(ExtendedAttributesTest, WritesAndReadsWholeValuesInTheUserNamespace) {
  std::string bytes("bplist00\0\x01\xff tail", 17);
  ASSERT_TRUE(writeExtendedAttribute(file_, kName, bytes));
  auto read = readExtendedAttribute(file_, kName);
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(read.value(), bytes);

  // Another tool sees the carried-over name and the same bytes.
  EXPECT_EQ(run("getfattr --only-values -n '" + std::string(kLinuxName) + "' '" + file_ + "'"),
            bytes);

  // Replacing with a shorter value leaves nothing of the longer one; empty is a value too.
  ASSERT_TRUE(writeExtendedAttribute(file_, kName, "short"));
  EXPECT_EQ(readExtendedAttribute(file_, kName).value(), "short");
  ASSERT_TRUE(writeExtendedAttribute(file_, kName, ""));
  auto empty = readExtendedAttribute(file_, kName);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value(), "");

  // A value that another tool wrote is read back.
  ASSERT_EQ(
      system(("setfattr -n '" + std::string(kLinuxName) + "' -v 0x00ff01 '" + file_ + "'").c_str()),
      0);
  EXPECT_EQ(readExtendedAttribute(file_, kName).value(), std::string("\x00\xff\x01", 3));
}

TEST_F(ExtendedAttributesTest, FailuresCarryTheErrno) {
  auto absent = readExtendedAttribute(file_, kName);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, kNoSuchAttribute);

  auto missing = readExtendedAttribute(folder_.file("missing"), kName);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(writeExtendedAttribute(folder_.file("missing"), kName, "x").error().code, ENOENT);

  EXPECT_EQ(readExtendedAttribute(file_, "").error().code, EINVAL);
  EXPECT_EQ(writeExtendedAttribute(file_, "", "x").error().code, EINVAL);
  // The empty name must not have reached the file as "user.".
  EXPECT_EQ(listxattr(file_.c_str(), nullptr, 0), 0);
}

// The system's limit is 255 bytes for the whole name, "user." included.
TEST_F(ExtendedAttributesTest, NamesUpToTheSystemsLimit) {
  std::string longest(250, 'n');
  ASSERT_TRUE(writeExtendedAttribute(file_, longest, "value"));
  EXPECT_EQ(readExtendedAttribute(file_, longest).value(), "value");
  EXPECT_EQ(getxattr(file_.c_str(), ("user." + longest).c_str(), nullptr, 0), 5);

  std::string tooLong(251, 'n');
  EXPECT_EQ(writeExtendedAttribute(file_, tooLong, "value").error().code, ERANGE);
  EXPECT_EQ(readExtendedAttribute(file_, tooLong).error().code, ERANGE);
}

TEST_F(ExtendedAttributesTest, SymbolicLinksAreNotFollowed) {
  ASSERT_TRUE(writeExtendedAttribute(file_, kName, "target's"));
  std::string link = folder_.file("link");
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);

  // The link's own attribute is meant: it has none, and Linux allows none in
  // the user namespace on a link.
  EXPECT_FALSE(readExtendedAttribute(link, kName));
  EXPECT_FALSE(writeExtendedAttribute(link, kName, "link's"));
  EXPECT_EQ(readExtendedAttribute(file_, kName).value(), "target's");
}

TEST_F(ExtendedAttributesTest, ValueTooLargeForTheFileSystemFailsAndKeepsTheOldOne) {
  ASSERT_TRUE(writeExtendedAttribute(file_, kName, "old"));
  Status status = writeExtendedAttribute(file_, kName, std::string(70000, 'x'));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().code, 0);
  EXPECT_EQ(readExtendedAttribute(file_, kName).value(), "old");
}

// A value that grows or shrinks between the two reads must still come back
// whole: one of the values written, never a cut or padded one.
TEST_F(ExtendedAttributesTest, ValueChangingDuringTheReadComesBackWhole) {
  const std::string small = "small";
  const std::string large(3000, 'L');
  ASSERT_TRUE(writeExtendedAttribute(file_, kName, small));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      const std::string& value = i % 2 ? large : small;
      lsetxattr(file_.c_str(), kLinuxName, value.data(), value.size(), 0);
    }
  });
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    auto read = readExtendedAttribute(file_, kName);
    if (!read) {
      EXPECT_EQ(read.error().code, ERANGE);
      ++failures;
      continue;
    }
    ASSERT_TRUE(read.value() == small || read.value() == large) << read.value().size();
  }
  stop = true;
  writer.join();
  EXPECT_LT(failures, 3000);
}

}  // namespace
