/*
 * Checks Tagger from the stored bytes up: tag lists become a property list in a file's extended
 * attribute, are read back, and have their colour names mapped between English and the language of
 * Finder's preferences. A stored tag is the name, a newline and the colour's number, so "Red\n6"
 * is a red tag. Python's plistlib serves as a second implementation that reads what Tagger wrote
 * and writes what Tagger must read. A Tagger built from a list uses that list as its localized
 * names, while a default-built one loads them from the preferences under HOME, so HOME has to be
 * set before it is built.
 */
#include "Tags.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statfs.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/ExtendedAttributes.h"
#include "Platform/PropertyList.h"
#include "Platform/Text.h"
#include "support/BinaryPropertyListWriter.h"
#include "support/CodeUnitList.h"
#include "support/Python.h"
#include "support/TagPrinter.h"
#include "support/TempFolder.h"
#include "support/XmlPropertyList.h"

namespace {

using namespace std::string_view_literals;

// The name lacks the "user." prefix that Linux wants for such attributes. The Python snippets call
// the system directly and therefore spell it out; both forms mean the same attribute.
constexpr const char* kAttribute = "com.apple.metadata:_kMDItemUserTags";

// Ordered by colour number, gray 1 to orange 7, which is the order that loading produces. The
// loading tests compare whole lists with this one, so the order matters.
const TagList kGerman = {
    {Color::Gray, "Grau"},     {Color::Green, "Gr\xC3\xBCn"}, {Color::Purple, "Lila"},
    {Color::Blue, "Blau"},     {Color::Yellow, "Gelb"},       {Color::Red, "Rot"},
    {Color::Orange, "Orange"},
};

// The tag list that an attribute holding these strings gives.
TagList decoded(const std::vector<std::string>& strings) {
  std::vector<PropertyListValue> items;
  for (const auto& s : strings) items.push_back(PropertyListValue::makeString(s));
  auto bytes = writeBinaryPropertyList(PropertyListValue::makeArray(items));
  // A failure comes back as a Custom tag that carries the message, so the caller's comparison
  // fails and prints the reason.
  if (!bytes) return {{Color::Custom, "unwritable: " + bytes.error().description}};
  auto tags = Tagger(TagList{}).propertyList(bytes.value());
  if (!tags) return {{Color::Custom, "unreadable: " + tags.error().description}};
  return tags.value();
}

// Prints the attribute's value as Python's property-list reader sees it.
std::optional<std::string> attributeAsPython(const std::string& path) {
  // The first word printed tells whether the bytes start as a binary property list. ascii()
  // escapes what is not ASCII, so the expected text does not depend on the locale that Python
  // prints in.
  return runPython(R"(
import os, plistlib, sys
data = os.getxattr(sys.argv[1], 'user.com.apple.metadata:_kMDItemUserTags', follow_symlinks=False)
print(data[:8] == b'bplist00', ascii(plistlib.loads(data)))
)",
                   {path});
}

// Sets the attribute to what Python's writer makes of a Python expression.
bool writeAttributeWithPython(const std::string& path, const std::string& value,
                              const std::string& form) {
  return runPython(R"(
import os, plistlib, sys
value = eval(sys.argv[2])
form = plistlib.FMT_BINARY if sys.argv[3] == 'binary' else plistlib.FMT_XML
os.setxattr(sys.argv[1], 'user.com.apple.metadata:_kMDItemUserTags', plistlib.dumps(value, fmt=form))
)",
                   {path, value, form})
      .has_value();
}

TEST(ColorTest, RawValuesAreFinderLabels) {
  // The extreme values catch a number that is narrowed before its range is checked: INT64_MIN cut
  // to one byte is 0, which would pass for Custom.
  struct Case {
    int64_t raw;
    std::optional<Color> color;
  } cases[] = {
      {0, Color::Custom}, {1, Color::Gray},   {2, Color::Green},         {3, Color::Purple},
      {4, Color::Blue},   {5, Color::Yellow}, {6, Color::Red},           {7, Color::Orange},
      {8, std::nullopt},  {-1, std::nullopt}, {INT64_MAX, std::nullopt}, {INT64_MIN, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeColor(c.raw), c.color) << c.raw;
    if (c.color) {
      EXPECT_EQ(rawValue(*c.color), c.raw);
    }
  }
  EXPECT_EQ(sizeof(Color), 1u);
}

TEST(ColorTagsTest, SevenEnglishNamesRedFirst) {
  // Red comes first here, unlike the order by number in kGerman, so the two lists cannot be paired
  // by index.
  const TagList expected = {
      {Color::Red, "Red"},     {Color::Orange, "Orange"}, {Color::Yellow, "Yellow"},
      {Color::Green, "Green"}, {Color::Blue, "Blue"},     {Color::Purple, "Purple"},
      {Color::Gray, "Gray"},
  };
  EXPECT_EQ(colorTags(), expected);
  // Equal addresses show that one list is shared between calls and not built anew for each.
  EXPECT_EQ(&colorTags(), &colorTags());
}

