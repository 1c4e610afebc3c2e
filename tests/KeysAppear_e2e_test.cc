// The titles and images keys get when they appear, from the bundled executable
// over a loopback host.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Json.h"
#include "support/KeyPressSession.h"
#include "support/PluginProcess.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

namespace {

namespace fs = std::filesystem;

constexpr char kColorKey[] = "vornwick.corlavaine.tag-";
constexpr char kCustomTag[] = "vornwick.corlavaine.custom-tag";
constexpr char kColorWheel[] = "vornwick.corlavaine.color-wheel";
constexpr char kClearTags[] = "vornwick.corlavaine.clear-tags";

// Both events give a key its image and title.
constexpr const char* kAppearEvents[] = {"willAppear", "didReceiveSettings"};

// The data URL of every PNG in a bundle's images/ folder, by file name, as
// Python's own Base64 encoder makes it: 64-character lines joined by CR LF.
std::map<std::string, std::string> dataUrlsOfImages(const std::string& bundle) {
  // The raw string hands Python the characters \r\n as an escape, which Python turns into CR LF.
  // Lines are joined, not ended, by it: 136 Base64 characters give lines of 64, 64 and 8 with
  // nothing after the last. Links are skipped, so a linked image has no entry here.
  auto printed = runPython(R"(
import base64, json, os, sys
folder = os.path.join(sys.argv[1], 'images')
urls = {}
for name in os.listdir(folder):
    path = os.path.join(folder, name)
    if name.endswith('.png') and os.path.isfile(path) and not os.path.islink(path):
        text = base64.b64encode(open(path, 'rb').read()).decode()
        lines = [text[i:i + 64] for i in range(0, len(text), 64)]
        urls[name] = 'data:image/png;base64,' + '\r\n'.join(lines)
print(json.dumps(urls))
)",
                           {bundle});
  std::map<std::string, std::string> urls;
  // A script that fails and output that does not parse both give an empty map, so a caller must
  // check for a file's name before it indexes the result; operator[] on a missing name would add
  // an empty string.
  if (!printed) return urls;
  auto parsed = parseJson(*printed);
  if (!parsed) return urls;
  for (const auto& member : parsed->as_object()) {
    urls[member.key()] = std::string(member.value().as_string());
  }
  return urls;
}

// Finder's synced preferences in home, its tag entries a Python expression.
bool writeSyncedPreferences(const std::string& home, const std::string& entries) {
  // The entries go through eval, so they may use Python's own escapes. The result tells whether
  // the script ran, not whether anything reads the file.
  return runPython(R"(
import os, plistlib, sys
doc = {'values': {'FinderTagDict': {'value': {'FinderTags': eval(sys.argv[2])}}}}
path = os.path.join(sys.argv[1], 'Library/SyncedPreferences/com.apple.finder.plist')
os.makedirs(os.path.dirname(path), exist_ok=True)
open(path, 'wb').write(plistlib.dumps(doc, fmt=plistlib.FMT_BINARY))
)",
                   {home, entries})
      .has_value();
}

// A copy of the bundle (executable and images) in a folder of its own, so a
// test can put files around it.
struct BundleCopy {
  // Must stay declared before path, whose initializer calls parent.file; members are initialized
  // in declaration order.
  TempFolder parent;
  std::string path = parent.file("copy.sdPlugin");

  BundleCopy() {
    // The folder has to exist before copy_file can put the executable in it. These overloads throw
    // on an error, which fails the test that made the copy.
    fs::create_directories(path);
    fs::copy_file(PluginProcess::kBundledExecutable, path + "/corlavaine");
    fs::copy(CORLAVAINE_BUNDLE_DIR "/images", path + "/images", fs::copy_options::recursive);
  }
};

// A registered plug-in process on a loopback host, which the tests send key
// events to and read the commands back from, in order.
class KeysAppearTest : public ::testing::Test {
 protected:
  // Whether the plug-in started and registered.
  bool start(PluginProcess::Options options = {}) {
    auto started = session_.start(std::move(options));
    // A failed start is recorded here with its description, and false lets the test's own
    // ASSERT_TRUE stop it before it sends to a process that is not there.
    if (!started) {
      ADD_FAILURE() << started.error().description;
      return false;
    }
    return true;
  }

  void send(const Json& event) {
    // ASSERT_TRUE leaves this helper alone, not the test that called it, so after a failed send
    // the test goes on to its expectations.
    ASSERT_TRUE(host_.sendText(boost::json::serialize(event))) << boost::json::serialize(event);
  }

