#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/ExtendedAttributes.h"
#include "Tags.h"
#include "support/KeyPressSession.h"
#include "support/Python.h"
#include "support/Selection.h"
#include "support/StandInOsascript.h"
#include "support/TagPrinter.h"
#include "support/TempFolder.h"
#include "support/XmlPropertyList.h"

namespace {

// The Python scripts in this file name the same attribute with "user." in front, as Linux stores
// it; the name has to be changed in all of them together.
constexpr char kTagsAttribute[] = "com.apple.metadata:_kMDItemUserTags";
// The tables also press the wheel and custom-tag keys with more text behind the identifier, and
// both still act, so these strings work as prefixes.
constexpr char kClearTags[] = "vornwick.corlavaine.clear-tags";
constexpr char kColorWheel[] = "vornwick.corlavaine.color-wheel";
constexpr char kCustomTag[] = "vornwick.corlavaine.custom-tag";
// What follows "tag-" is the word that picks the tag: red gives the built-in Red, while a word
// naming no colour, such as work, gives the tag Work without colour.
constexpr char kRedKey[] = "vornwick.corlavaine.tag-red";

// A tag is a colour and a name, and the two need not agree: the tables use {Color::Blue, "Red"} to
// show that the name decides which tag is meant.
const Tag kRed{Color::Red, "Red"};
const Tag kOrange{Color::Orange, "Orange"};
const Tag kYellow{Color::Yellow, "Yellow"};
const Tag kGreen{Color::Green, "Green"};
const Tag kBlue{Color::Blue, "Blue"};
const Tag kPurple{Color::Purple, "Purple"};
const Tag kGray{Color::Gray, "Gray"};
const Tag kWork{Color::Custom, "Work"};

// Wraps settings in the payload of a key event. The argument may be any JSON, so a test can also
// send settings that are a string, a number or null.
Json withSettings(Json settings) { return {{"settings", std::move(settings)}}; }

// Takes Json for both members so that wrong types can be tried, such as the string "true" for the
// switch.
Json wheelEntry(Json color, Json enabled) { return {{"color", color}, {"enabled", enabled}}; }

// The array is built from the range, so a wheel of one entry or none still arrives as an array.
Json wheel(std::vector<Json> entries) {
  return withSettings({{"tags", boost::json::array(entries.begin(), entries.end())}});
}

// The same tags for a number of files: each(2, {kRed}) expects Red alone on both.
std::vector<TagList> each(size_t files, const TagList& tags) {
  return std::vector<TagList>(files, tags);
}

// The stored attribute as an independent reader sees it: "absent", or the
// format and the JSON form of the property list's strings.
std::string storedByPython(const std::string& path) {
  // A file without the attribute gives "absent", one with an empty list "binary []". The line
  // break inside a stored tag comes out of json.dumps as a backslash and an n, which is why the
  // expected texts are raw strings.
  auto out = runPython(R"(
import json, os, plistlib, sys
try:
    data = os.getxattr(sys.argv[1], 'user.com.apple.metadata:_kMDItemUserTags',
                       follow_symlinks=False)
except OSError:
    print('absent', end='')
    sys.exit(0)
kind = 'binary' if data.startswith(b'bplist00') else 'other'
print(kind, json.dumps(plistlib.loads(data)), end='')
)",
                       {path});
  // If Python fails, this text is compared with the expected one and shows the cause in the
  // failure message.
  return out.value_or("<python failed>");
}

// Finder's synced preferences of a German Finder.
const std::string kGermanFinder = xmlPropertyList(
    "<dict><key>values</key><dict><key>FinderTagDict</key><dict><key>value</key><dict>"
    "<key>FinderTags</key><array>"
    "<dict><key>n</key><string>Rot</string><key>l</key><integer>6</integer></dict>"
    "<dict><key>n</key><string>Orange</string><key>l</key><integer>7</integer></dict>"
    "<dict><key>n</key><string>Gelb</string><key>l</key><integer>5</integer></dict>"
    "<dict><key>n</key><string>Gr&#xFC;n</string><key>l</key><integer>2</integer></dict>"
    "<dict><key>n</key><string>Blau</string><key>l</key><integer>4</integer></dict>"
    "<dict><key>n</key><string>Lila</string><key>l</key><integer>3</integer></dict>"
    "<dict><key>n</key><string>Grau</string><key>l</key><integer>1</integer></dict>"
    "</array></dict></dict></dict></dict>");

// One press on fresh files: their tags before, as stored, and after.
struct PressCase {
  const char* name;
  // One list for each file, in the order of the selection; its length decides how many files are
  // made. The list after has to be as long, since the two are compared whole.
  std::vector<TagList> before;
  std::string action;
  // The whole payload of the event, not only its settings, so that a missing settings member can
  // be tested.
  Json payload;
  std::vector<TagList> after;
};

// Presses of one key in a row on the same fresh files, with the files' tags
// after each press.
struct SequenceCase {
  const char* name;
  std::string action;
  Json payload;
  TagList before;  // of each of two files
  // The outer index is the press, the inner one the file: steps[1][0] holds the tags of the first
  // file after the second press.
  std::vector<std::vector<TagList>> steps;
};