TEST(TagStringTest, DecodingRule) {
  // The first newline ends the name, and the number runs from there to the next newline or the
  // end. It may have one sign and leading zeros, and its value must be 0 to 7; otherwise the
  // colour is Custom, yet the name is still cut. So "Red\n6\n7" is red, while "Red\n\n6" has an
  // empty number and is Custom.
  struct Case {
    std::string stored;
    Color color;
    std::string name;
  } cases[] = {
      {"Red\n6", Color::Red, "Red"},
      {"Red", Color::Custom, "Red"},
      {"Red\n", Color::Custom, "Red"},
      {"", Color::Custom, ""},
      {"\n6", Color::Red, ""},
      {" Red \n6", Color::Red, " Red "},
      {"Red\r\n6", Color::Red, "Red\r"},
      {"Red\n+6", Color::Red, "Red"},
      {"Red\n06", Color::Red, "Red"},
      {"Red\n006", Color::Red, "Red"},
      {"Red\n0000000000000000000000000000007", Color::Orange, "Red"},
      {"Red\n1", Color::Gray, "Red"},
      {"Red\n0", Color::Custom, "Red"},
      {"Red\n-0", Color::Custom, "Red"},
      {"Red\n-6", Color::Custom, "Red"},
      {"Red\n8", Color::Custom, "Red"},
      {"Red\n10", Color::Custom, "Red"},
      {"Red\n 6", Color::Custom, "Red"},
      {"Red\n6 ", Color::Custom, "Red"},
      {"Red\n\t6", Color::Custom, "Red"},
      {"Red\n6\r", Color::Custom, "Red"},
      {"Red\n+", Color::Custom, "Red"},
      {"Red\n-", Color::Custom, "Red"},
      {"Red\n+-6", Color::Custom, "Red"},
      {"Red\n--6", Color::Custom, "Red"},
      {"Red\n++6", Color::Custom, "Red"},
      {"Red\n0x6", Color::Custom, "Red"},
      {"Red\n6.0", Color::Custom, "Red"},
      {"Red\n\xEF\xBC\x96", Color::Custom, "Red"},  // a full-width 6
      {"Red\n\n6", Color::Custom, "Red"},
      {"Red\n6\n7", Color::Red, "Red"},
      {"Red\nx\n6", Color::Custom, "Red"},
      {"Red\n9223372036854775807", Color::Custom, "Red"},
      {"Red\n-9223372036854775808", Color::Custom, "Red"},
      // Past 64 bits: not a number, so no wrap-around to a colour.
      {"Red\n18446744073709551622", Color::Custom, "Red"},
      {"Red\n99999999999999999999999999", Color::Custom, "Red"},
  };
  // The first of the two numbers past 64 bits is 2^64 + 6, which would come out as 6, red, if the
  // parser let it wrap.
  for (const auto& c : cases) {
    EXPECT_EQ(decoded({c.stored}), (TagList{{c.color, c.name}}))
        << ::testing::PrintToString(c.stored);
  }
}

TEST(TagStringTest, EncodedListIsBinaryArrayForAnotherReader) {
  // A name is written as it is, newline included: the blue tag becomes "two\nlines\n4". By the
  // decoding rule that would read back as a Custom tag named "two", so this list is checked
  // through Python and not by a round trip.
  TagList tags = {{Color::Red, "Red"},
                  {Color::Custom, "Projekt"},
                  {Color::Red, "Red"},
                  {Color::Green, "Gr\xC3\xBCn"},
                  {Color::Custom, ""},
                  {Color::Blue, "two\nlines"},
                  {Color::Gray, "\xF0\x9F\x98\x80"}};
  auto data = Tagger(TagList{}).propertyListData(tags);
  ASSERT_TRUE(data);
  TempFolder folder;
  auto printed = runPython(R"(
import plistlib, sys
data = open(sys.argv[1], 'rb').read()
print(data[:8] == b'bplist00', ascii(plistlib.loads(data)))
)",
                           {folder.write("tags.plist", data.value())});
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed,
            "True ['Red\\n6', 'Projekt\\n0', 'Red\\n6', 'Gr\\xfcn\\n2', '\\n0', 'two\\nlines\\n4', "
            "'\\U0001f600\\n1']\n");

  // No tags is a valid list with its own encoding, so neither direction may treat it as an error.
  auto empty = Tagger(TagList{}).propertyListData({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(Tagger(TagList{}).propertyList(empty.value()).value(), TagList{});
}

TEST(TagStringTest, RootsThatAreNotArraysOfStringsGiveNoTags) {
  TempFolder folder;
  std::string file = folder.write("file", "");
  // One element of the wrong type empties the whole list: the array with a 6 between two good
  // strings gives no tags, not two.
  struct Case {
    const char* value;
  } cases[] = {
      {"{'Red': 'Red\\n6'}"},         {"'Red\\n6'"},     {"6"},
      {"['Red\\n6', 6, 'Blue\\n4']"}, {"[['Red\\n6']]"}, {"['Red\\n6', b'Blue\\n4']"},
  };
  Tagger tagger(TagList{});
  for (const char* form : {"binary", "xml"}) {
    for (const auto& c : cases) {
      ASSERT_TRUE(writeAttributeWithPython(file, c.value, form)) << c.value;
      auto bytes = readExtendedAttribute(file, kAttribute);
      ASSERT_TRUE(bytes);
      auto tags = tagger.propertyList(bytes.value());
      ASSERT_TRUE(tags) << c.value << " " << form;  // a property list, so no error
      EXPECT_EQ(tags.value(), TagList{}) << c.value << " " << form;
      EXPECT_EQ(tagger.getTags(file), TagList{}) << c.value << " " << form;
    }
  }
  // None of these is a property list. propertyList reports that as an error, while getTags turns
  // the same failure into the empty list.
  for (const char* bytes : {"", "Red\n6", "bplist00", "<plist><array><string>Red"}) {
    EXPECT_FALSE(tagger.propertyList(bytes)) << bytes;
    ASSERT_TRUE(writeExtendedAttribute(file, kAttribute, bytes));
    EXPECT_EQ(tagger.getTags(file), TagList{}) << bytes;
  }
}

// Random bytes in the attribute give the empty list, never a crash.
TEST(TagStringTest, AnyAttributeBytesGiveAListOrNothing) {
  TempFolder folder;
  std::string file = folder.write("file", "");
  Tagger tagger(TagList{});
  auto seed = tagger.propertyListData({{Color::Red, "Red"}, {Color::Custom, "Projekt"}});
  ASSERT_TRUE(seed);
  // A fixed start value makes every run use the same bytes, so a failing round can be repeated.
  // The state is unsigned, so its overflow wraps and is well defined.
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    // Each round starts again from the intact encoding and changes one to three bytes. Most of the
    // structure survives, which takes the reader further in than pure noise would.
    std::string bytes = seed.value();
    for (int edits = 1 + next() % 3; edits > 0; --edits) {
      // The low bits of such a generator repeat after a few steps, so position and value are taken
      // from higher ones.
      bytes[(next() >> 8) % bytes.size()] = static_cast<char>(next() >> 16);
    }
    ASSERT_TRUE(writeExtendedAttribute(file, kAttribute, bytes));
    (void)tagger.getTags(file);
  }
}

class TaggerFileTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Initialised from folder_, so it must stay declared after it.
  std::string file_ = folder_.write("file", "contents");
  Tagger english_{TagList{}};
};

TEST_F(TaggerFileTest, WrittenTagsReadBackWhole) {
  // Repeated tags, and a name that does not fit its colour such as the orange "Red", must survive
  // in place. The name with an umlaut is split into two literals because b and e are hex digits
  // and would be drawn into the escape before them.
  TagList tags = {{Color::Red, "Red"},
                  {Color::Custom, "Projekt"},
                  {Color::Red, "Red"},
                  {Color::Gray, "Gray"},
                  {Color::Custom,
                   "\xC3\x9C"
                   "ber"},
                  {Color::Orange, "Red"}};
  ASSERT_TRUE(english_.set(tags, file_));
  EXPECT_EQ(english_.getTags(file_), tags);

  // The tags as another reader finds them, the Custom one with its 0.
  auto printed = attributeAsPython(file_);
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed,
            "True ['Red\\n6', 'Projekt\\n0', 'Red\\n6', 'Gray\\n1', '\\xdcber\\n0', 'Red\\n7']\n");

  // A second write replaces the whole list.
  ASSERT_TRUE(english_.set({{Color::Blue, "Blue"}}, file_));
  EXPECT_EQ(english_.getTags(file_), (TagList{{Color::Blue, "Blue"}}));
}

TEST_F(TaggerFileTest, EmptyListLeavesAnEmptyArray) {
  ASSERT_TRUE(english_.set({{Color::Red, "Red"}}, file_));
  ASSERT_TRUE(english_.set({}, file_));
  // Clearing keeps the attribute with an empty array in it. On disk a cleared file therefore
  // differs from one that never had tags, though getTags gives the same answer for both.
  EXPECT_TRUE(readExtendedAttribute(file_, kAttribute));
  EXPECT_EQ(attributeAsPython(file_), "True []\n");
  EXPECT_EQ(english_.getTags(file_), TagList{});
}

TEST_F(TaggerFileTest, WhatAnotherWriterStoredIsRead) {
  // XML is accepted on reading although set writes the binary form. 'Projekt\n0' and the bare
  // 'Projekt' decode to the same Custom tag.
  for (const char* form : {"binary", "xml"}) {
    ASSERT_TRUE(writeAttributeWithPython(
        file_, "['Red\\n6', 'Gr\\u00fcn\\n2', 'Projekt\\n0', 'Projekt', 'Red\\n6']", form));
    EXPECT_EQ(english_.getTags(file_), (TagList{{Color::Red, "Red"},
                                                {Color::Green, "Gr\xC3\xBCn"},
                                                {Color::Custom, "Projekt"},
                                                {Color::Custom, "Projekt"},
                                                {Color::Red, "Red"}}))
        << form;
  }
}

TEST_F(TaggerFileTest, NoAttributeNoFileAndLinksGiveNoTags) {
  EXPECT_EQ(english_.getTags(file_), TagList{});
  EXPECT_EQ(english_.getTags(folder_.file("missing")), TagList{});
  // Reading a missing file just gives no tags, but writing to it must report the system's error
  // number.
  EXPECT_EQ(english_.set({{Color::Red, "Red"}}, folder_.file("missing")).error().code, ENOENT);

  // A link's own attribute is meant, never its target's.
  ASSERT_TRUE(english_.set({{Color::Red, "Red"}}, file_));
  std::string link = folder_.file("link");
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
  EXPECT_EQ(english_.getTags(link), TagList{});
  // Linux allows no user attributes on a symbolic link itself, so a set that does not follow the
  // link can only fail. Success here would mean that the target had been changed.
  EXPECT_FALSE(english_.set({{Color::Blue, "Blue"}}, link));
  EXPECT_EQ(english_.getTags(file_), (TagList{{Color::Red, "Red"}}));
}

