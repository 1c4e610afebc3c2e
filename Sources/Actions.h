#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.h"

// The beginnings of the action identifiers that select each kind of key,
// compared case-sensitively.
inline constexpr std::string_view kClearTagsAction = "vornwick.corlavaine.clear-tags";
inline constexpr std::string_view kColorWheelAction = "vornwick.corlavaine.color-wheel";
inline constexpr std::string_view kCustomTagAction = "vornwick.corlavaine.custom-tag";
inline constexpr std::string_view kColorKeyAction = "vornwick.corlavaine.tag-";

// A colour key's word: every occurrence of the colour-key prefix removed, then
// capitalized ("...tag-red" gives "Red").
std::string colorWord(std::string_view action);

// The key's settings object, or null when the payload has none that is an object.
const boost::json::object* keySettings(const Json& payload);

// The string under key in settings; none when settings is null or the member is
// missing or not a string.
std::optional<std::string_view> settingString(const boost::json::object* settings,
                                              std::string_view key);

// Equal in capitalized form, which ignores letter case.
bool equalCapitalized(std::string_view a, std::string_view b);