// The real plug-in on a loopback host, a stand-in osascript reporting files
// of a temp folder, and a neighbour file in that folder that is never
// selected and must never change.
class KeyActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    neighbour_ = folder.write("neighbour.txt", "");
    ASSERT_TRUE(raw.set({{Color::Purple, "Neighbour"}}, neighbour_, false));
    // The bytes are kept, not the tags read from them, so writing the same tags in another layout
    // would be noticed as well.
    neighbourBytes_ = attribute(neighbour_);
    // Until a test names files, the selection is empty.
    selectFiles(osascript, {});
  }
  void TearDown() override {
    EXPECT_EQ(attribute(neighbour_), neighbourBytes_) << "the neighbour file was written";
    // A test whose start failed has no process to ask. For the others, a plug-in that ended during
    // the test fails here and shows what it wrote to standard error.
    if (started_) {
      EXPECT_TRUE(session.process().isAlive()) << session.process().standardError();
    }
  }

  // Not part of SetUp, because a test may have to prepare the environment of the process first.
  // The ASSERT leaves only this method, not the test that called it; started_ then stays false.
  void start(PluginProcess::Options options = {}) {
    auto status = session.start(std::move(options));
    ASSERT_TRUE(status) << status.error().description;
    started_ = true;
  }

  // Any failure to read gives nullopt, so an attribute that disappeared differs from the bytes
  // kept in SetUp.
  static std::optional<std::string> attribute(const std::string& path) {
    auto bytes = readExtendedAttribute(path, kTagsAttribute);
    if (!bytes) return std::nullopt;
    return bytes.value();
  }

  // Fresh files in the folder holding these tags as stored, their names with
  // characters that the selection has to carry through.
  std::vector<std::string> makeFiles(const std::vector<TagList>& tagsOfFiles) {
    std::vector<std::string> paths;
    for (const TagList& tags : tagsOfFiles) {
      // The counter runs on through the whole test, so files of later cases do not fall on those
      // of earlier ones. Quotes, a backslash and a letter beyond ASCII are characters that a
      // script's output could garble.
      std::string path =
          folder.write("file " + std::to_string(++made_) + " \"quoted\" \\ \u00fc.txt", "");
      EXPECT_TRUE(raw.set(tags, path, false)) << path;
      paths.push_back(path);
    }
    return paths;
  }

  // Reads the files directly, without asking the plug-in, and keeps the order of the paths so that
  // the result can be compared with a table's lists.
  std::vector<TagList> tagsOf(const std::vector<std::string>& paths) const {
    std::vector<TagList> tags;
    for (const auto& path : paths) tags.push_back(raw.getTags(path, false));
    return tags;
  }

  // Presses a key that must send nothing back.
  void pressQuietly(const std::string& action, const Json& payload, const std::string& name) {
    // Without a value the plug-in gave no answer at all; an empty list means that it answered the
    // press with no command. Only the second is a quiet press, so the two are checked apart.
    auto commands = session.press(action, payload);
    ASSERT_TRUE(commands) << name << ": no answer; " << session.process().standardError();
    EXPECT_TRUE(commands->empty())
        << name << ": " << boost::json::serialize(boost::json::value_from(*commands));
  }

  // Files are new for each case, but the process is the same one, so anything it kept from an
  // earlier press could show up in a later case.
  void run(const std::vector<PressCase>& cases) {
    for (const auto& c : cases) {
      auto files = makeFiles(c.before);
      selectFiles(osascript, files);
      pressQuietly(c.action, c.payload, c.name);
      EXPECT_EQ(tagsOf(files), c.after) << c.name;
    }
  }

  // The files are made once for a case, so each press starts from the tags that the press before
  // it left. The step in the message counts from 1.
  void run(const std::vector<SequenceCase>& cases) {
    for (const auto& c : cases) {
      auto files = makeFiles(each(2, c.before));
      selectFiles(osascript, files);
      for (size_t step = 0; step < c.steps.size(); ++step) {
        pressQuietly(c.action, c.payload, c.name);
        EXPECT_EQ(tagsOf(files), c.steps[step]) << c.name << ", press " << step + 1;
      }
    }
  }

  TempFolder folder;
  StandInOsascript osascript;
  // Given no names of its own, it shows names as they are stored. In the test with a German Finder
  // it therefore sees Rot where the plug-in takes the tag as Red.
  const Tagger raw{TagList{}};
  KeyPressSession session;

 private:
  std::string neighbour_;
  std::optional<std::string> neighbourBytes_;
  int made_ = 0;
  bool started_ = false;
};

