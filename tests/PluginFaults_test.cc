#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ExtendedAttributes.h"
#include "Plugin.h"
#include "support/TempFolder.h"

namespace {

constexpr std::string_view kTagsAttribute = "com.apple.metadata:_kMDItemUserTags";

// A plug-in with a fixed selection that lets the test change the files right
// after the press has read their tags and before it writes them.
class ChangingPlugin : public Plugin {
 public:
  ChangingPlugin(std::vector<FileURL> files, std::function<void()> change)
      : files_(std::move(files)), change_(std::move(change)) {}

  std::optional<std::vector<FileURL>> getSelectedFileUrls() const override { return files_; }
  TagList getCommonTags(const std::vector<FileURL>& files) const override {
    TagList common = Plugin::getCommonTags(files);
    change_();
    return common;
  }

 private:
  std::vector<FileURL> files_;
  std::function<void()> change_;
};

std::optional<std::string> attributeBytes(const std::string& path) {
  auto bytes = readExtendedAttribute(path, kTagsAttribute);
  if (!bytes) return std::nullopt;
  return bytes.value();
}

// What happens to the first of two selected files between the read and the
// write of one press.
struct ChangeCase {
  const char* name;
  // Changes first; victim is a file elsewhere that the change may point at.
  std::function<void(const std::string& first, const std::string& victim)> change;
  // What first must be afterwards.
  std::function<bool(const std::string& first)> check;
};
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

const ChangeCase kChanges[] = {
    {"removed", [](const std::string& first, const std::string&) { unlink(first.c_str()); },
     // The write must not make the file again.
     [](const std::string& first) { return access(first.c_str(), F_OK) != 0; }},
    {"replaced_by_a_link_to_another_file",
     [](const std::string& first, const std::string& victim) {
       std::string link = first + ".link";
       ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
       ASSERT_EQ(rename(link.c_str(), first.c_str()), 0);
     },
     [](const std::string& first) {
       struct stat info;
       return lstat(first.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
     }},
    // The write must not open it, which would wait for a writer for ever.
    {"replaced_by_a_fifo",
     [](const std::string& first, const std::string&) {
       unlink(first.c_str());
       ASSERT_EQ(mkfifo(first.c_str(), 0644), 0);
     },
     [](const std::string& first) { return !attributeBytes(first); }},
};

class ChangedBetweenReadAndWriteTest : public ::testing::TestWithParam<ChangeCase> {
 protected:
  void SetUp() override {
    // No synced preferences: names stay as they are.
    const char* home = getenv("HOME");
    if (home) oldHome_ = home;
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
  }

  TempFolder home_;
  TempFolder folder_;
  std::optional<std::string> oldHome_;
  const Tagger english_{TagList{}};
};

TEST_P(ChangedBetweenReadAndWriteTest, OtherFilesAreWrittenAndNothingElseIs) {
  const ChangeCase& c = GetParam();
  std::string first = folder_.write("first", "");
  std::string second = folder_.write("second", "");
  std::string victim = folder_.write("elsewhere/victim", "");
  const TagList work = {{Color::Custom, "Work"}};
  for (const auto& path : {first, second}) ASSERT_TRUE(english_.set(work, path));
  ASSERT_TRUE(english_.set({{Color::Blue, "Blue"}}, victim));
  auto victimBefore = attributeBytes(victim);

  auto plugin = std::make_shared<ChangingPlugin>(std::vector<FileURL>{first, second},
                                                 [&] { c.change(first, victim); });
  plugin->keyDownForAction(Json("vornwick.corlavaine.tag-red"), Json("key"), boost::json::object(),
                           Json("D1"));

  EXPECT_TRUE(c.check(first)) << c.name;
  EXPECT_EQ(english_.getTags(second), TagList({{Color::Custom, "Work"}, {Color::Red, "Red"}}));
  EXPECT_EQ(attributeBytes(victim), victimBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedBetweenReadAndWriteTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
