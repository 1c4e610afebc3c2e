#include <algorithm>

#include "Actions.h"
#include "Common/ESDConnectionManager.h"
#include "Platform/Text.h"
#include "Plugin.h"

namespace {

bool holdsCapitalized(const TagList& tags, std::string_view name) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const Tag& tag) { return equalCapitalized(tag.name, name); });
}

// The wheel from the settings' "tags", or none when they don't give one.
std::optional<TagList> wheelFromSettings(const Json& payload) {
  const auto* settings = keySettings(payload);
  const Json* tags = settings ? settings->if_contains("tags") : nullptr;
  const auto* entries = tags ? tags->if_array() : nullptr;
  if (!entries) return std::nullopt;
  if (!std::all_of(entries->begin(), entries->end(), [](const Json& e) { return e.is_object(); })) {
    return std::nullopt;
  }
  TagList wheel;
  for (const Json& entry : *entries) {
    const Json* color = entry.get_object().if_contains("color");
    const Json* enabled = entry.get_object().if_contains("enabled");
    // An entry without a string colour or a boolean switch takes no part.
    if (!color || !color->is_string()) continue;
    if (!enabled || !enabled->is_bool()) continue;
    if (!enabled->get_bool()) continue;
    std::string_view name = color->get_string();
    for (const Tag& tag : colorTags()) {
      if (equalCapitalized(tag.name, name)) {
        wheel.push_back(tag);
        break;
      }
    }
  }
  return wheel;
}

}  // namespace

void Plugin::keyDown(std::string_view action, const Json& context, const Json& payload) {
  auto files = getSelectedFileUrls();
  if (!files) return;

  if (action.starts_with(kClearTagsAction)) setTags({}, *files);
  if (action.starts_with(kColorWheelAction)) stepColorWheel(*files, payload);
  if (action.starts_with(kCustomTagAction)) {
    toggleCustomTag(*files, context, payload);
  } else if (action.starts_with(kColorKeyAction)) {
    toggleColorTag(*files, action);
  }
}

void Plugin::stepColorWheel(const std::vector<FileURL>& files, const Json& payload) {
  TagList current = getCommonTags(files);
  TagList wheel = wheelFromSettings(payload).value_or(colorTags());

  // -1 means the current first tag is not on the wheel, so the step lands on index 0. On a wheel
  // of Red and Blue, no tag gives Red, Red gives Blue, and Blue, at index 1 = 2 - 1, gives an
  // empty list that clears the files. An empty wheel also clears, since -1 equals 0 - 1.
  std::ptrdiff_t position = -1;
  if (!current.empty()) {
    for (size_t i = 0; i < wheel.size(); ++i) {
      if (equalCapitalized(wheel[i].name, current.front().name)) {
        position = static_cast<std::ptrdiff_t>(i);
        break;
      }
    }
  }
  TagList next;
  if (position != static_cast<std::ptrdiff_t>(wheel.size()) - 1) {
    next.push_back(wheel[static_cast<size_t>(position + 1)]);
  }
  setTags(next, files);
}

void Plugin::toggleCustomTag(const std::vector<FileURL>& files, const Json& context,
                             const Json& payload) {
  const auto* settings = keySettings(payload);
  auto name = settingString(settings, "tag");
  auto colorName = settingString(settings, "color");
  if (!settings || !name || !colorName || name->empty()) {
    if (auto manager = connectionManager()) manager->showAlertForContext(context);
    return;
  }

  Tag custom = tagger().delocalize({color(std::string(*colorName)), std::string(*name)});
  TagList common = getCommonTags(files);
  TagList next;
  if (holdsCapitalized(common, custom.name)) {
    for (const Tag& tag : common) {
      if (!equalCapitalized(tag.name, custom.name)) next.push_back(tag);
    }
  } else {
    next = common;
    next.push_back(custom);
  }
  setTags(next, files);
}

void Plugin::toggleColorTag(const std::vector<FileURL>& files, std::string_view action) {
  std::string word = colorWord(action);
  TagList common = getCommonTags(files);
  TagList next;
  if (holdsCapitalized(common, word)) {
    // Found ignoring case but removed by exact name: "red" stays for "Red".
    for (const Tag& tag : common) {
      if (!canonicallyEqual(tag.name, word)) next.push_back(tag);
    }
  } else {
    next = common;
    next.push_back({color(word), word});
  }
  setTags(next, files);
}