// A press works on the common tags: the first file's list if all files hold the same names,
// otherwise an empty list. The key's tag is added at the end or removed, and the result goes to
// all files. Order and colours may differ between files, but not letter case or the number of
// tags. So {Work, Red}, {Blue}, {Work, Red} have no common tags, and the red key leaves Red alone
// on all three.
TEST_F(KeyActionsTest, ColourKeysToggleTheirColourOnTheCommonTags) {
  start();
  const Json none = boost::json::object();
  // Finding ignores case but removing goes by the exact name: with Work and red on a file, the red
  // key adds no Red, as one is found, and takes nothing away, as red is not Red. The word after
  // the prefix may have any case, while the prefix itself has to match exactly and stand at the
  // start.
  run({
      {"added to no tags", {{}}, kRedKey, none, {{kRed}}},
      {"added at the end", {{kWork}}, kRedKey, none, {{kWork, kRed}}},
      {"removed", {{kRed, kWork}}, kRedKey, none, {{kWork}}},
      {"removed by name whatever its colour",
       {{{Color::Blue, "Red"}, kWork}},
       kRedKey,
       none,
       {{kWork}}},
      {"every one of the name removed", {{kRed, kWork, kRed}}, kRedKey, none, {{kWork}}},
      {"found ignoring case, kept by exact name",
       {{kWork, {Color::Custom, "red"}}},
       kRedKey,
       none,
       {{kWork, {Color::Custom, "red"}}}},
      {"word in capitals", {{kBlue}}, "vornwick.corlavaine.tag-RED", none, {{kBlue, kRed}}},
      {"word in mixed case", {{kRed}}, "vornwick.corlavaine.tag-gReEn", none, {{kRed, kGreen}}},
      {"every prefix removed",
       {{kBlue}},
       "vornwick.corlavaine.tag-vornwick.corlavaine.tag-blue",
       none,
       {{}}},
      {"word naming no colour", {{kRed}}, "vornwick.corlavaine.tag-work", none, {{kRed, kWork}}},
      {"word naming no colour, removed",
       {{kWork, kRed}},
       "vornwick.corlavaine.tag-work",
       none,
       {{kRed}}},
      {"settings are not read",
       {{}},
       kRedKey,
       withSettings({{"tag", "Work"}, {"color", "Blue"}}),
       {{kRed}}},
      {"same names in another order and colours",
       {{kRed, kWork}, {{Color::Blue, "Work"}, kRed}},
       "vornwick.corlavaine.tag-blue",
       none,
       each(2, {kRed, kWork, kBlue})},
      {"same names, the colour removed from all",
       {{kRed, kWork}, {kWork, kRed}, {kRed, {Color::Gray, "Work"}}},
       kRedKey,
       none,
       each(3, {kWork})},
      {"one file different: the toggled tag alone",
       {{kWork, kRed}, {kBlue}, {kWork, kRed}},
       kRedKey,
       none,
       each(3, {kRed})},
      {"counts differ", {{kRed, kRed}, {kRed}}, kRedKey, none, each(2, {kRed})},
      {"letter case differs",
       {{kWork}, {{Color::Custom, "work"}}},
       "vornwick.corlavaine.tag-gray",
       none,
       each(2, {kGray})},
      {"a file without tags", {{kWork}, {}}, kRedKey, none, each(2, {kRed})},
      {"no colour key", {{kWork}}, "vornwick.corlavaine.TAG-red", none, {{kWork}}},
      {"no colour key either", {{kWork}}, "x.vornwick.corlavaine.tag-red", none, {{kWork}}},
      {"no action at all", {{kWork}}, "", none, {{kWork}}},
  });
}

// The red key finds red but removes only the exact name Red, so the list stays as it was. That it
// was still written shows in the format, which changes from XML to binary.
TEST_F(KeyActionsTest, AListWrittenBackUnchangedIsWrittenAnew) {
  start();
  auto files = makeFiles({{}});
  // Stored as an XML property list, which the plug-in reads but never writes.
  ASSERT_TRUE(writeExtendedAttribute(
      files[0], kTagsAttribute,
      xmlPropertyList("<array><string>Work\n0</string><string>red\n0</string></array>")));
  selectFiles(osascript, files);
  pressQuietly(kRedKey, boost::json::object(), "Work, red");
  EXPECT_EQ(storedByPython(files[0]), R"(binary ["Work\n0", "red\n0"])");
}

// Stores a list of strings laid out by hand, each given as ('A', text) for
// ASCII bytes or ('U', text) for UTF-16 code units, a Python expression whose
// text may hold U+0000 and lone surrogates.
bool storeCodeUnitsWithPython(const std::string& path, const std::string& strings) {
  // The array is object 0 and refers to the strings as objects 1 to n. Counts go into the low half
  // of one byte and offsets into one byte each, so there may be at most 14 strings, each of at
  // most 14 units, and the objects must start below byte 256. The text is passed as a Python
  // expression because a command-line argument cannot hold U+0000 itself.
  return runPython(R"(
import os, sys
strings = eval(sys.argv[2])
objects = [bytes([0xA0 | len(strings)]) + bytes(range(1, len(strings) + 1))]
for kind, text in strings:
    units = [ord(c) for c in text]
    if kind == 'A':
        objects.append(bytes([0x50 | len(units)]) + bytes(units))
    else:
        objects.append(bytes([0x60 | len(units)]) + b''.join(u.to_bytes(2, 'big') for u in units))
out, offsets = b'bplist00', []
for o in objects:
    offsets.append(len(out))
    out += o
table = len(out)
out += bytes(offsets) + bytes(6) + bytes([1, 1]) + len(objects).to_bytes(8, 'big') + bytes(8)
out += table.to_bytes(8, 'big')
os.setxattr(sys.argv[1], 'user.com.apple.metadata:_kMDItemUserTags', out, follow_symlinks=False)
)",
                   {path, strings})
      .has_value();
}

