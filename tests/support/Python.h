#pragma once

#include <optional>
#include <string>
#include <vector>

// Runs a script with Debian's own Python and its standard library, an
// independent reader and writer of property lists. Gives what the script
// printed, or nothing when it could not run or exited with a failure.
std::optional<std::string> runPython(const std::string& script,
                                     const std::vector<std::string>& args = {});
