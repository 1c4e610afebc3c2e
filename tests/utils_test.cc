#include "Common/utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "Common/ESDUtilities.h"
#include "Platform/Bundle.h"
#include "support/PluginProcess.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(SdkConstantsTest, FromRawValues) {
  EXPECT_EQ(makeESDSDKTarget(0), ESDSDKTarget::HardwareAndSoftware);
  EXPECT_EQ(makeESDSDKTarget(2), ESDSDKTarget::SoftwareOnly);
  for (int32_t bad : {3, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(makeESDSDKTarget(bad)) << bad;
  }
  EXPECT_EQ(makeESDSDKDeviceType(3), ESDSDKDeviceType::StreamDeckMobile);
  for (int32_t bad : {4, -1, INT32_MIN}) EXPECT_FALSE(makeESDSDKDeviceType(bad)) << bad;
  // The enum must hash like its raw value, here 1.
  EXPECT_EQ(std::hash<ESDSDKTarget>()(ESDSDKTarget::HardwareOnly), std::hash<int32_t>()(1));
}

TEST(SdkConstantsTest, EqualContexts) {
  struct Case {
    OptionalJson a, b;
    bool equal;
  } cases[] = {
      {Json("ctx"), Json("ctx"), true},
      {Json("ctx"), Json("CTX"), false},
      {Json("caf\u00e9"), Json("cafe\u0301"), true},
      {Json("1"), Json(1), false},
      {Json(1), Json(1), false},
      {Json(nullptr), Json(nullptr), false},
      {std::nullopt, Json("x"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEqualContext(c.a, c.b), c.equal)
        << (c.a ? boost::json::serialize(*c.a) : "absent") << " vs "
        << (c.b ? boost::json::serialize(*c.b) : "absent");
  }
}

TEST(PluginFolderTest, NearestSdPluginFolderUpward) {
  struct Case {
    const char* executable;
    std::optional<std::string> folder;
  } cases[] = {
      {"/A/B.sdPlugin/Contents/MacOS/run", "/A/B.sdPlugin"},
      {"/A/B.sdPlugin/run", "/A/B.sdPlugin"},
      {"/A/X.sdPlugin/Y.sdPlugin/Contents/MacOS/run", "/A/X.sdPlugin/Y.sdPlugin"},
      {"/A/B.sdplugin/run", std::nullopt},
      {"/run", std::nullopt},
      {"/A/run.sdPlugin", std::nullopt},
      {"/A/B.sdPlugin.bak/run", std::nullopt},
      {"/a b/C%20D.sdPlugin/run", "/a b/C%20D.sdPlugin"},
      // The walk stops at "..", and a relative path at its first folder.
      {"/A/B.sdPlugin/../run", std::nullopt},
      {"B.sdPlugin/run", "B.sdPlugin"},
      {"run", std::nullopt},
      {"/A/.sdPlugin/run", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findPluginFolder(c.executable), c.folder) << c.executable;
  }
}

// Runs only in the copy of this binary that the next test starts: the copy
// moves itself into a bundle, then out of it again.
TEST(PluginFolderTest, CopyMovedIntoABundleAndOut) {
  const char* folder = std::getenv("CORLAVAINE_MOVE_INTO");
  if (!folder) GTEST_SKIP() << "started by TheTestBinaryIsSearchedAgainUntilFoundThenKept";
  auto self = executablePath();
  ASSERT_TRUE(self);
  EXPECT_EQ(ESDUtilities::pluginPath(), std::nullopt);
  std::string bundle = std::string(folder) + "/Moved.sdPlugin";
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::rename(*self, bundle + "/Contents/MacOS/utils_test");
  EXPECT_EQ(ESDUtilities::pluginPath(), bundle);
  fs::rename(bundle + "/Contents/MacOS/utils_test", std::string(folder) + "/utils_test-out");
  EXPECT_EQ(ESDUtilities::pluginPath(), bundle);
}

TEST(PluginFolderTest, TheTestBinaryIsSearchedAgainUntilFoundThenKept) {
  // The test executable sits in build/tests, outside any bundle.
  EXPECT_EQ(ESDUtilities::pluginPath(), std::nullopt);
  TempFolder temp;
  auto self = executablePath();
  ASSERT_TRUE(self);
  std::string copy = temp.file("utils_test");
  fs::copy_file(*self, copy);
  PluginProcess::Options options;
  options.executable = copy;
  options.arguments = {"--gtest_filter=PluginFolderTest.CopyMovedIntoABundleAndOut"};
  options.environment = {{"CORLAVAINE_MOVE_INTO", temp.path()}};
  PluginProcess child(std::move(options));
  EXPECT_EQ(child.waitForExit(), 0) << child.standardError();
}

}  // namespace