// The stored strings by their code units, read without a property-list
// library: A or U for ASCII or UTF-16, then the units as Python writes them.
std::string storedCodeUnits(const std::string& path) {
  // Reads the sizes and the three 8-byte numbers from the end of the data. The "or None" is needed
  // for the last of them: its slice would end at -16 + 16 = 0 and be empty, while None runs to the
  // end. In header, a low half of 15 means that the real count follows as an integer of its own.
  auto out = runPython(R"(
import os, sys
d = os.getxattr(sys.argv[1], 'user.com.apple.metadata:_kMDItemUserTags', follow_symlinks=False)
offset_size, ref_size = d[-26], d[-25]
count, root, table = (int.from_bytes(d[-24 + 8 * i:-16 + 8 * i or None], 'big') for i in range(3))
offsets = [int.from_bytes(d[table + i * offset_size:table + (i + 1) * offset_size], 'big')
           for i in range(count)]
def header(at):
    n = d[at] & 15
    if n != 15:
        return n, at + 1
    size = 1 << (d[at + 1] & 15)
    return int.from_bytes(d[at + 2:at + 2 + size], 'big'), at + 2 + size
n, at = header(offsets[root])
assert d[offsets[root]] >> 4 == 0xA
shown = []
for i in range(n):
    o = offsets[int.from_bytes(d[at + i * ref_size:at + (i + 1) * ref_size], 'big')]
    k, p = header(o)
    if d[o] >> 4 == 5:
        shown.append('A' + ascii(''.join(map(chr, d[p:p + k]))))
    else:
        units = [int.from_bytes(d[p + 2 * j:p + 2 * j + 2], 'big') for j in range(k)]
        shown.append('U' + ascii(''.join(map(chr, units))))
print(' '.join(shown), end='')
)",
                       {path});
  return out.value_or("<python failed>");
}

// Names that UTF-8 alone cannot carry come back with their code units after
// a press that does not target them, and the other tags stay.
TEST_F(KeyActionsTest, NamesAreCarriedWholeThroughAPress) {
  start();
  // The field stored is a list for storeCodeUnitsWithPython, and after is what storedCodeUnits
  // prints. A name must not end at its U+0000, and a lone surrogate must not be replaced. An empty
  // string comes back as an empty name with colour 0, '\n0', followed by the other tags and the
  // new Red.
  struct Case {
    const char* name;
    const char* stored;
    const char* after;  // a press of the red key
  } cases[] = {
      {"U+0000 in ASCII", R"([('A', 'Wo\x00rk\n0'), ('A', 'Blue\n4')])",
       R"(A'Wo\x00rk\n0' A'Blue\n4' A'Red\n6')"},
      {"U+0000 in UTF-16", R"([('U', 'W\xf6\x00rk\n0')])", R"(U'W\xf6\x00rk\n0' A'Red\n6')"},
      {"empty UTF-16", R"([('U', ''), ('A', 'Work\n0')])", R"(A'\n0' A'Work\n0' A'Red\n6')"},
      {"lone surrogates", R"([('U', 'Wo\ud800rk\n0'), ('U', '\udc00\n4')])",
       R"(U'Wo\ud800rk\n0' U'\udc00\n4' A'Red\n6')"},
      // The press targets Red: it goes, the name holding U+0000 stays.
      {"U+0000 beside Red", R"([('A', 'Wo\x00rk\n0'), ('A', 'Red\n6')])", R"(A'Wo\x00rk\n0')"},
  };
  for (const auto& c : cases) {
    auto files = makeFiles({{}});
    // Replaces the attribute that makeFiles wrote, since the tags there could not describe these
    // strings.
    ASSERT_TRUE(storeCodeUnitsWithPython(files[0], c.stored)) << c.name;
    selectFiles(osascript, files);
    pressQuietly(kRedKey, boost::json::object(), c.name);
    EXPECT_EQ(storedCodeUnits(files[0]), c.after) << c.name;
  }
}

TEST_F(KeyActionsTest, FoldersAreTaggedLikeFiles) {
  start();
  std::filesystem::create_directories(folder.file("Project"));
  auto files = makeFiles({{kWork}});
  // The folder needs the same tag as the file. Otherwise there would be no common tags and the
  // press would leave Red alone, not Work and Red.
  ASSERT_TRUE(raw.set({kWork}, folder.file("Project"), false));
  // Finder ends a folder's path with a slash.
  selectFiles(osascript, {folder.file("Project") + "/", files[0]});
  pressQuietly(kRedKey, boost::json::object(), "folder");
  EXPECT_EQ(tagsOf({folder.file("Project"), files[0]}), each(2, {kWork, kRed}));
}

