#include "AppleScript.h"

#include "Platform/Log.h"
#include "Platform/ScriptRunner.h"

namespace {

constexpr std::string_view kSelectionScript =
    "set selectedItems to {}\n"
    "\n"
    "tell application \"Finder\"\n"
    "    set selected to selection\n"
    "    repeat with anItem in every item in selected\n"
    "        set itemPath to POSIX path of (anItem as alias)\n"
    "        copy itemPath to end of selectedItems\n"
    "    end repeat\n"
    "end tell\n"
    "\n"
    "return selectedItems";

}  // namespace

// The view is of a constant with static lifetime, so callers may keep it.
std::string_view scriptForGettingSelectedFiles() { return kSelectionScript; }

std::optional<AppleEventDescriptor> executeAppleScript(std::string_view source) {
  auto result = ScriptRunner(std::string(source)).executeAndReturnError();
  if (!result) {
    // The error itself stays out of the log.
    systemLog("AppleScript ERROR");
    return std::nullopt;
  }
  return std::move(result.value());
}

std::vector<std::string> toStringArray(const AppleEventDescriptor& descriptor) {
  std::vector<std::string> strings;
  auto list = descriptor.coerceToDescriptorType(kTypeAEList);
  if (!list) return strings;
  int64_t count = list->numberOfItems();
  for (int64_t i = 1; i <= count; ++i) {
    auto item = list->descriptorAtIndex(i);
    if (!item) continue;
    auto string = item->stringValue();
    if (!string) continue;
    // The strings are paths, and the file calls end a path at its first NUL:
    // "a\0/b" would name the file "a", which nobody selected.
    if (string->find('\0') != std::string::npos) continue;
    strings.push_back(std::move(*string));
  }
  return strings;
}
