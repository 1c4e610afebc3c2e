/*
 * Turns a key press into a new tag list for the files selected in Finder. The action's prefix
 * picks the step, which works from the tags the files have in common, builds a complete
 * replacement list and hands it to setTags. When the files' tag names differ, the common list is
 * empty, so a toggle then writes just the toggled tag to each file.
 */
#include "Plugin.h"

#include <algorithm>

#include "Actions.h"
#include "Common/ESDConnectionManager.h"
#include "Platform/Text.h"

namespace {

bool holdsCapitalized(const TagList& tags, std::string_view name) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const Tag& tag) { return equalCapitalized(tag.name, name); });
}

// The wheel from the settings' "tags", or none when they don't give one.
std::optional<TagList> wheelFromSettings(const Json& payload) {
  const Json* settings = keySettings(payload);
  if (!settings) return std::nullopt;
  auto entries = settings->find("tags");
  if (entries == settings->end() || !entries->is_array()) return std::nullopt;
  // One entry that is not an object rejects the whole list, whereas an object with unusable fields
  // is merely passed over below.
  if (!std::all_of(entries->begin(), entries->end(), [](const Json& e) { return e.is_object(); })) {
    return std::nullopt;
  }
  TagList wheel;
  for (const Json& entry : *entries) {
    auto color = entry.find("color");
    auto enabled = entry.find("enabled");
    // An entry without a string colour or a boolean switch takes no part.
    if (color == entry.end() || !color->is_string()) continue;
    if (enabled == entry.end() || !enabled->is_boolean()) continue;
    if (!enabled->get<bool>()) continue;
    const auto& name = color->get_ref<const std::string&>();
    for (const Tag& tag : colorTags()) {
      if (equalCapitalized(tag.name, name)) {
        // The table's own tag is taken, so a setting of "red" still yields the name "Red".
        wheel.push_back(tag);
        break;
      }
    }
  }
  // An empty wheel is a valid result and differs from nullopt, which makes the caller use
  // colorTags().
  return wheel;
}

}  // namespace

void Plugin::keyDown(const std::string& action, const Json& context, const Json& payload) {
  auto files = getSelectedFileUrls();
  // No value ends the press here, while an empty selection goes on and can still raise the custom
  // tag's alert.
  if (!files) return;

  if (beginsWith(action, kClearTagsAction)) setTags({}, *files);
  if (beginsWith(action, kColorWheelAction)) stepColorWheel(*files, payload);
  if (beginsWith(action, kCustomTagAction)) {
    toggleCustomTag(*files, context, payload);
  } else if (beginsWith(action, kColorKeyAction)) {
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
  const Json* settings = keySettings(payload);
  const std::string* name = settingString(settings, "tag");
  const std::string* colorName = settingString(settings, "color");
  if (!settings || !name || !colorName || name->empty()) {
    if (auto manager = connectionManager()) manager->showAlertForContext(context);
    return;
  }

  Tag custom = tagger().delocalize({color(*colorName), *name});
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

void Plugin::toggleColorTag(const std::vector<FileURL>& files, const std::string& action) {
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