  // The next command; each comes as one binary frame of pretty-printed JSON.
  // After one has failed to come, the rest are not waited for.
  std::optional<Json> nextCommand() {
    // Once missed_ is set, receiveFrame is no longer called, so a silent plug-in costs one wait
    // instead of one for each command still expected. Every later call still records a failure.
    auto frame = missed_ ? std::nullopt : host_.receiveFrame();
    if (!frame) {
      // The message is chosen before missed_ is set below. In the other order the first failure
      // would lose the standard error, the one clue to why the command did not come.
      ADD_FAILURE() << (missed_
                            ? "not waited for after a missing command"
                            : "no command; standard error: " + session_.process().standardError());
      missed_ = true;
      return std::nullopt;
    }
    // EXPECT is used because the ASSERT macros need a function returning void. A frame with the
    // wrong opcode is therefore reported and still parsed.
    EXPECT_EQ(frame->opcode, kBinary) << frame->payload;
    EXPECT_TRUE(frame->complete()) << frame->payload;
    // A line break followed by a space or tab marks an indented line. JSON strings write their
    // line breaks as escapes, so a title or image with a line break in it cannot pass for
    // indentation.
    bool indented = frame->payload.find("\n ") != std::string::npos ||
                    frame->payload.find("\n\t") != std::string::npos;
    EXPECT_TRUE(indented) << "not pretty-printed: " << frame->payload;
    auto json = parseJson(frame->payload);
    // missed_ stays false here: a frame did arrive, so the ones after it are still worth reading.
    if (!json) {
      ADD_FAILURE() << "not JSON: " << frame->payload;
      return std::nullopt;
    }
    return json;
  }

  // Expects the next command to be event with this context and payload
  // member (target 0 beside it), and nothing else in the payload.
  void expectCommand(const std::string& event, const Json& context, const char* member,
                     const Json& value, const std::string& cause) {
    // Commands are matched by position. An unexpected extra one is read in place of the command
    // expected here and shows up as a mismatch.
    auto command = nextCommand();
    ASSERT_TRUE(command) << cause;
    // Comparing whole objects ignores the order of members but fails on an extra or missing one,
    // at the top level as well as in the payload.
    Json want = {
        {"event", event}, {"context", context}, {"payload", {{member, value}, {"target", 0}}}};
    EXPECT_EQ(*command, want) << cause;
  }
  void expectTitle(const Json& context, const std::string& title, const std::string& cause) {
    expectCommand("setTitle", context, "title", Json(title), cause);
  }
  void expectImage(const Json& context, const std::string& image, const std::string& cause) {
    expectCommand("setImage", context, "image", Json(image), cause);
  }

  // Shows that the last event sent nothing: the probe's answer must be the
  // next command.
  void expectNothingFrom(const std::string& cause) {
    if (missed_) {
      ADD_FAILURE() << "not waited for after a missing command: " << cause;
      return;
    }
    // A command that the plug-in sent late would be missed by simply finding no frame yet. Waiting
    // for the answer to a probe sent after the event gives a definite point by which its commands
    // must have come.
    auto settled = session_.settle();
    if (!settled) {
      ADD_FAILURE() << "after " << cause << ": " << settled.error().description;
      // Without the probe's answer nothing later can be relied on either, so this counts as a
      // missing command and the remaining waits are skipped.
      missed_ = true;
      return;
    }
    const auto& commands = settled.value().commands;
    EXPECT_TRUE(commands.empty()) << "after " << cause << ": "
                                  << boost::json::array(commands.begin(), commands.end());
  }

  KeyPressSession session_;
  // Bound to the host inside session_, so it must be declared after it.
  TestHost& host_ = session_.host();
  // GoogleTest builds a new fixture for each test, so a miss in one test does not carry over to
  // the next.
  bool missed_ = false;
};

