/*
 * Picks a key's title, the settings' tag name for a custom tag key or the localized colour word
 * for a colour key, and sends it if a connection manager is set.
 */
#include <string_view>

#include "Actions.h"
#include "Common/ESDConnectionManager.h"
#include "Common/utils.h"
#include "Plugin.h"

namespace {

constexpr char kCustomTitle[] = "Custom";

// The custom tag's name from the key's settings, when it is a non-empty string.
std::optional<std::string> customTagName(const Json& payload) {
  const std::string* tag = settingString(keySettings(payload), "tag");
  if (!tag || tag->empty()) return std::nullopt;
  return *tag;
}

void sendTitle(const Plugin& plugin, const std::string& title, const Json& context) {
  if (auto manager = plugin.connectionManager()) {
    manager->setTitle(title, context, rawValue(ESDSDKTarget::HardwareAndSoftware));
  }
}

}  // namespace

void Plugin::refreshTitle(const std::string& action, const Json& context, const Json& payload,
                          const std::string&) {
  if (beginsWith(action, kCustomTagAction)) {
    sendTitle(*this, customTagName(payload).value_or(kCustomTitle), context);
  }
  if (beginsWith(action, kColorKeyAction)) {
    auto word = colorWord(action);
    // localize picks the name by colour, so the tag needs the word's own colour; without a Finder
    // entry for it the word stays.
    auto title = tagger().localize(Tag{color(word), word}).name;
    sendTitle(*this, title, context);
  }
}