// Unlike the colour keys, this key also removes without regard to case: Red, red, Work and RED
// with the tag Red leave only Work. The colour in the settings counts only when the tag is added.
TEST_F(KeyActionsTest, CustomTagKeyTogglesItsTagIgnoringCase) {
  start();
  auto custom = [](const char* tag, const char* color) {
    return withSettings({{"tag", tag}, {"color", color}});
  };
  // The colour's name has to be spelled exactly: "red", "Pink" and the empty string all give a tag
  // without colour, and none of them is an error. A name of two blanks is a name like any other.
  run({
      {"added with its colour",
       {{kRed}},
       kCustomTag,
       custom("Work", "Blue"),
       {{kRed, {Color::Blue, "Work"}}}},
      {"found and removed in any case and colour",
       {{kRed, {Color::Custom, "work"}}},
       kCustomTag,
       custom("Work", "Blue"),
       {{kRed}}},
      {"every tag of the name removed at once",
       {{kRed, {Color::Custom, "red"}, kWork, {Color::Green, "RED"}}},
       kCustomTag,
       custom("Red", "Red"),
       {{kWork}}},
      {"empty colour", {{}}, kCustomTag, custom("Invoices", ""), {{{Color::Custom, "Invoices"}}}},
      {"colour naming none",
       {{}},
       kCustomTag,
       custom("Invoices", "Pink"),
       {{{Color::Custom, "Invoices"}}}},
      {"colour in lower case",
       {{}},
       kCustomTag,
       custom("Invoices", "red"),
       {{{Color::Custom, "Invoices"}}}},
      {"a name of blanks", {{}}, kCustomTag, custom("  ", "Green"), {{{Color::Green, "  "}}}},
      {"other settings ignored",
       {{}},
       kCustomTag,
       withSettings({{"tag", "Work"}, {"color", "Gray"}, {"tags", 5}, {"image", 1}}),
       {{{Color::Gray, "Work"}}}},
      {"identifier with more after it",
       {{kWork}},
       std::string(kCustomTag) + ".second",
       custom("Work", "Red"),
       {{}}},
      {"no common tags: the custom tag alone",
       {{kWork, kRed}, {kRed}},
       kCustomTag,
       custom("Work", "Purple"),
       each(2, {{Color::Purple, "Work"}})},
      {"common tags in the first file's order",
       {{kBlue, kWork, kRed}, {kRed, kBlue, kWork}},
       kCustomTag,
       custom("Blue", "Blue"),
       each(2, {kWork, kRed})},
  });

  // A second press undoes the first.
  auto files = makeFiles({{{Color::Custom, "work"}}});
  // The first press removes work and leaves an empty list. The second adds the tag with the
  // spelling and colour of the settings, Work in blue, so the earlier tag does not come back as it
  // was.
  selectFiles(osascript, files);
  pressQuietly(kCustomTag, custom("Work", "Blue"), "first");
  EXPECT_EQ(tagsOf(files), each(1, {}));
  pressQuietly(kCustomTag, custom("Work", "Blue"), "second");
  EXPECT_EQ(tagsOf(files), each(1, {{Color::Blue, "Work"}}));
}

// The alert requires a missing, empty or non-string tag, or a colour that is missing or no string;
// an empty colour is complete. The files hold their tags through all the cases, so one pair of
// files serves for the whole table.
TEST_F(KeyActionsTest, CustomTagKeyAlertsOnIncompleteSettingsAndChangesNothing) {
  start();
  auto files = makeFiles({{kWork}, {kWork}});
  selectFiles(osascript, files);
  // The context is sent back in the alert as it came, so it is tried as a string, as null and as
  // an object with an array in it.
  const Json objectContext = {{"key", boost::json::array({1, "two"})}};
  struct Case {
    const char* name;
    Json payload;
  } cases[] = {
      {"no settings", boost::json::object()},
      {"settings a string", withSettings("Work")},
      {"settings an array", withSettings(boost::json::array({"Work", "Red"}))},
      {"settings null", withSettings(nullptr)},
      {"no tag", withSettings({{"color", "Red"}})},
      {"tag a number", withSettings({{"tag", 7}, {"color", "Red"}})},
      {"tag null", withSettings({{"tag", nullptr}, {"color", "Red"}})},
      {"no colour", withSettings({{"tag", "Work"}})},
      {"colour a boolean", withSettings({{"tag", "Work"}, {"color", true}})},
      {"empty tag", withSettings({{"tag", ""}, {"color", "Red"}})},
      {"empty tag and no colour", withSettings({{"tag", ""}})},
      {"settings beside the payload", Json{{"tag", "Work"}, {"color", "Red"}}},
  };
  for (const auto& c : cases) {
    for (const Json& context : {Json("custom key"), Json(nullptr), objectContext}) {
      auto commands = session.press(kCustomTag, c.payload, context);
      ASSERT_TRUE(commands) << c.name;
      // The whole list is compared, so a second command beside the alert would fail too.
      EXPECT_EQ(boost::json::value_from(*commands),
                boost::json::array({{{"event", "showAlert"}, {"context", context}}}))
          << c.name;
      EXPECT_EQ(tagsOf(files), each(2, {kWork})) << c.name;
    }
  }

  // An event without payload reaches the key with no settings at all.
  auto commands = session.sendAndSettle(
      R"({"event":"keyDown","action":"vornwick.corlavaine.custom-tag","context":"bare"})");
  ASSERT_TRUE(commands);
  EXPECT_EQ(boost::json::value_from(*commands),
            boost::json::array({{{"event", "showAlert"}, {"context", "bare"}}}));

  // Nothing selected: the settings are still checked.
  selectFiles(osascript, {});
  // No context is given here, and the alert below shows that the session then sends "key".
  commands = session.press(kCustomTag, withSettings({{"tag", ""}, {"color", "Red"}}));
  ASSERT_TRUE(commands);
  EXPECT_EQ(boost::json::value_from(*commands),
            boost::json::array({{{"event", "showAlert"}, {"context", "key"}}}));
  pressQuietly(kCustomTag, withSettings({{"tag", "Work"}, {"color", "Red"}}), "complete");

  // The selection cannot be read: no alert.
  osascript.shell("cat >/dev/null; exit 1\n");
  // These settings are empty and would bring an alert with a readable selection. That none comes
  // shows that a failed reading of the selection ends the press before the settings are judged.
  pressQuietly(kCustomTag, boost::json::object(), "unreadable selection");
  EXPECT_EQ(tagsOf(files), each(2, {kWork}));
}