// The title comes from the text after the prefix, whatever its letter case: "RED" gives "Red" and
// "dark red" gives "Dark Red". A repeated prefix is dropped too, and an empty word still gets a
// command, with an empty title.
TEST_F(KeysAppearTest, ColorKeysGetTheirColorWordAsTitleWithoutSyncedPreferences) {
  ASSERT_TRUE(start());
  struct Case {
    std::string action;
    std::string title;
  } cases[] = {
      {"vornwick.corlavaine.tag-red", "Red"},
      {"vornwick.corlavaine.tag-RED", "Red"},
      {"vornwick.corlavaine.tag-Red", "Red"},
      {"vornwick.corlavaine.tag-gRAY", "Gray"},
      {"vornwick.corlavaine.tag-purple", "Purple"},
      // Words that name no colour, capitalized.
      {"vornwick.corlavaine.tag-grey", "Grey"},
      {"vornwick.corlavaine.tag-dark red", "Dark Red"},
      {"vornwick.corlavaine.tag-vornwick.corlavaine.tag-blue", "Blue"},
      {"vornwick.corlavaine.tag-", ""},
  };
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      // Colour keys get no image, so the title is the first command.
      std::string context = std::string(event) + " " + c.action;
      // The "color" setting is the same for every case, so a key such as tag-purple would fail if
      // its title or an image were taken from the settings instead of the action.
      send(keyEvent(event, c.action, Json(context), Json{{"settings", {{"color", "Red"}}}}));
      expectTitle(Json(context), c.title, context);
    }
  }
  // One probe at the end is enough: a surplus command from an earlier key would have been read as
  // the next key's title, and only the last key has no successor to reveal it.
  expectNothingFrom("the last colour key");
}

TEST_F(KeysAppearTest, ColorKeysGetFindersNamesFromTheSyncedPreferences) {
  TempFolder home;
  // Purple is missing, so its key keeps the English word.
  ASSERT_TRUE(writeSyncedPreferences(
      home.path(),
      "[{'n': 'Rot', 'l': 6}, {'n': 'Orange', 'l': 7}, {'n': 'Gelb', 'l': 5},"
      " {'n': 'Gr\\u00fcn', 'l': 2}, {'n': 'Blau', 'l': 4}, {'n': 'Grau', 'l': 1},"
      " {'n': 'Projekt'}]"));
  PluginProcess::Options options;
  // HOME points the plug-in at the preferences written above, so it has to be set in the options
  // before the process starts.
  options.environment = {{"HOME", home.path()}};
  ASSERT_TRUE(start(std::move(options)));
  struct Case {
    std::string action;
    std::string title;
  } cases[] = {
      {"vornwick.corlavaine.tag-red", "Rot"},
      {"vornwick.corlavaine.tag-RED", "Rot"},
      {"vornwick.corlavaine.tag-Red", "Rot"},
      {"vornwick.corlavaine.tag-green", "Gr\xC3\xBCn"},
      {"vornwick.corlavaine.tag-gray", "Grau"},
      {"vornwick.corlavaine.tag-orange", "Orange"},
      {"vornwick.corlavaine.tag-purple", "Purple"},
      {"vornwick.corlavaine.tag-grey", "Grey"},
      {"vornwick.corlavaine.tag-projekt", "Projekt"},
      {"vornwick.corlavaine.tag-vornwick.corlavaine.tag-blue", "Blau"},
      {"vornwick.corlavaine.tag-", ""},
  };
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      std::string context = std::string(event) + " " + c.action;
      send(keyEvent(event, c.action, Json(context), boost::json::object()));
      expectTitle(Json(context), c.title, context);
    }
    // A custom tag's name is never translated.
    send(keyEvent(event, kCustomTag, "custom", Json{{"settings", {{"tag", "Red"}}}}));
    // The same preferences turn the colour key tag-red into "Rot", so "Red" here shows that the
    // custom tag took its title from the setting as it stands.
    expectTitle("custom", "Red", std::string(event) + " custom tag Red");
  }
  expectNothingFrom("the last key");
}

