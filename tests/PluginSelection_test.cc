#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/ExtendedAttributes.h"
#include "Plugin.h"
#include "support/CodeUnitList.h"
#include "support/Selection.h"
#include "support/StandInOsascript.h"
#include "support/StderrCapture.h"
#include "support/TagPrinter.h"
#include "support/TempFolder.h"
#include "support/XmlPropertyList.h"

namespace {

std::string describe(const TagList& tags) {
  std::string out = "[";
  for (const Tag& tag : tags) out += tag.name + "/" + std::to_string(rawValue(tag.color)) + " ";
  return out + "]";
}

std::string describe(const std::vector<TagList>& files) {
  std::string out;
  for (const TagList& tags : files) out += describe(tags);
  return out;
}

// Finder's synced preferences of a German Finder, as far as the red and blue
// tags go.
const std::string kGermanFinder = xmlPropertyList(
    "<dict><key>values</key><dict><key>FinderTagDict</key><dict><key>value</key><dict>"
    "<key>FinderTags</key><array>"
    "<dict><key>n</key><string>Rot</string><key>l</key><integer>6</integer></dict>"
    "<dict><key>n</key><string>Blau</string><key>l</key><integer>4</integer></dict>"
    "</array></dict></dict></dict></dict>");

// A plug-in whose home folder is the test's own, so that the user's Finder
// names stay out, with files in a temp folder written without localization.
class PluginSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = getenv("HOME")) savedHome_ = home;
    std::filesystem::create_directories(temp.file("home"));
    setenv("HOME", temp.file("home").c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  void start() { plugin = std::make_shared<Plugin>(); }

  // Fresh files holding these tags as stored; a file given nullopt is not made.
  std::vector<FileURL> files(const std::vector<std::optional<TagList>>& tagsOfFiles) {
    std::vector<FileURL> urls;
    for (const auto& tags : tagsOfFiles) {
      std::string path = temp.file("f" + std::to_string(++count_));
      if (tags) {
        temp.write("f" + std::to_string(count_), "");
        EXPECT_TRUE(raw.set(*tags, path, false)) << path;
      }
      urls.push_back(path);
    }
    return urls;
  }

  TempFolder temp;
  const Tagger raw{TagList{}};
  std::shared_ptr<Plugin> plugin;

 private:
  int count_ = 0;
  std::optional<std::string> savedHome_;
};

const Tag kRed{Color::Red, "Red"};
const Tag kBlue{Color::Blue, "Blue"};
const Tag kWork{Color::Custom, "Work"};

TEST_F(PluginSelectionTest, CommonTagsAreTheFirstFilesWhenAllCarryTheSameNames) {
  start();
  const std::string precomposed = "Caf\u00e9";
  const std::string decomposed = "Cafe\u0301";
  struct Case {
    std::vector<std::optional<TagList>> files;
    TagList common;
  } cases[] = {
      {{}, {}},
      {{TagList{}}, {}},
      {{TagList{kRed, kWork, kRed}}, {kRed, kWork, kRed}},
      // Order and colours don't count; the first file's are given.
      {{TagList{kRed, kWork}, TagList{{Color::Blue, "Work"}, kRed}}, {kRed, kWork}},
      {{TagList{kRed, kWork}, TagList{kWork, kRed}, TagList{{Color::Gray, "Red"}, kWork}},
       {kRed, kWork}},
      // Each name must occur as often.
      {{TagList{kRed, kRed}, TagList{kRed}}, {}},
      {{TagList{kRed}, TagList{kRed, kRed}}, {}},
      {{TagList{kRed, kBlue}, TagList{kRed, kRed}}, {}},
      // Letter case counts.
      {{TagList{kRed}, TagList{{Color::Red, "red"}}}, {}},
      {{TagList{kRed}, TagList{}}, {}},
      {{TagList{}, TagList{kRed}}, {}},
      {{TagList{}, TagList{}}, {}},
      // Not an intersection: the second file differing ends it.
      {{TagList{kRed}, TagList{kBlue}, TagList{kRed}}, {}},
      {{TagList{kRed}, TagList{kRed}, TagList{kRed, kBlue}}, {}},
      // A file that cannot be read counts as one without tags.
      {{TagList{kRed}, std::nullopt}, {}},
      {{std::nullopt, TagList{}}, {}},
      {{std::nullopt}, {}},
      // Canonically equal names are the same name, though as bytes the one sorts
      // before Caff and the other after it.
      {{TagList{{Color::Custom, precomposed}, {Color::Custom, "Caff"}},
        TagList{{Color::Custom, "Caff"}, {Color::Custom, decomposed}}},
       {{Color::Custom, precomposed}, {Color::Custom, "Caff"}}},
      {{TagList{{Color::Custom, decomposed}, {Color::Custom, "Caff"}},
        TagList{{Color::Custom, "Caff"}, {Color::Custom, precomposed}}},
       {{Color::Custom, decomposed}, {Color::Custom, "Caff"}}},
      {{TagList{{Color::Custom, precomposed}}, TagList{{Color::Custom, "Cafe"}}}, {}},
      // Tags without a colour number come back as Custom.
      {{TagList{{Color::Custom, ""}}, TagList{{Color::Custom, ""}}}, {{Color::Custom, ""}}},
  };
  for (const auto& c : cases) {
    std::vector<TagList> described;
    for (const auto& tags : c.files) described.push_back(tags.value_or(TagList{{{}, "<none>"}}));
    EXPECT_EQ(plugin->getCommonTags(files(c.files)), c.common) << describe(described);
  }
}