// The cycle is the enabled colours in order and then no tag. The first common tag is looked up in
// it by name, ignoring case, and the next step replaces all tags of the files. If it is not found,
// or there are no common tags, the cycle starts at its first colour. Yellow and Work therefore
// give Green, but Work and Yellow give Red, because Work is not in the cycle.
TEST_F(KeyActionsTest, ColourWheelStepsThroughItsCycle) {
  start();
  const Json none = boost::json::object();
  // The tags of both selected files after each press.
  auto steps = [](std::vector<TagList> tags) {
    // Tables name one list for each press, and both files of a sequence have to hold it: {kRed},
    // {} becomes two steps of two equal lists.
    std::vector<std::vector<TagList>> out;
    for (const TagList& step : tags) out.push_back(each(2, step));
    return out;
  };
  // A tags member that is no array, or an array with an entry that is no object, brings back all
  // seven colours. An entry that is an object but lacks a usable colour or a boolean switch is
  // only left out. An array without any enabled colour is not replaced by the seven and leaves no
  // tag. With Red, Blue, Red the lookup finds the first Red, so Blue comes next each time and the
  // end is not reached.
  run({
      {"all seven colours, then no tag",
       kColorWheel,
       none,
       {},
       steps({{kRed}, {kOrange}, {kYellow}, {kGreen}, {kBlue}, {kPurple}, {kGray}, {}, {kRed}})},
      {"from settings without a wheel",
       kColorWheel,
       withSettings({{"image", "x"}}),
       {},
       steps({{kRed}, {kOrange}})},
      {"identifier with more after it",
       std::string(kColorWheel) + "-2",
       none,
       {kGray},
       steps({{}, {kRed}})},
      {"from the common tags", kColorWheel, none, {kYellow, kWork}, steps({{kGreen}})},
      {"the first common tag only", kColorWheel, none, {kWork, kYellow}, steps({{kRed}})},
      {"first common tag in another case",
       kColorWheel,
       none,
       {{Color::Custom, "blue"}},
       steps({{kPurple}})},
      {"disabled entries are left out",
       kColorWheel,
       wheel({wheelEntry("Red", true), wheelEntry("Green", false), wheelEntry("Blue", true)}),
       {},
       steps({{kRed}, {kBlue}, {}, {kRed}})},
      {"a colour that is not enabled starts again",
       kColorWheel,
       wheel({wheelEntry("Red", true), wheelEntry("Green", false), wheelEntry("Blue", true)}),
       {kGreen},
       steps({{kRed}})},
      {"spellings give the built-in tags",
       kColorWheel,
       wheel({wheelEntry("red", true), wheelEntry("BLUE", true), wheelEntry("gReEn", true)}),
       {},
       steps({{kRed}, {kBlue}, {kGreen}, {}})},
      {"one colour alternates with no tag",
       kColorWheel,
       wheel({wheelEntry("Purple", true)}),
       {},
       steps({{kPurple}, {}, {kPurple}, {}})},
      {"none enabled: no tag",
       kColorWheel,
       wheel({wheelEntry("Red", false), wheelEntry("Blue", false)}),
       {kRed, kWork},
       steps({{}, {}})},
      {"an empty wheel: no tag", kColorWheel, wheel({}), {kBlue}, steps({{}, {}})},
      {"a colour enabled twice never reaches no tag",
       kColorWheel,
       wheel({wheelEntry("Red", true), wheelEntry("Blue", true), wheelEntry("Red", true)}),
       {},
       steps({{kRed}, {kBlue}, {kRed}, {kBlue}})},
      {"last colour first among the common tags",
       kColorWheel,
       wheel({wheelEntry("Red", true), wheelEntry("Blue", true)}),
       {kBlue, kRed},
       steps({{}})},
      {"a colour naming none is skipped",
       kColorWheel,
       wheel({wheelEntry("Pink", true), wheelEntry("Green", true), wheelEntry("Grey", true)}),
       {},
       steps({{kGreen}, {}})},
      {"entries lacking a string colour or a boolean switch are skipped",
       kColorWheel,
       wheel({Json{{"color", "Red"}}, Json{{"enabled", true}}, wheelEntry("Orange", "true"),
              wheelEntry("Yellow", 1), wheelEntry(nullptr, true), wheelEntry(4, true),
              boost::json::object(), wheelEntry("Blue", true)}),
       {},
       steps({{kBlue}, {}, {kBlue}})},
      {"tags not an array", kColorWheel, withSettings({{"tags", 3}}), {kGray}, steps({{}, {kRed}})},
      {"tags an object",
       kColorWheel,
       withSettings({{"tags", wheelEntry("Blue", true)}}),
       {},
       steps({{kRed}})},
      {"an entry that is no object",
       kColorWheel,
       wheel({wheelEntry("Blue", true), "Green"}),
       {},
       steps({{kRed}, {kOrange}})},
      {"settings not an object", kColorWheel, withSettings("Blue"), {kRed}, steps({{kOrange}})},
  });

  // No common tags: the wheel's first colour, and every other tag removed.
  auto files = makeFiles({{kBlue, kWork}, {kGreen}});
  // The first file's Blue is in the wheel, but the two files share no common tags, so it is not
  // looked up and Gray, the first entry, is written to both.
  selectFiles(osascript, files);
  pressQuietly(kColorWheel, wheel({wheelEntry("Gray", true), wheelEntry("Blue", true)}), "mixed");
  EXPECT_EQ(tagsOf(files), each(2, {kGray}));
}

