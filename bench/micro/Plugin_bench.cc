#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/xattr.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/ESDConnectionManager.h"
#include "Platform/Bundle.h"
#include "Plugin.h"
#include "support/FinderPreferences.h"
#include "support/RecordingSocket.h"
#include "support/TaggedFiles.h"

namespace {

constexpr size_t kFiles = 1000;

// One plug-in object made as main makes it, under a German home, and 1,000
// real files carrying two tags each.
struct Fixture {
  GermanHome home;
  TempFolder files;
  std::shared_ptr<Plugin> plugin;
  std::vector<std::string> paths;

  Fixture() {
    setenv("HOME", home.path().c_str(), 1);
    overrideMainBundlePath(CORLAVAINE_BUNDLE_DIR);
    plugin = std::make_shared<Plugin>();
    paths = makeTaggedFiles(files.path(), kFiles, plugin->tagger());
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_GetCommonTags(benchmark::State& state) {
  auto& f = fixture();
  if (f.plugin->getCommonTags(f.paths).size() != benchTags().size()) {
    state.SkipWithError("the files carry no common tags");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(f.plugin->getCommonTags(f.paths));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFiles));
}
BENCHMARK(BM_GetCommonTags)->Unit(benchmark::kMicrosecond);

// The floor of the above: the two attribute reads per file and nothing else.
void BM_GetCommonTagsFloor(benchmark::State& state) {
  auto& f = fixture();
  const char* name = "user.com.apple.metadata:_kMDItemUserTags";
  char buffer[4096];
  for (auto _ : state) {
    for (const auto& path : f.paths) {
      ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
      benchmark::DoNotOptimize(size);
      benchmark::DoNotOptimize(lgetxattr(path.c_str(), name, buffer, sizeof buffer));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kFiles));
}
BENCHMARK(BM_GetCommonTagsFloor)->Unit(benchmark::kMicrosecond);

// One host message from the manager's entry through dispatch and the plug-in's
// handler to the command handed to the socket.
void BM_HostMessage(benchmark::State& state, const std::string& text) {
  auto& f = fixture();
  auto recorded = makeRecordedManager(f.plugin);
  const WebSocketMessage message{false, text};
  recorded.manager->socketReceivedMessage(message);
  state.counters["commands"] = static_cast<double>(recorded.socket->sent.size());
  for (auto _ : state) {
    recorded.manager->socketReceivedMessage(message);
    if (recorded.socket->sent.size() >= 1024) recorded.socket->sent.clear();
  }
}
// A key event as the host sends it, for one key with these settings.
std::string keyEvent(const char* event, const char* action, const char* settings) {
  return std::string(R"({"action":")") + action + R"(","event":")" + event +
         R"(","context":"9A3F0C21B7D84E5F8A6B2C1D0E9F8A7B",)"
         R"("device":"55F16B35884A859CCE4FFA1FC8D3DE5B","payload":{"settings":)" +
         settings + R"(,"coordinates":{"column":2,"row":1},"isInMultiAction":false}})";
}

BENCHMARK_CAPTURE(BM_HostMessage, colourKeyWillAppear,
                  keyEvent("willAppear", "vornwick.corlavaine.tag-green", "{}"));
BENCHMARK_CAPTURE(BM_HostMessage, customTagWillAppear,
                  keyEvent("willAppear", "vornwick.corlavaine.custom-tag",
                           R"({"tag":"Invoices","color":"Purple"})"));
BENCHMARK_CAPTURE(BM_HostMessage, keyUp, keyEvent("keyUp", "vornwick.corlavaine.tag-green", "{}"));

}  // namespace
