/*
 * Calls refreshTitle on a real plug-in and checks what lands in a recording socket: which title
 * goes out for a custom-tag key or a colour key, and for which actions nothing goes out. A test
 * writes whatever the plug-in must find on disk, calls start(), then calls title() with an action
 * and a payload. title() empties the socket after reading it, so that the next call sees its own
 * commands alone. The events test goes in through the manager's socketReceivedMessage instead.
 * HOME and the main bundle path belong to the whole process, so SetUp replaces them and TearDown
 * puts them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "Platform/Bundle.h"
#include "Plugin.h"
#include "support/RecordingSocket.h"
#include "support/TempFolder.h"

namespace {

constexpr char kCustomTag[] = "vornwick.corlavaine.custom-tag";

// Nests the settings as an event's payload carries them. It takes any Json, so a test can put an
// array, a string, a number or null where an object belongs.
Json withSettings(Json settings) { return {{"settings", std::move(settings)}}; }

// Finder's synced preferences naming the red tag in French only.
constexpr char kFrenchRed[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>values</key><dict><key>FinderTagDict</key><dict>
<key>value</key><dict><key>FinderTags</key><array>
<dict><key>n</key><string>Rouge</string><key>l</key><integer>6</integer></dict>
</array></dict></dict></dict></dict></plist>
)";

// A plug-in made with a home folder of the test's own (so that the user's
// Finder names stay out), its main bundle a temp folder, and a manager that
// records every command.
class PluginTitlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied, because setenv below may invalidate the pointer getenv gave. When
    // HOME was unset, savedHome_ stays empty and TearDown unsets the variable again.
    if (const char* home = getenv("HOME")) savedHome_ = home;
    setenv("HOME", temp.file("home").c_str(), 1);
    std::filesystem::create_directories(temp.file("home"));
    // The events test relies on this file: it expects an image for a custom tag coloured Red and
    // none for one coloured Blue, which has no file here.
    temp.write("bundle/images/RedTagKey@2x.png", "red");
    overrideMainBundlePath(temp.file("bundle"));
  }
  void TearDown() override {
    overrideMainBundlePath(std::nullopt);
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  // Makes the plug-in, which reads Finder's names from the home folder once.
  void start() {
    // Files the plug-in should pick up, such as Finder's preferences, have to be in the home
    // folder before this line.
    plugin = std::make_shared<Plugin>();
    recorded = makeRecordedManager(plugin);
  }
  // The title sent for one refresh; none when no command went out. Any command
  // must be a setTitle with the context "ctx" and target 0, and only one.
  std::optional<std::string> title(const std::string& action, const Json& payload = {}) {
    // A call without a payload passes a null Json, which is turned into an empty object here.
    plugin->refreshTitle(action, "ctx", payload.is_null() ? boost::json::object() : payload,
                         "device");
    auto sent = recorded.socket->sentJson();
    // Without this, the command would still be there at the next call and break its size check.
    recorded.socket->sent.clear();
    if (sent.empty()) return std::nullopt;
    EXPECT_EQ(sent.size(), 1u) << action;
    EXPECT_EQ(sent[0].at("event"), "setTitle") << boost::json::serialize(sent[0]);
    EXPECT_EQ(sent[0].at("context"), "ctx") << boost::json::serialize(sent[0]);
    EXPECT_EQ(sent[0].at("payload").at("target"), 0) << boost::json::serialize(sent[0]);
    // Three outcomes stay distinct: no command gives nullopt, a command lacking the title field
    // gives "<no title>", and an empty title gives "".
    const Json* title = sent[0].at("payload").as_object().if_contains("title");
    return title ? std::string(title->as_string()) : "<no title>";
  }

  TempFolder temp;
  std::shared_ptr<Plugin> plugin;
  RecordedManager recorded;

 private:
  std::optional<std::string> savedHome_;
};

// A non-empty string in tag is shown exactly as stored: two blanks stay two blanks, "red" is not
// capitalized, and the colour beside it makes no difference. The rest falls back to "Custom": a
// tag that is absent, empty or no string, the key spelled "Tag", settings that are no object, and
// a tag lying beside the settings instead of inside them.
TEST_F(PluginTitlesTest, CustomTagKeyShowsItsTagNameElseCustom) {
  start();
  struct Case {
    Json payload;
    const char* title;
  } cases[] = {
      {withSettings({{"tag", "Invoices"}}), "Invoices"},
      {withSettings({{"tag", "Red"}, {"color", "Blue"}}), "Red"},
      {withSettings({{"tag", "red"}}), "red"},
      {withSettings({{"tag", "  "}}), "  "},
      {withSettings({{"tag", " Über uns "}}), " Über uns "},
      {boost::json::object(), "Custom"},
      {withSettings(boost::json::object()), "Custom"},
      {withSettings({{"color", "Red"}}), "Custom"},
      {withSettings({{"tag", ""}}), "Custom"},
      {withSettings({{"tag", 7}}), "Custom"},
      {withSettings({{"tag", nullptr}}), "Custom"},
      {withSettings({{"tag", boost::json::array({"a"})}}), "Custom"},
      {withSettings({{"Tag", "Invoices"}}), "Custom"},
      {withSettings(boost::json::array({"Invoices"})), "Custom"},
      {withSettings("Invoices"), "Custom"},
      {withSettings(3), "Custom"},
      {withSettings(nullptr), "Custom"},
      {Json{{"tag", "Invoices"}}, "Custom"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title(kCustomTag, c.payload), c.title) << boost::json::serialize(c.payload);
    // The action need not match exactly: one that goes on after the custom-tag id must give the
    // same title.
    EXPECT_EQ(title(std::string(kCustomTag) + "-more", c.payload), c.title)
        << boost::json::serialize(c.payload);
  }
}

// The title is what remains of the action without its prefix, each word capitalized and the rest
// in lower case: "gReEn" gives "Green". The prefix goes wherever it occurs, so a doubled one still
// leaves "Blue", and one at the end leaves "Blue.". It must open the action in exactly this
// spelling, or no command goes out; the bare prefix does send one, with an empty title.
TEST_F(PluginTitlesTest, ColourKeyShowsItsColourWord) {
  start();
  struct Case {
    std::string action;
    std::optional<std::string> title;
  } cases[] = {
      {"vornwick.corlavaine.tag-red", "Red"},
      {"vornwick.corlavaine.tag-RED", "Red"},
      {"vornwick.corlavaine.tag-Red", "Red"},
      {"vornwick.corlavaine.tag-gReEn", "Green"},
      {"vornwick.corlavaine.tag-grey", "Grey"},
      {"vornwick.corlavaine.tag-dark red", "Dark Red"},
      {"vornwick.corlavaine.tag-vornwick.corlavaine.tag-blue", "Blue"},
      {"vornwick.corlavaine.tag-blue.vornwick.corlavaine.tag-", "Blue."},
      {"vornwick.corlavaine.tag-", ""},
      {"vornwick.corlavaine.TAG-red", std::nullopt},
      {"Vornwick.corlavaine.tag-red", std::nullopt},
      {"x.vornwick.corlavaine.tag-red", std::nullopt},
      {"vornwick.corlavaine.color-wheel", std::nullopt},
      {"vornwick.corlavaine.clear-tags", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Colour keys read nothing from the settings.
    EXPECT_EQ(title(c.action, withSettings({{"tag", "Invoices"}})), c.title) << c.action;
  }
}

// Finder's name is found whatever the letter case of the action, so "tag-RED" gives "Rouge" too. A
// colour the preferences don't list keeps its English word.
TEST_F(PluginTitlesTest, ColourKeyShowsFindersNameForTheColour) {
  temp.write("home/Library/SyncedPreferences/com.apple.finder.plist", kFrenchRed);
  start();
  EXPECT_EQ(title("vornwick.corlavaine.tag-red"), "Rouge");
  EXPECT_EQ(title("vornwick.corlavaine.tag-RED"), "Rouge");
  EXPECT_EQ(title("vornwick.corlavaine.tag-blue"), "Blue");
  EXPECT_EQ(title("vornwick.corlavaine.tag-grey"), "Grey");
  // A custom tag's name is never localized.
  EXPECT_EQ(title(kCustomTag, withSettings({{"tag", "Red"}})), "Red");
}

TEST_F(PluginTitlesTest, EventsSendTheImageBeforeTheTitle) {
  start();
  struct Case {
    const char* action;
    const char* settings;
    std::vector<std::string> events;
  } cases[] = {
      {"vornwick.corlavaine.custom-tag",
       R"({"tag":"Invoices","color":"Red"})",
       {"setImage", "setTitle"}},
      {"vornwick.corlavaine.custom-tag", R"({"tag":"Invoices","color":"Blue"})", {"setTitle"}},
      {"vornwick.corlavaine.tag-red", R"({"color":"Red","image":"x"})", {"setTitle"}},
      {"vornwick.corlavaine.color-wheel", R"({"tag":"Invoices","image":"x"})", {"setImage"}},
      {"vornwick.corlavaine.clear-tags", R"({"tag":"Invoices","color":"Red","image":"x"})", {}},
  };
  // Both events must lead to the same commands. The settings are pasted in as JSON text, so they
  // carry no quotes of their own.
  for (const char* event : {"willAppear", "didReceiveSettings"}) {
    for (const auto& c : cases) {
      recorded.manager->socketReceivedMessage(
          {false, std::string(R"({"event":")") + event + R"(","action":")" + c.action +
                      R"(","payload":{"settings":)" + c.settings + "}}"});
      std::vector<std::string> events;
      for (const auto& command : recorded.socket->sentJson()) {
        events.emplace_back(command.at("event").as_string());
        // The message names no context, so the command must carry null.
        EXPECT_EQ(command.at("context"), nullptr) << boost::json::serialize(command);
      }
      recorded.socket->sent.clear();
      EXPECT_EQ(events, c.events) << event << " " << c.action << " " << c.settings;
    }
  }
}

// The manager's socket records what would be sent; with the plug-in's hold
// on the manager dropped, nothing reaches it until the manager is set again.
TEST_F(PluginTitlesTest, WithoutAManagerNothingIsSent) {
  start();
  // The fixture's own reference in recorded keeps the manager alive, so its socket can still be
  // read and the same manager handed back later.
  plugin->setConnectionManager(nullptr);
  EXPECT_EQ(title(kCustomTag, withSettings({{"tag", "Invoices"}})), std::nullopt);
  EXPECT_EQ(title("vornwick.corlavaine.tag-red"), std::nullopt);

  plugin->setConnectionManager(recorded.manager);
  EXPECT_EQ(title("vornwick.corlavaine.tag-red"), "Red");
}

}  // namespace
