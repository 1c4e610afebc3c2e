// A host message through the manager's receive handler into the real plug-in
// object. Its commands go to a socket that keeps nothing; its selection is a
// fixed list of files in a temp folder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Common/ESDConnectionManager.h"
#include "Platform/WebSocketClient.h"
#include "Plugin.h"

namespace {

class DiscardingSocket : public WebSocketClient {
 public:
  void setDelegate(WebSocketDelegate*) override {}
  void open() override {}
  Status send(std::string_view) override { return {}; }
};

class FixedSelectionPlugin : public Plugin {
 public:
  explicit FixedSelectionPlugin(std::vector<FileURL> files) : files_(std::move(files)) {}
  std::optional<std::vector<FileURL>> getSelectedFileUrls() const override { return files_; }

 private:
  std::vector<FileURL> files_;
};

struct Harness {
  Harness() {
    char pattern[] = "/tmp/corlavaine-fuzz-XXXXXX";
    std::string folder = mkdtemp(pattern);
    std::vector<FileURL> files;
    for (const char* name : {"a.txt", "b.txt"}) {
      std::string path = folder + "/" + name;
      if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
      files.push_back(path);
    }
    plugin = std::make_shared<FixedSelectionPlugin>(files);
    manager = ESDConnectionManager::initWithPort(1, "uuid", "registerPlugin", std::nullopt, plugin);
    manager->setSocket(std::make_unique<DiscardingSocket>());
  }
  std::shared_ptr<FixedSelectionPlugin> plugin;
  std::shared_ptr<ESDConnectionManager> manager;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bool binary = size > 0 && (data[0] & 1);
  harness->manager->socketReceivedMessage({binary, bytes});
  return 0;
}
