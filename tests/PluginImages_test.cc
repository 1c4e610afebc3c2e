/*
 * Checks which picture the plug-in sends for a key and what the command around it looks like. The
 * fixture points the main bundle at a temp folder; a test writes image files there, calls the
 * plug-in directly or feeds the manager a raw message, and then compares the JSON recorded by the
 * socket. Reading through images() also empties that record, so each case in a table starts from
 * nothing sent. The last test stands apart: it uses no plug-in and examines the PNG files of the
 * built bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Base64.h"
#include "Platform/Bundle.h"
#include "Platform/FileRead.h"
#include "Plugin.h"
#include "support/RecordingSocket.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCustomTag[] = "vornwick.corlavaine.custom-tag";
constexpr char kColorWheel[] = "vornwick.corlavaine.color-wheel";

// Byte i has the value i modulo 256, so 100 bytes run from 0x00 to 0x63. The first byte is a NUL,
// so a file read as a C string would come out empty and fail the comparison.
std::string countingBytes(size_t n) {
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The texts passed in here are far below 48 bytes, which is what one line of 64 base64 characters
// holds, so these URLs contain no line break. The breaks are tested with literals in the first
// test.
std::string dataUrl(const std::string& bytes) {
  return "data:image/png;base64," + base64EncodedString(bytes, 64);
}

// The doubled braces make an object with one member: Boost.JSON reads a list of pairs that start
// with a string as an object, not as an array.
Json withSettings(Json settings) { return {{"settings", std::move(settings)}}; }

// A plug-in whose main bundle is a temp folder, with a manager that records
// every command.
class PluginImagesTest : public ::testing::Test {
 protected:
  // The folder and the override come before the plug-in is made, so the plug-in finds the temp
  // bundle whether it looks up the path when constructed or later.
  void SetUp() override {
    fs::create_directories(temp.file("bundle/images"));
    overrideMainBundlePath(temp.file("bundle"));
    plugin = std::make_shared<Plugin>();
    recorded = makeRecordedManager(plugin);
  }
  // The override is not held by the fixture, so without this reset it would carry over into later
  // tests of the same process.
  void TearDown() override { overrideMainBundlePath(std::nullopt); }

  // Writes a file into the bundle's images/ folder.
  std::string writeImage(const std::string& name, const std::string& bytes) {
    return temp.write("bundle/images/" + name, bytes);
  }
  // The tests look at the record straight after this call without waiting, so they rely on the
  // command being recorded before refreshImage returns.
  void refresh(const std::string& action, const Json& payload) {
    plugin->refreshImage(action, "ctx", payload, "device");
  }
  // The images of the commands sent since the last call, in order; each must be
  // a setImage command with the context "ctx" and target 0.
  std::vector<Json> images() const {
    std::vector<Json> out;
    for (const auto& command : recorded.socket->sentJson()) {
      EXPECT_EQ(command.at("event"), "setImage") << boost::json::serialize(command);
      EXPECT_EQ(command.at("context"), "ctx") << boost::json::serialize(command);
      EXPECT_EQ(command.at("payload").at("target"), 0) << boost::json::serialize(command);
      // A command without an "image" member is kept as a null value, so it still counts and cannot
      // be mistaken for no command at all.
      const Json* image = command.at("payload").as_object().if_contains("image");
      out.push_back(image ? *image : Json());
    }
    // Possible in a const method because the socket is reached through a pointer. Without it, the
    // next case would see this case's commands again.
    recorded.socket->sent.clear();
    return out;
  }

  TempFolder temp;
  std::shared_ptr<Plugin> plugin;
  RecordedManager recorded;
};

TEST_F(PluginImagesTest, CustomTagKeySendsTheBundleFileAsADataUrl) {
  // The base64 is written out so that the expectation does not depend on the encoder under test.
  // 100 bytes split into 48 + 48 + 4, giving two full lines and "YGFiYw=="; 49 bytes leave one
  // byte, 0x30, for "MA=="; an empty file still yields a command, with just the prefix.
  struct Case {
    size_t bytes;
    std::string base64;
  } cases[] = {
      {100,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"
       "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\r\n"
       "YGFiYw=="},
      {49, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\nMA=="},
      {0, ""},
  };
  for (const auto& c : cases) {
    // The same file is overwritten in each round, so a plug-in that kept the bytes of its first
    // read would fail at 49 bytes.
    writeImage("RedTagKey@2x.png", countingBytes(c.bytes));
    refresh(kCustomTag, withSettings({{"tag", "Invoices"}, {"color", "Red"}}));
    EXPECT_EQ(images(), std::vector<Json>{Json("data:image/png;base64," + c.base64)})
        << c.bytes << " bytes";
  }
}

TEST_F(PluginImagesTest, CustomTagKeyUsesTheColourAsItComes) {
  for (const char* color : {"Red", "red", "", "Grey", ".."}) {
    writeImage(std::string(color) + "TagKey@2x.png", std::string("image of ") + color);
  }
  struct Case {
    Json settings;
    const char* color;  // whose file is sent; nullptr: nothing is sent
  } cases[] = {
      {{{"color", "Red"}}, "Red"},
      {{{"color", "red"}}, "red"},
      {{{"color", ""}}, ""},
      {{{"color", "Grey"}}, "Grey"},
      {{{"color", ".."}}, ".."},
      {{{"color", "Red"}, {"image", "data:,"}}, "Red"},
      {{{"color", "RED"}}, nullptr},
      {{{"color", " Red"}}, nullptr},
      {{{"color", "Blue"}}, nullptr},
      {{{"color", 4}}, nullptr},
      {{{"color", nullptr}}, nullptr},
      {{{"color", boost::json::array({"Red"})}}, nullptr},
      {{{"Color", "Red"}}, nullptr},
      {{{"tag", "Invoices"}}, nullptr},
      // The custom-tag key's image depends on "color" alone.
      {{{"image", "data:,"}}, nullptr},
  };
  for (const auto& c : cases) {
    refresh(kCustomTag, withSettings(c.settings));
    std::vector<Json> want;
    if (c.color) want.push_back(Json(dataUrl(std::string("image of ") + c.color)));
    EXPECT_EQ(images(), want) << boost::json::serialize(c.settings);
  }
  // Payloads whose "settings" is missing or not an object; a "color" beside "settings" does not
  // count.
  for (const Json& payload :
       {Json(boost::json::object()), Json{{"settings", "Red"}}, Json{{"settings", nullptr}},
        Json{{"settings", boost::json::array()}}, Json{{"color", "Red"}}}) {
    refresh(kCustomTag, payload);
    EXPECT_EQ(images(), std::vector<Json>{}) << boost::json::serialize(payload);
  }
}

TEST_F(PluginImagesTest, ColourThatWouldLeaveTheImagesFolderFindsNothing) {
  temp.write("outside/SecretTagKey@2x.png", "outside the bundle");
  temp.write("bundle/xTagKey@2x.png", "in the bundle, outside images/");
  writeImage("a/bTagKey@2x.png", "in a folder below images/");
  writeImage("Red", "what a name cut at a NUL would find");
  writeImage("RedTagKey@2x.png", "red");
  fs::create_symlink(temp.file("outside/SecretTagKey@2x.png"),
                     temp.file("bundle/images/SecretTagKey@2x.png"));
  fs::create_symlink("../xTagKey@2x.png", temp.file("bundle/images/BundleTagKey@2x.png"));
  fs::create_symlink("RedTagKey@2x.png", temp.file("bundle/images/AliasTagKey@2x.png"));

  const std::string colors[] = {
      "../x", "a/b", "/a/b", "../../outside/Secret", std::string("Red\0", 4), "Secret", "Bundle",
  };
  for (const auto& color : colors) {
    refresh(kCustomTag, withSettings({{"color", color}}));
    EXPECT_EQ(images(), std::vector<Json>{}) << color;
  }
  // A link that stays inside images/ is followed.
  refresh(kCustomTag, withSettings({{"color", "Alias"}}));
  EXPECT_EQ(images(), std::vector<Json>{Json(dataUrl("red"))});
}

// An empty string is a value and is sent, while a missing or non-string "image" sends nothing. The
// red file exists so that the case with only "color" shows there is no fallback to the bundle's
// image.
TEST_F(PluginImagesTest, ColourWheelKeySendsItsImageSettingUnchanged) {
  writeImage("RedTagKey@2x.png", "red");
  struct Case {
    Json payload;
    std::vector<Json> want;
  } cases[] = {
      {withSettings({{"image", "data:image/png;base64,AAAA"}}), {"data:image/png;base64,AAAA"}},
      {withSettings({{"image", "not an image \r\n at all"}}), {"not an image \r\n at all"}},
      {withSettings({{"image", ""}}), {""}},
      {withSettings({{"image", ""}, {"color", "Red"}}), {""}},
      {withSettings({{"color", "Red"}}), {}},
      {withSettings({{"image", 1}}), {}},
      {withSettings({{"image", nullptr}}), {}},
      {withSettings({{"Image", "x"}}), {}},
      {withSettings("x"), {}},
      {Json{{"image", "x"}}, {}},
      {boost::json::object(), {}},
  };
  for (const auto& c : cases) {
    refresh(kColorWheel, c.payload);
    EXPECT_EQ(images(), c.want) << boost::json::serialize(c.payload);
  }
}

TEST_F(PluginImagesTest, TheActionIsTestedByItsBeginning) {
  writeImage("RedTagKey@2x.png", "red");
  // These settings satisfy both kinds of key, so the action alone decides the result: the file's
  // data URL, "wheel" or nothing.
  auto payload = withSettings({{"color", "Red"}, {"image", "wheel"}, {"tag", "t"}});
  struct Case {
    std::string action;
    std::vector<Json> want;
  } cases[] = {
      {"vornwick.corlavaine.custom-tag", {Json(dataUrl("red"))}},
      {"vornwick.corlavaine.custom-tag.other", {Json(dataUrl("red"))}},
      {"vornwick.corlavaine.color-wheel", {"wheel"}},
      {"vornwick.corlavaine.color-wheel2", {"wheel"}},
      {"vornwick.corlavaine.tag-red", {}},
      {"vornwick.corlavaine.tag-", {}},
      {"vornwick.corlavaine.clear-tags", {}},
      {"Vornwick.corlavaine.custom-tag", {}},
      {"vornwick.corlavaine.custom", {}},
      {"x.vornwick.corlavaine.color-wheel", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    refresh(c.action, payload);
    EXPECT_EQ(images(), c.want) << c.action;
  }
}

TEST_F(PluginImagesTest, ContextGoesBackUnchanged) {
  writeImage("RedTagKey@2x.png", "red");
  struct Case {
    const char* contextMember;
    Json want;
  } cases[] = {
      {R"("context":"ABC123",)", "ABC123"},
      {R"("context":42,)", 42},
      {R"("context":{"a":[1,2]},)", {{"a", {1, 2}}}},
      {R"("context":null,)", nullptr},
      {"", nullptr},
  };
  for (const char* event : {"willAppear", "didReceiveSettings"}) {
    for (const auto& c : cases) {
      // Goes in as message text through the manager, so the context takes the whole way from
      // parsing to the sent command. A message without a context is answered with an explicit
      // null.
      recorded.manager->socketReceivedMessage(
          {false, std::string(R"({"event":")") + event + R"(",)" + c.contextMember +
                      R"("action":"vornwick.corlavaine.color-wheel",)"
                      R"("payload":{"settings":{"image":"wheel"}}})"});
      // Read directly because images() insists on the context "ctx".
      auto sent = recorded.socket->sentJson();
      recorded.socket->sent.clear();
      ASSERT_EQ(sent.size(), 1u) << event << " " << c.contextMember;
      EXPECT_EQ(sent[0].at("event"), "setImage");
      ASSERT_TRUE(sent[0].as_object().contains("context")) << boost::json::serialize(sent[0]);
      EXPECT_EQ(sent[0].at("context"), c.want) << event << " " << c.contextMember;
      EXPECT_EQ(sent[0].at("payload"), Json({{"image", "wheel"}, {"target", 0}}));
    }
  }
}

// The manager's socket records what would be sent; with the plug-in's hold
// on the manager dropped, nothing reaches it until the manager is set again.
TEST_F(PluginImagesTest, WithoutAManagerNothingIsSent) {
  writeImage("RedTagKey@2x.png", "red");
  plugin->setConnectionManager(nullptr);
  refresh(kColorWheel, withSettings({{"image", "x"}}));
  refresh(kCustomTag, withSettings({{"color", "Red"}}));
  EXPECT_TRUE(recorded.socket->sent.empty());

  // The same call now gets through, which shows that the silence above came from the missing
  // manager and not from the payload.
  plugin->setConnectionManager(recorded.manager);
  refresh(kColorWheel, withSettings({{"image", "x"}}));
  EXPECT_EQ(images(), std::vector<Json>{Json("x")});
}

// The images that ship in the built bundle: one per colour name and one for a
// custom tag without colour, each a PNG of 144 x 144 pixels.
TEST(BundledImagesTest, EveryColourHasAKeyImage) {
  const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
  for (const std::string color :
       {"Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray", ""}) {
    auto path =
        pathForResource(CORLAVAINE_BUNDLE_DIR, std::string("images/") + color + "TagKey@2x", "png");
    ASSERT_TRUE(path) << color;
    auto bytes = readWholeFile(*path);
    ASSERT_TRUE(bytes) << *path;
    const std::string& png = bytes.value();
    // The header fields read below end at byte 24: the signature takes 8 bytes, the chunk length
    // 4, "IHDR" 4, then width and height 4 each.
    ASSERT_GT(png.size(), 24u) << *path;
    EXPECT_EQ(png.substr(0, 8), kPngSignature) << *path;
    EXPECT_EQ(png.substr(12, 4), "IHDR") << *path;
    auto be32 = [&](size_t at) {
      uint32_t v = 0;
      // PNG stores numbers with the highest byte first, so 00 00 00 90 becomes 0x90 = 144. The
      // cast matters where char is signed: 0x90 would otherwise be extended to 0xFFFFFF90 and
      // overwrite the higher bytes.
      for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), 144u) << *path;
    EXPECT_EQ(be32(20), 144u) << *path;
    // The bundle holds the committed image, not an older copy.
    auto source =
        readWholeFile(std::string(CORLAVAINE_SOURCE_DIR) + "/images/" + color + "TagKey@2x.png");
    ASSERT_TRUE(source) << color;
    EXPECT_EQ(png, source.value()) << *path;
  }
}

}  // namespace
