#include "support/Selection.h"

std::string appleScriptList(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out.push_back('"');
    for (char c : items[i]) {
      // A quote or backslash gets a backslash in front: a"b becomes a\"b.
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out += "}\n";
  return out;
}

void selectFiles(const StandInOsascript& osascript, const std::vector<std::string>& paths) {
  osascript.reply(appleScriptList(paths));
  // Standard input is drained first, so the caller can finish writing its script before the reply
  // comes.
  osascript.shell("cat >/dev/null; cat \"$DIR/reply\"\n");
}
