#pragma once

#include <optional>
#include <string>
#include <string_view>

// The running executable's absolute path, from /proc/self/exe.
std::optional<std::string> executablePath();

// The main bundle: on this platform the folder that holds the executable.
std::optional<std::string> mainBundlePath();

// Makes mainBundlePath() give folder in place of the executable's folder; none
// undoes it. Lets tests point the main bundle at a folder of their own.
void overrideMainBundlePath(std::optional<std::string> folder);

// The path of the resource "name.type" in the bundle, or none when no regular
// file is there. name may hold folders ("images/RedTagKey@2x"). A name with a
// NUL or a "." or ".." component finds nothing, and so does one whose folder
// resolves outside the bundle or whose file resolves outside that folder.
std::optional<std::string> pathForResource(std::string_view name, std::string_view type);

// As above, in the given bundle folder.
std::optional<std::string> pathForResource(const std::string& bundle, std::string_view name,
                                           std::string_view type);