// A tag counts when it is a non-empty string under the exact name "tag"; two blanks are such a
// string and are kept. Anything else falls back to "Custom", including values of other types,
// which must not be converted: 5 does not become "5".
TEST_F(KeysAppearTest, CustomTagKeyTitleIsItsTagOrCustom) {
  ASSERT_TRUE(start());
  struct Case {
    std::string cause;
    // An empty optional leaves "payload" out of the event, which differs from sending an empty
    // object; both are tried.
    OptionalJson payload;
    std::string title;
  } cases[] = {
      {"a tag", Json{{"settings", {{"tag", "Invoices"}}}}, "Invoices"},
      {"blanks", Json{{"settings", {{"tag", "  "}}}}, "  "},
      {"no payload", std::nullopt, "Custom"},
      {"empty payload", boost::json::object(), "Custom"},
      {"settings an array", Json{{"settings", boost::json::array({"tag"})}}, "Custom"},
      {"settings a string", Json{{"settings", "Invoices"}}, "Custom"},
      {"settings a number", Json{{"settings", 3}}, "Custom"},
      {"settings null", Json{{"settings", nullptr}}, "Custom"},
      {"no tag", Json{{"settings", {{"name", "Invoices"}}}}, "Custom"},
      {"empty tag", Json{{"settings", {{"tag", ""}}}}, "Custom"},
      {"tag a number", Json{{"settings", {{"tag", 5}}}}, "Custom"},
      {"tag null", Json{{"settings", {{"tag", nullptr}}}}, "Custom"},
      {"tag true", Json{{"settings", {{"tag", true}}}}, "Custom"},
      {"tag an array", Json{{"settings", {{"tag", boost::json::array({"Invoices"})}}}}, "Custom"},
      {"tag an object", Json{{"settings", {{"tag", {{"name", "Invoices"}}}}}}, "Custom"},
      {"Tag in capitals", Json{{"settings", {{"Tag", "Invoices"}}}}, "Custom"},
      // The custom tag's image depends on "color" alone.
      {"an image setting", Json{{"settings", {{"tag", "X"}, {"image", "data:,"}}}}, "X"},
  };
  for (const char* event : kAppearEvents) {
    // The longer identifier shows that the action is matched by its beginning, not as a whole.
    for (const char* action : {kCustomTag, "vornwick.corlavaine.custom-tag-extra"}) {
      for (const auto& c : cases) {
        std::string cause = std::string(event) + " " + action + ": " + c.cause;
        send(keyEvent(event, action, Json(cause), c.payload));
        expectTitle(Json(cause), c.title, cause);
      }
    }
  }
  expectNothingFrom("the last custom tag");
}

TEST_F(KeysAppearTest, CustomTagKeyGetsTheBundlesImageAsADataUrlBeforeItsTitle) {
  auto urls = dataUrlsOfImages(CORLAVAINE_BUNDLE_DIR);
  ASSERT_TRUE(urls.count("RedTagKey@2x.png")) << "Python could not read the bundle's images";
  ASSERT_TRUE(start());
  struct Case {
    std::string color;
    std::string file;
  } cases[] = {
      {"Red", "RedTagKey@2x.png"},       {"Orange", "OrangeTagKey@2x.png"},
      {"Yellow", "YellowTagKey@2x.png"}, {"Green", "GreenTagKey@2x.png"},
      {"Blue", "BlueTagKey@2x.png"},     {"Purple", "PurpleTagKey@2x.png"},
      {"Gray", "GrayTagKey@2x.png"},     {"", "TagKey@2x.png"},
  };
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      // Checked before urls is indexed, so a file that is absent stops the test by name instead of
      // being compared as an empty image.
      ASSERT_TRUE(urls.count(c.file)) << c.file;
      std::string cause = std::string(event) + " color " + c.color;
      send(keyEvent(event, kCustomTag, Json(cause), Json{{"settings", {{"color", c.color}}}}));
      expectImage(Json(cause), urls[c.file], cause);
      expectTitle(Json(cause), "Custom", cause);

      // The same key again, now with a tag: the title changes and the image must not.
      send(keyEvent(event, kCustomTag, Json(cause),
                    Json{{"settings", {{"color", c.color}, {"tag", "Invoices"}}}}));
      expectImage(Json(cause), urls[c.file], cause + " with a tag");
      expectTitle(Json(cause), "Invoices", cause + " with a tag");
    }
  }
  expectNothingFrom("the last custom tag");
}

// A missing colour differs from the empty string, which has an image of its own in the test above.
// A colour that is no string also gives no image, but none of these cases may hold back the title.
TEST_F(KeysAppearTest, CustomTagKeyWithoutAnImageFileGetsItsTitleAlone) {
  ASSERT_TRUE(start());
  struct Case {
    std::string cause;
    Json settings;
  } cases[] = {
      // The colour names the file exactly, letter case included.
      {"lower case", {{"color", "red"}, {"tag", "T"}}},
      {"no such colour", {{"color", "Pink"}, {"tag", "T"}}},
      {"trailing blank", {{"color", "Red "}, {"tag", "T"}}},
      {"colour a number", {{"color", 6}, {"tag", "T"}}},
      {"colour null", {{"color", nullptr}, {"tag", "T"}}},
      {"colour an array", {{"color", boost::json::array({"Red"})}, {"tag", "T"}}},
      {"no colour", {{"tag", "T"}}},
  };
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      std::string cause = std::string(event) + ": " + c.cause;
      send(keyEvent(event, kCustomTag, Json(cause), Json{{"settings", c.settings}}));
      // Reading the title as the next command is also the check that no image was sent, since an
      // image would have come first.
      expectTitle(Json(cause), "T", cause);
    }
  }
  expectNothingFrom("the last custom tag");
}

