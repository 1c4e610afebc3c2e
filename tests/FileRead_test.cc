#include "Platform/FileRead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/TempFolder.h"

namespace {

TEST(FileReadTest, ReadsWholeFilesUpToTheBound) {
  TempFolder temp;
  const std::string small = temp.write("small", std::string("a\0b", 3));
  auto read = readWholeFile(small);
  ASSERT_TRUE(read) << read.error().description;
  EXPECT_EQ(read.value(), std::string("a\0b", 3));

  // Past several reads of the buffer's size, at the bound and one byte over.
  const std::string content(200000, 'x');
  const std::string file = temp.write("large", content);
  auto atBound = readWholeFile(file, content.size());
  ASSERT_TRUE(atBound) << atBound.error().description;
  EXPECT_EQ(atBound.value(), content);
  auto overBound = readWholeFile(file, content.size() - 1);
  ASSERT_FALSE(overBound);
  EXPECT_EQ(overBound.error().code, EFBIG);

  // The default bound: a few MiB.
  std::filesystem::resize_file(file, kMaxWholeFileBytes);
  EXPECT_TRUE(readWholeFile(file));
  std::filesystem::resize_file(file, kMaxWholeFileBytes + 1);
  EXPECT_EQ(readWholeFile(file).error().code, EFBIG);
}

// Files whose size the system does not report are bounded as they are read.
TEST(FileReadTest, FilesWithoutASizeAreBoundedWhileRead) {
  auto status = readWholeFile("/proc/self/status");
  ASSERT_TRUE(status) << status.error().description;
  EXPECT_NE(status.value().find("Name:"), std::string::npos);
  auto cut = readWholeFile("/proc/self/status", 10);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, EFBIG);
}

TEST(FileReadTest, WhatIsNoRegularFileIsUnreadable) {
  TempFolder temp;
  const std::string fifo = temp.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(readWholeFile(fifo));  // at once, without a writer
  EXPECT_FALSE(readWholeFile(temp.path()));
  auto missing = readWholeFile(temp.file("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().description.find("No such file"), std::string::npos);
}

}  // namespace