// Root ignores permission bits, but not the immutable flag.
class ImmutableFile {
 public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) {
    // Any failure gives a non-zero status: no chattr, no privilege, or a file system without the
    // flag. ok() then returns false and the test is skipped.
    ok_ = system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  // An immutable file cannot be deleted, so the flag has to come off before the fixture removes
  // its folder. A local object in the test body is destroyed before the fixture's members, which
  // gives that order.
  ~ImmutableFile() {
    if (ok_) (void)system(("chattr -i '" + path_ + "'").c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST_F(TaggerFileTest, FailedWriteKeepsTheOldTags) {
  TagList old = {{Color::Red, "Red"}, {Color::Custom, "Projekt"}};
  ASSERT_TRUE(english_.set(old, file_));
  ImmutableFile immutable(file_);
  if (!immutable.ok()) GTEST_SKIP() << "chattr +i is not available here";
  Status status = english_.set({{Color::Blue, "Blue"}}, file_);
  ASSERT_FALSE(status);
  // The kernel answers a write to an immutable file with EPERM; a refusal by permission bits would
  // be EACCES.
  EXPECT_EQ(status.error().code, EPERM);
  EXPECT_EQ(english_.getTags(file_), old);
  // Clearing is a write too, and fails the same way.
  EXPECT_FALSE(english_.set({}, file_));
  EXPECT_EQ(english_.getTags(file_), old);
}

TEST_F(TaggerFileTest, ListTooLargeForTheFileSystemKeepsTheOldTags) {
  TagList old = {{Color::Green, "Green"}};
  ASSERT_TRUE(english_.set(old, file_));

  // Distinct names: the writer stores a repeated string once.
  auto distinct = [](int count) {
    TagList tags;
    for (int i = 0; i < count; ++i) {
      tags.push_back({Color::Custom, std::string(36, 'x') + std::to_string(i)});
    }
    return tags;
  };
  // Past what any Linux file system takes for one attribute value.
  TagList huge = distinct(2000);
  Status status = english_.set(huge, file_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, E2BIG);
  EXPECT_EQ(english_.getTags(file_), old);

  // About 8 KB: more than ext4 keeps for a file's attributes (one block, unless
  // the file system was made with large attribute values); other file systems
  // may take it. Either way the file holds one whole list.
  TagList large = distinct(200);
  struct statfs fileSystem;
  bool ext4 = statfs(folder_.path().c_str(), &fileSystem) == 0 && fileSystem.f_type == 0xEF53;
  status = english_.set(large, file_);
  if (ext4) {
    ASSERT_FALSE(status) << "ext4 took 8 KB of attributes";
    EXPECT_EQ(status.error().code, ENOSPC);
  }
  EXPECT_EQ(english_.getTags(file_), status ? large : old);
}

TEST_F(TaggerFileTest, LocalizationFlags) {
  Tagger german(kGerman);
  // set localizes by default, so the red tag is stored as "Rot\n6". Reading with false shows that
  // stored name, and reading by default maps it back to "Red". The Custom "Red" is an ordinary
  // name and passes through unchanged.
  ASSERT_TRUE(german.set({{Color::Red, "Red"}, {Color::Custom, "Red"}}, file_));
  EXPECT_EQ(german.getTags(file_, false), (TagList{{Color::Red, "Rot"}, {Color::Custom, "Red"}}));
  EXPECT_EQ(german.getTags(file_), (TagList{{Color::Red, "Red"}, {Color::Custom, "Red"}}));

  // With false the name is stored as given, so the file now holds "Red" even under a German
  // Tagger.
  ASSERT_TRUE(german.set({{Color::Red, "Red"}}, file_, false));
  EXPECT_EQ(german.getTags(file_, false), (TagList{{Color::Red, "Red"}}));
}

// set and getTags reach the mappings and the coding through the object's own
// overridable operations.
class RecordingTagger : public Tagger {
 public:
  RecordingTagger() : Tagger(TagList{}) {}
  // Mutable because the overridden operations that record into it are const.
  mutable std::vector<std::string> calls;

  Tag localize(const Tag& tag) const override {
    calls.push_back("localize " + tag.name);
    // The star marks a name that was localized, and the tilde in delocalize one that was mapped
    // back. "~A*" therefore shows both steps and their order.
    return Tag{tag.color, tag.name + "*"};
  }
  Tag delocalize(const Tag& tag) const override {
    calls.push_back("delocalize " + tag.name);
    return Tag{tag.color, "~" + tag.name};
  }
  Result<std::string> propertyListData(const TagList& tags) const override {
    calls.push_back("propertyListData " + std::to_string(tags.size()));
    if (failEncoding) return Error{"refused", 0};
    return Tagger::propertyListData(tags);
  }
  Result<TagList> propertyList(std::string_view data) const override {
    calls.push_back("propertyList");
    auto tags = Tagger::propertyList(data);
    // The additional tag exists only in this override's result. Seeing it from getTags, with a
    // tilde, proves that the list came through here and was delocalized afterwards.
    if (tags) tags.value().push_back(Tag{Color::Custom, "extra"});
    return tags;
  }
  bool failEncoding = false;
};

TEST_F(TaggerFileTest, OperationsGoThroughTheOverridableOnes) {
  RecordingTagger tagger;
  ASSERT_TRUE(tagger.set({{Color::Red, "A"}, {Color::Blue, "B"}}, file_));
  // Names are mapped one by one before the finished list is encoded once; reading goes the other
  // way round.
  EXPECT_EQ(tagger.calls,
            (std::vector<std::string>{"localize A", "localize B", "propertyListData 2"}));
  tagger.calls.clear();
  EXPECT_EQ(tagger.getTags(file_),
            (TagList{{Color::Red, "~A*"}, {Color::Blue, "~B*"}, {Color::Custom, "~extra"}}));
  EXPECT_EQ(tagger.calls, (std::vector<std::string>{"propertyList", "delocalize A*",
                                                    "delocalize B*", "delocalize extra"}));

  // An encoding failure is reported and nothing is written.
  tagger.failEncoding = true;
  EXPECT_FALSE(tagger.set({{Color::Green, "C"}}, file_));
  // Two stored tags and the one that propertyList adds make three. Had the green tag been written,
  // the count would be two.
  EXPECT_EQ(tagger.getTags(file_, false).size(), 3u);
}

TEST_F(TaggerFileTest, NamesThePlatformCannotStoreAreRefused) {
  TagList old = {{Color::Red, "Red"}};
  ASSERT_TRUE(english_.set(old, file_));
  // The byte FF occurs nowhere in UTF-8. The second name writes a surrogate pair as two three-byte
  // halves, D83D and DE00, where UTF-8 has one four-byte sequence. A surrogate without its partner
  // is a different case and is accepted, as the next test shows.
  EXPECT_FALSE(english_.set({{Color::Custom, "bad\xFF"}}, file_));
  EXPECT_FALSE(english_.set({{Color::Custom, "pair as two \xED\xA0\xBD\xED\xB8\x80"}}, file_));
  EXPECT_EQ(english_.getTags(file_), old);
}

// Names the platform reads whole: U+0000 inside, the empty UTF-16 string, and
// surrogates without their partners. Read, given a tag and written back,
// they keep their code units and the other tags stay.
TEST_F(TaggerFileTest, NamesAreCarriedWholeThroughARewrite) {
  struct Case {
    const char* label;
    bool utf16;
    // Views made with the sv suffix keep the text after an embedded U+0000, where a plain pointer
    // would end at it. The empty stored string has no number and so decodes as Custom, which is
    // why it is written back as "\n0".
    std::u16string_view stored;
    std::u16string_view rewritten;  // the tag string written back: the name, its colour
  } cases[] = {
      {"U+0000 in ASCII", false, u"Wo\0rk\n0"sv, u"Wo\0rk\n0"sv},
      {"U+0000 in UTF-16", true, u"W\u00f6\0rk\n6"sv, u"W\u00f6\0rk\n6"sv},
      {"empty UTF-16", true, u"", u"\n0"},
      {"lone lead surrogate", true, u"Wo\xD800rk\n0", u"Wo\xD800rk\n0"},
      {"lone trail surrogate ending the name", true, u"Wo\xDC00\n3", u"Wo\xDC00\n3"},
      {"trail before lead", true, u"\xDC00\xD800\n2", u"\xDC00\xD800\n2"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeExtendedAttribute(
        file_, kAttribute,
        attributeWith({{c.utf16, std::u16string(c.stored)}, {false, u"Blue\n4"}})))
        << c.label;
    TagList tags = english_.getTags(file_);
    ASSERT_EQ(tags.size(), 2u) << c.label;
    EXPECT_EQ(tags[1], (Tag{Color::Blue, "Blue"})) << c.label;
    tags.push_back({Color::Red, "Red"});
    ASSERT_TRUE(english_.set(tags, file_)) << c.label;
    // The stored units are compared directly, because a change made by both the reader and the
    // writer could cancel out in a comparison of decoded tags.
    EXPECT_EQ(storedCodeUnits(file_),
              (std::vector<std::u16string>{std::u16string(c.rewritten), u"Blue\n4", u"Red\n6"}))
        << c.label;
    EXPECT_EQ(english_.getTags(file_), tags) << c.label;
  }
  // The names compare on the rest of their text.
  Tagger german{kGerman};
  ASSERT_TRUE(writeExtendedAttribute(file_, kAttribute,
                                     attributeWith({{true, u"ROT\xD800\n6"}, {true, u"rot\n6"}})));
  TagList tags = german.getTags(file_);
  ASSERT_EQ(tags.size(), 2u);
  // The lone surrogate D800 stays in the name as three bytes and keeps it from equalling "Rot", so
  // it is not translated. The plain "rot" differs only in case and becomes "Red".
  EXPECT_EQ(tags[0].name, "ROT\xED\xA0\x80");
  EXPECT_EQ(tags[1].name, "Red");
}

// 500 references to an array of 500 references to one string of 128 bytes:
// 250,000 strings and 32 MB once built, in 1,185 bytes.
std::string sharedReferences() {
  std::string out = "bplist00";
  auto array = [&] {
    out += "\xAF\x11\x01\xF4";  // 500 references
  };
  array();
  // Each entry of the outer array refers to object 1, the inner array, and each entry of that one
  // to object 2, the string. Built without sharing, the string thus appears 500 * 500 times.
  out += std::string(500, '\x01');
  array();
  out += std::string(500, '\x02');
  out += "\x5F\x10\x80" + std::string(128, 'x');
  const size_t table = out.size();
  // An array takes 504 bytes, 4 for its marker and count and 500 for one-byte references, so the
  // objects start at 8, 512 and 1016.
  for (int offset : {8, 8 + 504, 8 + 1008}) {
    out += static_cast<char>(offset >> 8);
    out += static_cast<char>(offset & 0xFF);
  }
  // The closing 32 bytes hold the offset and reference sizes, 2 and 1, the object count 3, the
  // root object 0 and the table's position, 8 + 504 + 504 + 131 = 1147. Zeros go in through
  // std::string, since a literal appended as a C string would end at the first of them.
  out += std::string(6, '\0') + "\x02\x01";
  out += std::string(7, '\0') + "\x03";
  out += std::string(8, '\0');
  out += std::string(6, '\0') + static_cast<char>(table >> 8) + static_cast<char>(table & 0xFF);
  return out;
}

TEST(TagAttributeCostTest, AReadOfAnyAttributeIsBounded) {
  const std::string shared = sharedReferences();
  EXPECT_LT(shared.size(), 1300u);
  PropertyListCost cost;
  EXPECT_FALSE(readPropertyList(shared, kTagAttributeLimits, &cost));
  // It stopped at a bound, having built no more than one object past it.
  EXPECT_LE(cost.objects, kTagAttributeLimits.objects + 1);
  // The allowance of 128 is the one string whose addition crosses the bound.
  EXPECT_LE(cost.bytes, kTagAttributeLimits.bytes + 128);
  EXPECT_FALSE(Tagger(TagList{}).propertyList(shared));
  // The synced preferences' larger limits take it whole.
  PropertyListCost whole;
  auto read = readPropertyList(shared, kSyncedPreferencesLimits, &whole);
  ASSERT_TRUE(read) << read.error().description;
  // An object is counted each time it is reached: the root, 500 inner arrays and 250,000 strings
  // give 250,501, though the input holds three objects.
  EXPECT_EQ(whole.objects, 1u + 500u + 500u * 500u);
  EXPECT_EQ(whole.bytes, 500u * 500u * 128u);

  // The bounds are a few megabytes of values, yet take any attribute whose
  // objects are not shared: past 256 objects each takes at least a marker, a
  // 2-byte offset and a 2-byte reference. The most a 64 KiB list holds:
  EXPECT_LE(kTagAttributeLimits.objects * sizeof(PropertyListValue) + kTagAttributeLimits.bytes,
            uint64_t{4} << 20);
  EXPECT_GE(kTagAttributeLimits.objects, kTagAttributeLimits.inputBytes / 5);
  // At five bytes each, 13,000 separate empty strings take 65,000 of the 65,536 bytes. The rest is
  // enough for the header, the array's marker and count, and the trailer.
  std::vector<std::string> many(13000, "");
  auto largest = writeBinaryStringArray(many);
  ASSERT_TRUE(largest);
  ASSERT_LE(largest.value().size(), kTagAttributeLimits.inputBytes);
  auto tags = Tagger(TagList{}).propertyList(largest.value());
  ASSERT_TRUE(tags) << tags.error().description;
  EXPECT_EQ(tags.value().size(), many.size());

  // Past 64 KiB nothing is read at all.
  auto tooLarge = writeBinaryStringArray({std::string(kTagAttributeLimits.inputBytes, 'x')});
  ASSERT_TRUE(tooLarge);
  PropertyListCost none;
  EXPECT_FALSE(readPropertyList(tooLarge.value(), kTagAttributeLimits, &none));
  EXPECT_EQ(none.objects, 0u);
}

// Finder's synced preferences in a home folder of the test's own.
class SyncedPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because setenv may invalidate the pointer from getenv. Leaving the
    // optional empty records that HOME was unset, so TearDown removes it again and does not leave
    // it as an empty string.
    if (const char* home = getenv("HOME")) savedHome_ = home;
    setenv("HOME", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  std::string preferencesPath() const {
    return folder_.file("Library/SyncedPreferences/com.apple.finder.plist");
  }

  // Writes Finder's document with Python, the entries a Python expression.
  bool writeWithPython(const std::string& entries) {
    return runPython(R"(
import os, plistlib, sys
doc = {'values': {'FinderTagDict': {'value': {'FinderTags': eval(sys.argv[2])}}}}
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
open(sys.argv[1], 'wb').write(plistlib.dumps(doc, fmt=plistlib.FMT_BINARY))
)",
                     {preferencesPath(), entries})
        .has_value();
  }

  TempFolder folder_;
  std::optional<std::string> savedHome_;
};

TEST_F(SyncedPreferencesTest, GermanFinder) {
  ASSERT_TRUE(
      writeWithPython("[{'n': 'Rot', 'l': 6}, {'n': 'Orange', 'l': 7}, {'n': 'Gelb', 'l': 5},"
                      " {'n': 'Gr\\u00fcn', 'l': 2}, {'n': 'Blau', 'l': 4}, {'n': 'Lila', 'l': 3},"
                      " {'n': 'Grau', 'l': 1}, {'n': 'Projekt'}]"));
  Tagger tagger;
  // The document starts with red and ends with an entry that has no label. Loading sorts by colour
  // number and drops that last entry.
  EXPECT_EQ(tagger.localizedColorTags(), kGerman);

  enum Call { Localize, Delocalize };
  // A name is replaced only if the tag has a colour and the whole name, ignoring case, is one of
  // the known colour names. The colour then picks the new name, not the old name: a blue "Red"
  // becomes "Blau", and a blue "Rot" goes back to "Blue". "Dark Red" and Custom tags stay as they
  // are.
  struct Case {
    Call call;
    Tag input;
    Tag result;
  } cases[] = {
      {Localize, {Color::Red, "Red"}, {Color::Red, "Rot"}},
      {Localize, {Color::Red, "RED"}, {Color::Red, "Rot"}},
      {Localize, {Color::Red, "red"}, {Color::Red, "Rot"}},
      {Localize, {Color::Gray, "gray"}, {Color::Gray, "Grau"}},
      {Localize, {Color::Blue, "Red"}, {Color::Blue, "Blau"}},
      {Localize, {Color::Custom, "Red"}, {Color::Custom, "Red"}},
      {Localize, {Color::Red, "Projekt"}, {Color::Red, "Projekt"}},
      {Localize, {Color::Red, "Dark Red"}, {Color::Red, "Dark Red"}},
      {Delocalize, {Color::Red, "rot"}, {Color::Red, "Red"}},
      {Delocalize, {Color::Green, "Gr\xC3\xBCn"}, {Color::Green, "Green"}},
      // The same name with a combining diaeresis, and in capitals.
      {Delocalize, {Color::Green, "Gru\xCC\x88n"}, {Color::Green, "Green"}},
      {Delocalize, {Color::Green, "GR\xC3\x9CN"}, {Color::Green, "Green"}},
      {Delocalize, {Color::Red, "Red"}, {Color::Red, "Red"}},
      {Delocalize, {Color::Custom, "Rot"}, {Color::Custom, "Rot"}},
      {Delocalize, {Color::Blue, "Rot"}, {Color::Blue, "Blue"}},
  };
  for (const auto& c : cases) {
    Tag result = c.call == Localize ? tagger.localize(c.input) : tagger.delocalize(c.input);
    EXPECT_EQ(result, c.result) << (c.call == Localize ? "localize " : "delocalize ")
                                << ::testing::PrintToString(c.input);
  }
}

// A file past the bound reads as unreadable, however good its content.
TEST_F(SyncedPreferencesTest, FileTooLargeGivesEnglishThroughout) {
  // The 200 bytes held back leave room for the rest of the document, so the first file ends just
  // under the bound. Its padding entry has no label and is skipped, which leaves red alone.
  const size_t padding = kSyncedPreferencesLimits.inputBytes - 200;
  ASSERT_TRUE(
      writeWithPython("[{'n': 'Rot', 'l': 6}, {'n': 'x' * " + std::to_string(padding) + "}]"));
  auto size = std::filesystem::file_size(preferencesPath());
  ASSERT_LE(size, kSyncedPreferencesLimits.inputBytes);
  EXPECT_EQ(Tagger().localizedColorTags(), (TagList{{Color::Red, "Rot"}}));

  // The padding name now fills the bound by itself, so the file is over it and even the good red
  // entry is lost.
  ASSERT_TRUE(writeWithPython("[{'n': 'Rot', 'l': 6}, {'n': 'x' * " +
                              std::to_string(kSyncedPreferencesLimits.inputBytes) + "}]"));
  ASSERT_GT(std::filesystem::file_size(preferencesPath()), kSyncedPreferencesLimits.inputBytes);
  EXPECT_EQ(Tagger().localizedColorTags(), TagList{});
}

TEST_F(SyncedPreferencesTest, NoFileGivesEnglishThroughout) {
  Tagger tagger;
  EXPECT_EQ(tagger.localizedColorTags(), TagList{});
  // Without localized names both mappings return the tag unchanged, so a red "Rot" is not
  // recognised as a colour name.
  for (const Tag& tag : {Tag{Color::Red, "Red"}, Tag{Color::Red, "Rot"}, Tag{Color::Custom, "X"}}) {
    EXPECT_EQ(tagger.localize(tag), tag);
    EXPECT_EQ(tagger.delocalize(tag), tag);
  }
}

TEST_F(SyncedPreferencesTest, NegativeBinaryLabelIsSkipped) {
  // The second label is 2**63 - 1, the largest signed 64-bit number. Labels out of range cost only
  // their own entries, so the last one still loads.
  ASSERT_TRUE(writeWithPython(
      "[{'n': 'A', 'l': -1}, {'n': 'B', 'l': 2**64 - 1 - 2**63}, {'n': 'C', 'l': -2**63},"
      " {'n': 'Rot', 'l': 6}]"));
  EXPECT_EQ(Tagger().localizedColorTags(), (TagList{{Color::Red, "Rot"}}));
}

// The name goes into the XML unescaped, so the caller must pass it ready for XML, as with
// "Gr&#xFC;n".
std::string entry(const std::string& name, const std::string& label) {
  return "<dict><key>n</key><string>" + name + "</string><key>l</key><integer>" + label +
         "</integer></dict>";
}

std::string finderDocument(const std::string& tags) {
  return xmlPropertyList(
      "<dict><key>values</key><dict><key>FinderTagDict</key><dict><key>value</key><dict>"
      "<key>FinderTags</key>" +
      tags + "</dict></dict></dict></dict>");
}

TEST(LocalizedColorTagsTest, LoadingRules) {
  const std::string rot = entry("Rot", "6");
  std::string sevenInTableOrder;
  for (const auto& [name, label] :
       std::vector<std::pair<std::string, std::string>>{{"Rot", "6"},
                                                        {"Orange", "7"},
                                                        {"Gelb", "5"},
                                                        {"Gr&#xFC;n", "2"},
                                                        {"Blau", "4"},
                                                        {"Lila", "3"},
                                                        {"Grau", "1"}}) {
    sevenInTableOrder += entry(name, label);
  }
  // A wrong type on the way to the entries, or an entry that is no dictionary, voids the whole
  // list. A dictionary of the wrong shape is skipped alone: it needs exactly the keys n and l, in
  // lower case, with a string and an integer from 1 to 7. So "Drei" fails by its third key, and
  // "Real" because 6 is stored as a real.
  struct Case {
    const char* label;
    std::string document;
    TagList result;
  } cases[] = {
      {"not a property list", "Rot\n6", {}},
      {"empty file", "", {}},
      {"top level array", xmlPropertyList("<array>" + rot + "</array>"), {}},
      {"no FinderTagDict",
       xmlPropertyList("<dict><key>values</key><dict><key>Other</key><dict><key>value</key><dict>"
                       "<key>FinderTags</key><array>" +
                       rot + "</array></dict></dict></dict></dict>"),
       {}},
      {"a step that is no dictionary",
       xmlPropertyList("<dict><key>values</key><dict><key>FinderTagDict</key><dict><key>value</key>"
                       "<array><dict><key>FinderTags</key><array>" +
                       rot + "</array></dict></array></dict></dict></dict>"),
       {}},
      {"tags not an array", finderDocument("<dict><key>a</key>" + rot + "</dict>"), {}},
      {"a string among the entries",
       finderDocument("<array>" + rot + "<string>Blau</string>" + entry("Blau", "4") + "</array>"),
       {}},
      {"empty array", finderDocument("<array/>"), {}},
      {"shapes and labels skipped one by one",
       finderDocument(
           "<array>" + entry("Grau", "1") +
           "<dict><key>n</key><string>Drei</string><key>l</key><integer>6</integer>"
           "<key>x</key><true/></dict>"
           "<dict><key>n</key><string>Nur</string></dict>"
           "<dict><key>l</key><integer>6</integer></dict>" +
           entry("Null", "0") + entry("Acht", "8") + entry("Minus", "-1") +
           "<dict><key>n</key><integer>6</integer><key>l</key><integer>6</integer></dict>"
           "<dict><key>n</key><string>Text</string><key>l</key><string>6</string></dict>"
           "<dict><key>n</key><string>Real</string><key>l</key><real>6</real></dict>"
           "<dict><key>n</key><string>Wahr</string><key>l</key><true/></dict>"
           "<dict><key>N</key><string>Gross</string><key>l</key><integer>6</integer></dict>" +
           entry("Rot", "6") + "</array>"),
       {{Color::Gray, "Grau"}, {Color::Red, "Rot"}}},
      {"sorted by colour number", finderDocument("<array>" + sevenInTableOrder + "</array>"),
       kGerman},
      {"one colour twice keeps Finder's order",
       finderDocument("<array>" + entry("Rot", "6") + entry("Grau", "1") + entry("Wichtig", "6") +
                      "</array>"),
       {{Color::Gray, "Grau"}, {Color::Red, "Rot"}, {Color::Red, "Wichtig"}}},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    std::string path = folder.write("prefs.plist", c.document);
    EXPECT_EQ(Tagger::loadLocalizedColorTags(path), c.result) << c.label;
  }
  // A missing file and a path that names a folder both count as no preferences.
  EXPECT_EQ(Tagger::loadLocalizedColorTags(folder.file("missing.plist")), TagList{});
  EXPECT_EQ(Tagger::loadLocalizedColorTags(folder.path()), TagList{});
}

// Past the size where a plain sort stops keeping equal elements in order.
TEST(LocalizedColorTagsTest, ManyEntriesKeepFinderOrderWithinAColour) {
  std::string entries;
  TagList expected;
  for (int label = 1; label <= 7; ++label) {
    for (int i = 0; i < 10; ++i)
      expected.push_back({*makeColor(label), std::to_string(i * 7 + label)});
  }
  // Each block of seven runs from label 7 down to 1, so the input is in reverse colour order. A
  // name is the block times 7 plus the label: for label 1 the names are 1, 8 and so on to 64, and
  // they must keep that order.
  for (int i = 0; i < 70; ++i) {
    int label = 7 - i % 7;
    entries += entry(std::to_string((i / 7) * 7 + label), std::to_string(label));
  }
  TempFolder folder;
  std::string path = folder.write("prefs.plist", finderDocument("<array>" + entries + "</array>"));
  EXPECT_EQ(Tagger::loadLocalizedColorTags(path), expected);
}

TEST(LocalizedColorTagsTest, TwoNamesOfOneColour) {
  // With two names for one colour, localize picks the first in the list, while delocalize
  // recognises either. The last check shows again that the tag's colour chooses the English name,
  // whatever colour the localized name belongs to.
  Tagger tagger({{Color::Red, "Rot"}, {Color::Red, "Wichtig"}});
  EXPECT_EQ(tagger.localize({Color::Red, "Red"}), (Tag{Color::Red, "Rot"}));
  EXPECT_EQ(tagger.delocalize({Color::Red, "Wichtig"}), (Tag{Color::Red, "Red"}));
  EXPECT_EQ(tagger.delocalize({Color::Blue, "wichtig"}), (Tag{Color::Blue, "Blue"}));
}

}  // namespace
