// What a selection program prints, through the descriptor reader and
// toStringArray. The strings read must read back the same once printed
// again as a list, none may hold a NUL byte (it would name another file),
// and no index outside the list may give an item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AppleScript.h"
#include "FuzzSupport.h"
#include "Platform/AppleEventDescriptor.h"

namespace {

// A list literal of the strings, with every escape the reader knows.
std::string listSource(const std::vector<std::string>& strings) {
  std::string out = "{";
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) out += ", ";
    out.push_back('"');
    for (char c : strings[i]) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out.push_back(c);
      }
    }
    out.push_back('"');
  }
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto descriptor =
      AppleEventDescriptor::fromSource(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> strings = toStringArray(descriptor);

  if (auto list = descriptor.coerceToDescriptorType(kTypeAEList)) {
    int64_t count = list->numberOfItems();
    if (count < 0 || static_cast<uint64_t>(count) < strings.size()) {
      invariantBroken("fewer items than strings");
    }
    if (list->descriptorAtIndex(0) || list->descriptorAtIndex(count + 1)) {
      invariantBroken("an item outside the list");
    }
  } else if (!strings.empty()) {
    invariantBroken("strings from a descriptor that is no list");
  }
  (void)descriptor.stringValue();
  for (const std::string& string : strings) {
    if (string.find('\0') != std::string::npos) invariantBroken("a string holding a NUL byte");
  }

  auto again = toStringArray(AppleEventDescriptor::fromSource(listSource(strings)));
  if (again != strings) invariantBroken("the strings changed on being printed and read again");
  return 0;
}
