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

const boost::json::object* keySettings(const Json& payload) {
  const auto* members = payload.if_object();
  const Json* settings = members ? members->if_contains("settings") : nullptr;
  return settings ? settings->if_object() : nullptr;
}

std::optional<std::string_view> settingString(const boost::json::object* settings,
                                              std::string_view key) {
  const Json* found = settings ? settings->if_contains(key) : nullptr;
  if (!found || !found->is_string()) return std::nullopt;
  return std::string_view(found->get_string());
}

bool equalCapitalized(std::string_view a, std::string_view b) {
  return equalInCapitalizedForm(a, b);
}
