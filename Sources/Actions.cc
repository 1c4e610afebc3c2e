#include "Actions.h"

#include "Platform/Text.h"

std::string colorWord(std::string_view action) {
  std::string rest;
  size_t from = 0;
  for (size_t at; (at = action.find(kColorKeyAction, from)) != std::string_view::npos;
       from = at + kColorKeyAction.size()) {
    rest.append(action.substr(from, at - from));
  }
  rest.append(action.substr(from));
  return capitalized(rest);
}

const Json* keySettings(const Json& payload) {
  if (!payload.is_object()) return nullptr;
  auto found = payload.find("settings");
  if (found == payload.end() || !found->is_object()) return nullptr;
  return &*found;
}

const std::string* settingString(const Json* settings, const char* key) {
  if (!settings) return nullptr;
  auto found = settings->find(key);
  if (found == settings->end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool equalCapitalized(std::string_view a, std::string_view b) {
  return equalInCapitalizedForm(a, b);
}
