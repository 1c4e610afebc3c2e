#pragma once

#include <optional>
#include <string>

// The current user's home folder: $HOME when set and not empty, else the
// password database's entry; nothing when neither gives one.
std::optional<std::string> homeFolder();
