// A host message through the manager's receive handler into the real plug-in
// object. Its commands go to a socket that keeps nothing; its selection is a
// fixed pair of files whose tags are set afresh before every message, so that
// an input does the same on every run. The home folder holds Finder's German
// colour names and the bundle is the source tree, so that the name mappings
// and the key images have something to find. No command it writes may pass
// the message limit.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/ESDConnectionManager.h"
#include "FuzzSupport.h"
#include "Platform/Bundle.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/WebSocketClient.h"
#include "Plugin.h"

namespace {

constexpr std::string_view kTagsAttribute = "com.apple.metadata:_kMDItemUserTags";

constexpr std::string_view kGermanFinderPreferences = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>values</key><dict><key>FinderTagDict</key><dict>
<key>value</key><dict><key>FinderTags</key><array>
<dict><key>n</key><string>Rot</string><key>l</key><integer>6</integer></dict>
<dict><key>n</key><string>Grün</string><key>l</key><integer>2</integer></dict>
<dict><key>n</key><string>Blau</string><key>l</key><integer>4</integer></dict>
<dict><key>n</key><string>Projekt</string></dict>
</array></dict></dict></dict></dict></plist>
)";

// Keeps nothing, but no command may pass the message limit.
class DiscardingSocket : public WebSocketClient {
 public:
  void setDelegate(WebSocketDelegate*) override {}
  void open() override {}
  Status send(std::string_view bytes) override {
    if (bytes.size() > kMaxCommandSize) invariantBroken("a command passes the message limit");
    return {};
  }
};

class FixedSelectionPlugin : public Plugin {
 public:
  explicit FixedSelectionPlugin(std::vector<FileURL> files) : files_(std::move(files)) {}
  std::optional<std::vector<FileURL>> getSelectedFileUrls() const override { return files_; }

 private:
  std::vector<FileURL> files_;
};

// A file of the selection and the attribute it starts every message with.
struct SelectedFile {
  FileURL path;
  std::string attribute;
};

struct Harness {
  Harness() {
    std::string folder = makeFuzzFolder();
    std::string preferences = folder + "/Library/SyncedPreferences";
    std::string command = "mkdir -p '" + preferences + "'";
    if (std::system(command.c_str()) != 0) abort();
    writeFile(preferences + "/com.apple.finder.plist", kGermanFinderPreferences);
    setenv("HOME", folder.c_str(), 1);
    overrideMainBundlePath(CORLAVAINE_SOURCE_DIR);

    Tagger english{TagList{}};
    const TagList starts[] = {{{Color::Red, "Rot"}, {Color::Custom, "Work"}},
                              {{Color::Custom, "Work"}, {Color::Red, "Rot"}}};
    std::vector<FileURL> paths;
    for (const TagList& tags : starts) {
      SelectedFile file{folder + "/file" + std::to_string(files.size()),
                        english.propertyListData(tags).value()};
      writeFile(file.path, "");
      paths.push_back(file.path);
      files.push_back(std::move(file));
    }
    plugin = std::make_shared<FixedSelectionPlugin>(paths);
    manager = ESDConnectionManager::initWithPort(1, "uuid", "registerPlugin", std::nullopt, plugin);
    manager->setSocket(std::make_unique<DiscardingSocket>());
  }
  std::vector<SelectedFile> files;
  std::shared_ptr<FixedSelectionPlugin> plugin;
  std::shared_ptr<ESDConnectionManager> manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  for (const SelectedFile& file : harness->files) {
    if (!writeExtendedAttribute(file.path, kTagsAttribute, file.attribute)) abort();
  }
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bool binary = size > 0 && (data[0] & 1);
  harness->manager->socketReceivedMessage({binary, bytes});
  return 0;
}