// Clearing leaves an attribute with an empty list rather than removing it, which is why the
// expected text is "binary []" and not "absent".
TEST_F(KeyActionsTest, ClearTagsWritesTheEmptyArray) {
  start();
  auto files = makeFiles({{kRed, kWork}, {kBlue}});
  // A file that never had tags gets the attribute all the same.
  files.push_back(folder.write("untagged.txt", ""));
  selectFiles(osascript, files);
  // The settings name a tag and a colour, yet all tags go: this key does not use them.
  pressQuietly(kClearTags, withSettings({{"tag", "Work"}, {"color", "Red"}}), "clear");
  for (const auto& file : files) EXPECT_EQ(storedByPython(file), "binary []") << file;
  pressQuietly(std::string(kClearTags) + "-all", boost::json::object(), "clear again");
  for (const auto& file : files) EXPECT_EQ(storedByPython(file), "binary []") << file;
}

TEST_F(KeyActionsTest, AnUnreadableSelectionChangesNothing) {
  start();
  auto files = makeFiles({{kRed, kWork}, {}});
  auto before = tagsOf(files);
  // Counts the presses over both programs, because standard error keeps the lines of the earlier
  // ones.
  size_t logged = 0;
  // The first program fails with exit status 1, the second is killed by a signal. Both read their
  // input to the end first, so that the sender can finish writing before the program is gone.
  for (const char* program : {"cat >/dev/null; exit 1\n", "cat >/dev/null; kill -9 $$\n"}) {
    osascript.shell(program);
    // The custom-tag key is pressed with complete and with empty settings; the empty ones would
    // bring an alert if the selection could be read.
    struct Case {
      std::string action;
      Json payload;
    } cases[] = {
        {kClearTags, boost::json::object()},
        {kColorWheel, boost::json::object()},
        {kCustomTag, withSettings({{"tag", "Work"}, {"color", "Red"}})},
        {kCustomTag, boost::json::object()},
        {kRedKey, boost::json::object()},
    };
    for (const auto& c : cases) {
      pressQuietly(c.action, c.payload, c.action);
      EXPECT_EQ(tagsOf(files), before) << program << c.action;
      ++logged;
      // The line in standard error may arrive after the press has settled, so the test waits for
      // the count to reach one line for each press.
      EXPECT_EQ(session.process().waitForCountInStandardError("AppleScript ERROR", logged), logged)
          << program << c.action;
    }
  }
}

