/*
 * Checks which files pathForResource finds under a bundle folder and which it refuses, using real
 * files and symbolic links in a temporary folder. The fixture lays out the same tree for each
 * test, and tests add links to it before they look anything up. The last test covers the main
 * bundle path, which is state shared by the whole process and has to be put back after an
 * override.
 */
#include "Platform/Bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// A bundle folder with an images/ folder, next to a folder outside it.
class PathForResourceTest : public ::testing::Test {
 protected:
  // The files outside images/ and outside the bundle really exist, so a refused lookup shows that
  // the path was rejected and not merely that nothing was there.
  void SetUp() override {
    temp.write("outside/SecretTagKey@2x.png", "secret");
    temp.write("bundle/corlavaine", "executable");
    temp.write("bundle/RootTagKey@2x.png", "root");
    temp.write("bundle/images/RedTagKey@2x.png", "red");
    temp.write("bundle/images/sub/BlueTagKey@2x.png", "blue");
    temp.write("bundle/images/Red", "a name cut short at a NUL");
    fs::create_directories(temp.file("bundle/images/Folder.png"));
  }
  // A symbolic link at name in the bundle, its target as given.
  void link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, temp.file("bundle/" + name));
  }
  std::string bundle() const { return temp.file("bundle"); }

  TempFolder temp;
};

TEST_F(PathForResourceTest, FindsRegularFilesInTheBundle) {
  link("RedTagKey@2x.png", "images/AliasTagKey@2x.png");
  struct Case {
    std::string name;
    std::string type;
    // Appended to the bundle path. For the link it is the link's own name, so the result is not
    // replaced by the link's target. An empty type adds no dot.
    std::string want;
  } cases[] = {
      {"images/RedTagKey@2x", "png", "/images/RedTagKey@2x.png"},
      {"images/sub/BlueTagKey@2x", "png", "/images/sub/BlueTagKey@2x.png"},
      {"RootTagKey@2x", "png", "/RootTagKey@2x.png"},
      {"images/RedTagKey@2x.png", "", "/images/RedTagKey@2x.png"},
      // A link that stays inside its folder is followed.
      {"images/AliasTagKey@2x", "png", "/images/AliasTagKey@2x.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathForResource(bundle(), c.name, c.type), bundle() + c.want) << c.name;
  }
}

// The bundle folder is itself a link here. Files in it still count as inside, and the result keeps
// the spelling of the path that was passed in.
TEST(PathForResourceBundleTest, FindsThroughALinkedBundleFolder) {
  TempFolder temp;
  temp.write("real/images/RedTagKey@2x.png", "red");
  fs::create_symlink("real", temp.file("linked"));
  EXPECT_EQ(pathForResource(temp.file("linked"), "images/RedTagKey@2x", "png"),
            temp.file("linked") + "/images/RedTagKey@2x.png");
}

TEST_F(PathForResourceTest, RefusesWhatIsMissingOrLeavesItsFolder) {
  temp.write("bundle/images/..TagKey@2x.png", "a file whose name begins with two dots");
  link(temp.file("outside/SecretTagKey@2x.png"), "images/AbsoluteTagKey@2x.png");
  link("../corlavaine", "images/ExecutableTagKey@2x.png");
  link("../RootTagKey@2x.png", "images/RootTagKey@2x.png");
  link(temp.file("outside"), "images/out");
  link("Missing.png", "images/DanglingTagKey@2x.png");
  // Several names are refused for their form alone: "images/./RedTagKey@2x" and
  // "images/sub/../RedTagKey@2x" lead to a file that exists. The two values with a NUL would also
  // reach real files if they were cut there, which is why their lengths, 20 and 4, are given
  // explicitly.
  struct Case {
    std::string name;
    std::string type;
  } cases[] = {
      {"images/GreenTagKey@2x", "png"},    // no such file
      {"images/Folder", "png"},            // a folder
      {"images/../RootTagKey@2x", "png"},  // walks out of images/
      {"images/./RedTagKey@2x", "png"},
      {"../outside/SecretTagKey@2x", "png"},  // walks out of the bundle
      {"images/sub/../RedTagKey@2x", "png"},
      {"images/AbsoluteTagKey@2x", "png"},    // links out of the bundle
      {"images/ExecutableTagKey@2x", "png"},  // links out of images/
      {"images/RootTagKey@2x", "png"},
      {"images/out/SecretTagKey@2x", "png"},  // a linked folder outside the bundle
      {"images/DanglingTagKey@2x", "png"},
      {std::string("images/Red\0TagKey@2x", 20), "png"},
      {"images/RedTagKey@2x", std::string("png\0", 4)},
      {"images/RedTagKey@2x", "png/x"},
      {"", "png"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathForResource(bundle(), c.name, c.type), std::nullopt) << c.name << "." << c.type;
  }
  // Two dots inside a name are only part of it.
  EXPECT_EQ(pathForResource(bundle(), "images/..TagKey@2x", "png"),
            bundle() + "/images/..TagKey@2x.png");
}

TEST_F(PathForResourceTest, TheMainBundleIsTheExecutablesFolderUnlessOverridden) {
  auto executable = executablePath();
  // Stops the test here if there is no path, because the optional is dereferenced below.
  ASSERT_TRUE(executable);
  EXPECT_EQ(mainBundlePath(), fs::path(*executable).parent_path().string());

  // The override outlives this fixture and its folder, so it must be cleared before the test ends
  // or later lookups would use a deleted bundle.
  overrideMainBundlePath(bundle());
  EXPECT_EQ(mainBundlePath(), bundle());
  EXPECT_EQ(pathForResource("images/RedTagKey@2x", "png"), bundle() + "/images/RedTagKey@2x.png");
  overrideMainBundlePath(std::nullopt);
  EXPECT_EQ(mainBundlePath(), fs::path(*executable).parent_path().string());
  // The same lookup that succeeded under the override now fails, so the two-argument form asks for
  // the main bundle path on each call.
  EXPECT_EQ(pathForResource("images/RedTagKey@2x", "png"), std::nullopt);
}

}  // namespace
