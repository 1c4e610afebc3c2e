#include <string_view>

#include "Common/ESDConnectionManager.h"
#include "Common/utils.h"
#include "Platform/Text.h"
#include "Plugin.h"

namespace {

constexpr std::string_view kCustomTagAction = "vornwick.corlavaine.custom-tag";
constexpr std::string_view kColorKeyAction = "vornwick.corlavaine.tag-";
constexpr char kCustomTitle[] = "Custom";

// The custom tag's name from the key's settings, when it is a non-empty string.
std::optional<std::string> customTagName(const Json& payload) {
  auto settings = payload.find("settings");
  if (settings == payload.end() || !settings->is_object()) return std::nullopt;
  auto tag = settings->find("tag");
  if (tag == settings->end() || !tag->is_string() || tag->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return tag->get<std::string>();
}

// Every occurrence of the colour-key prefix removed, not only the leading one,
// then capitalized: "...tag-red" gives "Red".
std::string colorWord(std::string_view action) {
  std::string rest;
  size_t from = 0;
  for (auto at = action.find(kColorKeyAction); at != std::string_view::npos;
       at = action.find(kColorKeyAction, from)) {
    rest.append(action.substr(from, at - from));
    from = at + kColorKeyAction.size();
  }
  rest.append(action.substr(from));
  return capitalized(rest);
}

void sendTitle(const Plugin& plugin, const std::string& title, const Json& context) {
  if (auto manager = plugin.connectionManager()) {
    manager->setTitle(title, context, rawValue(ESDSDKTarget::HardwareAndSoftware));
  }
}

}  // namespace

void Plugin::refreshTitle(const std::string& action, const Json& context, const Json& payload,
                          const std::string&) {
  if (action.starts_with(kCustomTagAction)) {
    sendTitle(*this, customTagName(payload).value_or(kCustomTitle), context);
  }
  if (action.starts_with(kColorKeyAction)) {
    auto word = colorWord(action);
    auto title = tagger().localize(Tag{color(word), word}).name;
    sendTitle(*this, title, context);
  }
}