// The setting is passed on as text without being checked or altered: CR LF, a non-ASCII character,
// backslashes, quotes and outer blanks must all survive the trip through JSON. An empty string is
// still an image and gets its command.
TEST_F(KeysAppearTest, ColorWheelKeyGetsTheImageOfItsSettingsAndNoTitle) {
  ASSERT_TRUE(start());
  struct Case {
    std::string cause;
    std::string action;
    std::string image;
  } cases[] = {
      {"a data URL", kColorWheel, "data:image/svg+xml;base64,PHN2Zy8+\r\nPHN2Zy8+"},
      {"any text", kColorWheel, " not an image \n\xE2\x9C\x93 \\ \" "},
      {"empty", kColorWheel, ""},
      {"a longer identifier", "vornwick.corlavaine.color-wheel.extra", "data:,x"},
  };
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      std::string cause = std::string(event) + ": " + c.cause;
      // The tag and colour are there to be ignored; either would have an effect on a custom tag
      // key.
      Json settings = {{"image", c.image}, {"tag", "T"}, {"color", "Red"}};
      send(keyEvent(event, c.action, Json(cause), Json{{"settings", settings}}));
      expectImage(Json(cause), c.image, cause);
      // Probing after each event, not once at the end, ties a stray title to the case that caused
      // it.
      expectNothingFrom(cause);
    }
  }
}

// A wheel key without a string under "image" stays silent, unlike one whose image is empty.
// Identifiers are matched with their letter case: TAG-red is no colour key, although tag-RED is
// one.
TEST_F(KeysAppearTest, KeysWithNothingToShowGetNoCommand) {
  ASSERT_TRUE(start());
  struct Case {
    std::string cause;
    std::string action;
    OptionalJson payload;
  } cases[] = {
      {"clear tags", kClearTags,
       Json{{"settings", {{"image", "i"}, {"tag", "T"}, {"color", "Red"}}}}},
      {"clear tags, no payload", kClearTags, std::nullopt},
      {"wheel without image", kColorWheel, Json{{"settings", {{"color", "Red"}, {"tag", "T"}}}}},
      {"wheel, image a number", kColorWheel, Json{{"settings", {{"image", 1}}}}},
      {"wheel, image null", kColorWheel, Json{{"settings", {{"image", nullptr}}}}},
      {"wheel, settings an array", kColorWheel, Json{{"settings", boost::json::array({"image"})}}},
      {"wheel, no settings", kColorWheel, boost::json::object()},
      {"wheel, no payload", kColorWheel, std::nullopt},
      {"colour prefix in capitals", "vornwick.corlavaine.TAG-red", boost::json::object()},
      {"custom tag in capitals", "vornwick.corlavaine.Custom-Tag",
       Json{{"settings", {{"tag", "T"}}}}},
      {"empty action", "", Json{{"settings", {{"image", "i"}, {"tag", "T"}}}}},
      {"another plug-in's action", "com.example.tag-red", boost::json::object()},
  };
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      std::string cause = std::string(event) + ": " + c.cause;
      send(keyEvent(event, c.action, Json(cause), c.payload));
      // There is no reply to read in these cases, so each event needs its own probe.
      expectNothingFrom(cause);
    }
  }
}

