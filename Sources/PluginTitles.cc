#include <string_view>

#include "Actions.h"
#include "Common/ESDConnectionManager.h"
#include "Common/utils.h"
#include "Plugin.h"

namespace {

constexpr char kCustomTitle[] = "Custom";

// The custom tag's name from the key's settings, when it is a non-empty string.
std::optional<std::string> customTagName(const Json& payload) {
  auto tag = settingString(keySettings(payload), "tag");
  if (!tag || tag->empty()) return std::nullopt;
  return std::string(*tag);
}

void sendTitle(const Plugin& plugin, const std::string& title, const Json& context) {
  if (auto manager = plugin.connectionManager()) {
    manager->setTitle(title, context, rawValue(ESDSDKTarget::HardwareAndSoftware));
  }
}

}  // namespace

void Plugin::refreshTitle(std::string_view action, const Json& context, const Json& payload,
                          std::string_view) {
  if (action.starts_with(kCustomTagAction)) {
    sendTitle(*this, customTagName(payload).value_or(kCustomTitle), context);
  }
  if (action.starts_with(kColorKeyAction)) {
    auto word = colorWord(action);
    auto title = tagger().localize(Tag{color(word), word}).name;
    sendTitle(*this, title, context);
  }
}