TEST_F(PluginSelectionTest, CommonTagsCompareTheEnglishNamesOfLocalizedColours) {
  temp.write("home/Library/SyncedPreferences/com.apple.finder.plist", kGermanFinder);
  start();
  auto urls = files({TagList{{Color::Red, "Rot"}, kWork}, TagList{kWork, kRed}});
  EXPECT_EQ(plugin->getCommonTags(urls), (TagList{kRed, kWork}));
  // Finder's name stands for the colour only with that colour.
  urls = files({TagList{{Color::Blue, "Rot"}}, TagList{kRed}});
  EXPECT_EQ(plugin->getCommonTags(urls), TagList{});
}

TEST_F(PluginSelectionTest, ColorOfANameIsExact) {
  start();
  struct Case {
    std::string name;
    Color color;
  } cases[] = {
      {"Red", Color::Red},
      {"Orange", Color::Orange},
      {"Yellow", Color::Yellow},
      {"Green", Color::Green},
      {"Blue", Color::Blue},
      {"Purple", Color::Purple},
      {"Gray", Color::Gray},
      {"red", Color::Custom},
      {"RED", Color::Custom},
      {"Grey", Color::Custom},
      {"Custom", Color::Custom},
      {"", Color::Custom},
      {" Red", Color::Custom},
      {"Red ", Color::Custom},
      {"Rot", Color::Custom},
      {"Red\n6", Color::Custom},
      {std::string("Red\0", 4), Color::Custom},
      {"Gray\xff", Color::Custom},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin->color(c.name), c.color) << c.name;
}

TEST_F(PluginSelectionTest, SetTagsWritesEveryFileItCan) {
  start();
  auto urls = files({TagList{kBlue}, std::nullopt, TagList{kWork}});
  // The missing second file stops neither the third nor the later call.
  plugin->setTags({kRed, kWork}, urls);
  EXPECT_EQ(raw.getTags(urls[0], false), (TagList{kRed, kWork}));
  EXPECT_FALSE(std::filesystem::exists(urls[1]));
  EXPECT_EQ(raw.getTags(urls[2], false), (TagList{kRed, kWork}));
  plugin->setTags({}, urls);
  EXPECT_EQ(raw.getTags(urls[0], false), TagList{});
  EXPECT_EQ(raw.getTags(urls[2], false), TagList{});
}

// The road of a colour press: the common tags of two files carrying names
// that UTF-8 alone cannot carry, Red added, written to both. The names keep
// their code units, and compare equal across the files.
TEST_F(PluginSelectionTest, NamesAreCarriedWholeThroughCommonTagsAndBack) {
  start();
  using namespace std::string_view_literals;
  struct Case {
    const char* label;
    bool utf16;
    std::u16string_view stored;
    std::u16string_view rewritten;
  } cases[] = {
      {"U+0000", false, u"Wo\0rk\n0"sv, u"Wo\0rk\n0"sv},
      {"empty UTF-16", true, u"", u"\n0"},
      {"lone surrogate", true, u"Wo\xD800rk\n4", u"Wo\xD800rk\n4"},
  };
  for (const auto& c : cases) {
    auto urls = files({TagList{}, TagList{}});
    // The second file holds the same names, the other way round.
    const StoredString stored{c.utf16, std::u16string(c.stored)};
    ASSERT_TRUE(writeExtendedAttribute(urls[0], "com.apple.metadata:_kMDItemUserTags",
                                       attributeWith({stored, {false, u"Blue\n4"}})));
    ASSERT_TRUE(writeExtendedAttribute(urls[1], "com.apple.metadata:_kMDItemUserTags",
                                       attributeWith({{false, u"Blue\n4"}, stored})));
    TagList tags = plugin->getCommonTags(urls);
    ASSERT_EQ(tags.size(), 2u) << c.label;
    tags.push_back(kRed);
    plugin->setTags(tags, urls);
    const std::vector<std::u16string> want = {std::u16string(c.rewritten), u"Blue\n4", u"Red\n6"};
    EXPECT_EQ(storedCodeUnits(urls[0]), want) << c.label;
    EXPECT_EQ(storedCodeUnits(urls[1]), want) << c.label;
  }
}

TEST_F(PluginSelectionTest, SelectionBecomesFileUrls) {
  start();
  StandInOsascript osascript;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here(cwd);
  struct Case {
    std::vector<std::string> paths;
    std::vector<FileURL> urls;
  } cases[] = {
      {{}, {}},
      {{"/a/b c.txt", "/Users/x/\"q\"/", "/a/b c.txt"},
       {"/a/b c.txt", "/Users/x/\"q\"/", "/a/b c.txt"}},
      {{"rel/x"}, {here + "/rel/x"}},
      {{""}, {here + "/."}},
  };
  for (const auto& c : cases) {
    selectFiles(osascript, c.paths);
    auto urls = plugin->getSelectedFileUrls();
    ASSERT_TRUE(urls) << c.paths.size();
    EXPECT_EQ(*urls, c.urls) << (c.paths.empty() ? "" : c.paths.front());
  }

  osascript.shell("cat >/dev/null; exit 1\n");
  StderrCapture log;
  EXPECT_EQ(plugin->getSelectedFileUrls(), std::nullopt);
  std::string text = log.text();
  EXPECT_NE(text.find("AppleScript ERROR"), std::string::npos) << text;
  EXPECT_EQ(text.find("AppleScript ERROR"), text.rfind("AppleScript ERROR")) << text;
}

}  // namespace