TEST_F(KeysAppearTest, CommandsCarryTheEventsContextUnchanged) {
  auto urls = dataUrlsOfImages(CORLAVAINE_BUNDLE_DIR);
  ASSERT_TRUE(urls.count("BlueTagKey@2x.png"));
  ASSERT_TRUE(start());
  struct Case {
    std::string cause;
    OptionalJson context;  // none: the event has no "context"
    // What the command must carry. It equals the context sent, except that a missing one comes
    // back as null. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a context that
    // passed through floating point would return as 9007199254740992 and fail.
    Json returned;
  } cases[] = {
      {"a string", "5D3A0C1E9F8B47A6B2C4D6E8F0A1B3C5", "5D3A0C1E9F8B47A6B2C4D6E8F0A1B3C5"},
      {"an empty string", "", ""},
      {"an integer", 42, 42},
      {"a negative integer", -7, -7},
      {"a large integer", 9007199254740993LL, 9007199254740993LL},
      {"a fraction", 1.5, 1.5},
      {"null", Json(nullptr), Json(nullptr)},
      {"missing", std::nullopt, Json(nullptr)},
      {"an object", Json{{"device", "D1"}, {"keys", {1, 2}}},
       Json{{"device", "D1"}, {"keys", {1, 2}}}},
  };
  Json custom = {{"settings", {{"color", "Blue"}, {"tag", "Work"}}}};
  Json wheel = {{"settings", {{"image", "data:,wheel"}}}};
  for (const char* event : kAppearEvents) {
    for (const auto& c : cases) {
      std::string cause = std::string(event) + ": context " + c.cause;
      // Three kinds of key are tried with each context, so that setImage and setTitle are both
      // checked for it. The replies differ by key, which keeps them apart even though the context
      // is shared.
      send(keyEvent(event, kCustomTag, c.context, custom));
      expectImage(c.returned, urls["BlueTagKey@2x.png"], cause);
      expectTitle(c.returned, "Work", cause);
      send(keyEvent(event, "vornwick.corlavaine.tag-blue", c.context, boost::json::object()));
      expectTitle(c.returned, "Blue", cause);
      send(keyEvent(event, kColorWheel, c.context, wheel));
      expectImage(c.returned, "data:,wheel", cause);
    }
  }
  expectNothingFrom("the last key");
}

// The plug-in must refuse these colours although a file is waiting at each place. Without the
// planted files a missing image would prove nothing, since the lookup would fail anyway.
TEST_F(KeysAppearTest, ColorsThatLeaveTheImagesFolderGetNoImage) {
  BundleCopy bundle;
  // Files the colours below would reach if they were taken as paths.
  TempFolder outside;
  const std::string png = "\x89PNG\r\n\x1A\n";
  bundle.parent.write("xTagKey@2x.png", png);
  bundle.parent.write("copy.sdPlugin/xTagKey@2x.png", png);
  bundle.parent.write("copy.sdPlugin/images/a/bTagKey@2x.png", png);
  bundle.parent.write("copy.sdPlugin/images/Red", png);
  // The link itself lies in images/ under a well-formed name, so a check of the colour's text
  // would not stop it; only its target is outside.
  fs::create_symlink(outside.write("secret.png", png), bundle.path + "/images/LinkTagKey@2x.png");
  auto urls = dataUrlsOfImages(bundle.path);
  ASSERT_TRUE(urls.count("RedTagKey@2x.png"));
  PluginProcess::Options options;
  // The copy has to be the one that runs, because the images are looked up beside the executable
  // and the planted files surround the copy.
  options.executable = bundle.path + "/corlavaine";
  ASSERT_TRUE(start(std::move(options)));

  struct Case {
    std::string cause;
    // The NUL case is built with an explicit length of 4; from a plain literal the string would
    // end before the NUL and be an ordinary "Red".
    std::string color;
  } cases[] = {
      {"two folders up", "../../x"},
      {"one folder up", "../x"},
      {"a subfolder", "a/b"},
      {"a NUL", std::string("Red\0", 4)},
      {"a link out of the bundle", "Link"},
  };
  for (const auto& c : cases) {
    // Serializing writes the NUL as an escape, which keeps the cause readable in messages and
    // usable as a context.
    std::string cause = "colour " + boost::json::serialize(Json(c.color));
    send(keyEvent("willAppear", kCustomTag, Json(cause), Json{{"settings", {{"color", c.color}}}}));
    expectTitle(Json(cause), "Custom", cause);
  }
  // The copied bundle's own images are found beside the copied executable.
  send(keyEvent("willAppear", kCustomTag, "red", Json{{"settings", {{"color", "Red"}}}}));
  // Shows that images do work in this copy, so the missing ones above come from their colours and
  // not from a broken setup.
  expectImage("red", urls["RedTagKey@2x.png"], "the copy's own Red");
  expectTitle("red", "Custom", "the copy's own Red");
  EXPECT_TRUE(session_.process().isAlive()) << session_.process().standardError();
}

}  // namespace