TEST_F(KeyActionsTest, AnEmptySelectionWritesNothing) {
  start();
  for (const char* action : {kClearTags, kColorWheel, kCustomTag, kRedKey}) {
    // The settings are complete for the custom-tag key, which would otherwise send an alert even
    // with nothing selected.
    pressQuietly(action, withSettings({{"tag", "Work"}, {"color", "Red"}}), action);
  }
  // An empty selection is a valid answer of the script and must not be logged as a failure.
  EXPECT_EQ(session.process().countInStandardError("AppleScript ERROR"), 0u);
  // Nothing in the folder but the neighbour, untouched (checked on tear-down).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Makes a file immutable while alive, when the system lets this process.
class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)) {
    // Fails without the needed privilege or on a file system that lacks the flag, and set_ then
    // stays false. The path stands in single quotes for the shell, so it must not contain one
    // itself.
    set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  // The flag has to go before the temp folder is cleaned up, since an immutable file cannot be
  // deleted. As a local object in the test body this one ends before the fixture's folder does.
  ~Immutable() {
    if (set_) {
      int undone = std::system(("chattr -i '" + path_ + "'").c_str());
      (void)undone;
    }
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

// One file that cannot be written must not stop the others from getting their tags.
TEST_F(KeyActionsTest, FilesThatCannotBeWrittenAreSkipped) {
  start();
  auto files = makeFiles({{}, {}, {}});
  std::string target = folder.write("target.txt", "");
  ASSERT_TRUE(raw.set({kBlue}, target, false));
  std::string link = folder.file("link.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string missing = folder.file("missing.txt");
  std::string locked = folder.write("locked.txt", "");
  ASSERT_TRUE(raw.set({kWork}, locked, false));
  Immutable immutable(locked);

  // Files that can be written stand before, between and after the others, so a loop that ended at
  // the first failure would leave files[1] or files[2] without Red.
  std::vector<std::string> selection = {files[0], missing, files[1], link, files[2]};
  // Placed second, the locked file is followed by files that still have to be written.
  if (immutable.set()) selection.insert(selection.begin() + 1, locked);
  selectFiles(osascript, selection);
  // The locked file's Work makes the common tags empty in any case.
  pressQuietly(kRedKey, boost::json::object(), "red");
  EXPECT_EQ(tagsOf(files), each(3, {kRed}));
  // The link is not followed, and a missing file is not made.
  EXPECT_EQ(raw.getTags(target, false), TagList{kBlue});
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Skipping comes after the checks that need no immutable file, so those have run either way.
  if (!immutable.set()) GTEST_SKIP() << "chattr +i is not available";
  EXPECT_EQ(raw.getTags(locked, false), TagList{kWork});
}

// The plug-in takes the names of the seven colours from the Finder preferences below its home
// folder. It writes tags under those names and treats a tag with Finder's name and its colour as
// the built-in one.
TEST_F(KeyActionsTest, FindersNamesInTheUsersLanguage) {
  TempFolder home;
  home.write("Library/SyncedPreferences/com.apple.finder.plist", kGermanFinder);
  PluginProcess::Options options;
  // The home folder has to be in place before the process starts, as the environment is handed
  // over with start.
  options.environment.emplace_back("HOME", home.path());
  start(options);

  // Names and colours as in kGermanFinder, where Rot has the label 6, Blau 4 and Grün 2.
  const Tag rot{Color::Red, "Rot"};
  const Tag blau{Color::Blue, "Blau"};
  const Tag gruen{Color::Green, "Gr\u00fcn"};
  // Rot counts as Red only together with its colour. Rot without colour is an ordinary name, so
  // the red key adds the red Rot beside it. For the wheel, Gelb in yellow is Yellow, and the next
  // step is written as Grün.
  run({
      {"red written as Finder names it", {{}}, kRedKey, boost::json::object(), {{rot}}},
      {"Finder's name reads as Red", {{kWork, rot}}, kRedKey, boost::json::object(), {{kWork}}},
      {"both namings are one name",
       {{rot, kWork}, {kWork, kRed}},
       "vornwick.corlavaine.tag-blue",
       boost::json::object(),
       each(2, {rot, kWork, blau})},
      {"Finder's name without its colour stays a name",
       {{{Color::Custom, "Rot"}}},
       kRedKey,
       boost::json::object(),
       {{{Color::Custom, "Rot"}, rot}}},
      {"custom tag named as Finder names red",
       {{}},
       kCustomTag,
       withSettings({{"tag", "rot"}, {"color", "Red"}}),
       {{rot}}},
      {"custom tag Rot finds red",
       {{kRed}},
       kCustomTag,
       withSettings({{"tag", "ROT"}, {"color", "Red"}}),
       {{}}},
      {"custom tag without colour stays as named",
       {{}},
       kCustomTag,
       withSettings({{"tag", "Rot"}, {"color", ""}}),
       {{{Color::Custom, "Rot"}}}},
      {"wheel from Finder's yellow",
       {{{Color::Yellow, "Gelb"}}},
       kColorWheel,
       boost::json::object(),
       {{gruen}}},
  });
  auto files = makeFiles({{}});
  selectFiles(osascript, files);
  pressQuietly(kRedKey, boost::json::object(), "red");
  // The stored string carries Finder's name and the label number of red, not the English name.
  EXPECT_EQ(storedByPython(files[0]), R"(binary ["Rot\n6"])");
}

// Sends each payload with each action and asks only that the plug-in answers, sends nothing but
// alerts and stays alive. What becomes of the files' tags is left to the other tests.
TEST_F(KeyActionsTest, NoSettingsEndTheProcess) {
  start();
  // Longer than any attribute may be; each comparison of a name goes over it.
  const std::string huge(70000, 'x');
  // The only enabled entry comes last, so the wheel has to get through 20000 disabled ones to find
  // it.
  std::vector<Json> manyEntries(20000, wheelEntry("Red", false));
  manyEntries.push_back(wheelEntry("Blue", true));
  const Json payloads[] = {
      boost::json::object(),
      withSettings("settings"),
      withSettings(12),
      withSettings(nullptr),
      withSettings(boost::json::array({1, "two", nullptr})),
      withSettings({{"tags", 5}}),
      withSettings({{"tags", "Red"}}),
      withSettings({{"tags", nullptr}}),
      withSettings({{"tags", boost::json::array({1, "Red", nullptr, true, boost::json::array()})}}),
      withSettings(
          {{"tags", boost::json::array({wheelEntry("Red", true), 7, boost::json::object()})}}),
      withSettings({{"tags", boost::json::array({wheelEntry(boost::json::array({"Red"}),
                                                            boost::json::object())})}}),
      withSettings({{"tags", boost::json::array({wheelEntry(Json(huge), true)})}}),
      withSettings({{"tags", boost::json::array(manyEntries.begin(), manyEntries.end())}}),
      withSettings({{"tag", huge}, {"color", huge}}),
      withSettings({{"tag", huge}, {"color", "Red"}}),
      withSettings({{"tag", "Work"}, {"color", huge}}),
      withSettings({{"tag", std::string("a\0b", 3)}, {"color", "Red"}}),
      withSettings({{"tag", "x\ny"}, {"color", "Red"}}),
      withSettings({{"tag", 1.5}, {"color", boost::json::object()}}),
      withSettings({{"image", huge}}),
      Json{{"settings", {{"tags", boost::json::array({wheelEntry("Red", true)})}}},
           {"extra", huge}},
  };
  // The last two are a tag key with a very long word and a very long identifier that belongs to no
  // key.
  const std::string actions[] = {
      kClearTags, kColorWheel, kCustomTag, kRedKey, "vornwick.corlavaine.tag-" + huge, huge};
  auto files = makeFiles({{kWork}, {kWork}});
  selectFiles(osascript, files);
  for (const auto& action : actions) {
    for (const auto& payload : payloads) {
      // Cuts both texts, because a failure message with the long strings in full would be
      // unreadable.
      std::string shown =
          action.substr(0, 40) + " " + boost::json::serialize(payload).substr(0, 80);
      auto commands = session.press(action, payload);
      ASSERT_TRUE(commands) << shown << "; " << session.process().standardError();
      // Only the custom-tag key's alert may come back.
      for (const Json& command : *commands) {
        // The member is looked for before at is called, since at throws when the key is missing.
        EXPECT_TRUE(command.is_object() && command.as_object().contains("event") &&
                    command.at("event") == "showAlert")
            << shown << ": " << boost::json::serialize(command).substr(0, 200);
      }
      // An ASSERT, so the loop stops at the pair of action and payload that ended the process;
      // later presses would only fail in its wake.
      ASSERT_TRUE(session.process().isAlive()) << shown;
    }
  }
}

}  // namespace
