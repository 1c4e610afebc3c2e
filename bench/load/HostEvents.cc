/*
 * Builds the JSON text of key events by joining a colour word, an event name and a numbered
 * context into one fixed frame; nothing is escaped, so the pieces must be plain text.
 */
#include "HostEvents.h"

#include <cstdio>

namespace {

const char* const kColorWords[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};

std::string keyEvent(const char* event, const char* word, std::size_t i) {
  return std::string(R"({"action":"vornwick.corlavaine.tag-)") + word + R"(","event":")" + event +
         R"(","context":")" + contextOf(i) +
         R"(","device":"55F16B35884A859CCE4FFA1FC8D3DE5B","payload":{"settings":{},)"
         R"("coordinates":{"column":2,"row":1},"isInMultiAction":false}})";
}

}  // namespace

std::string contextOf(std::size_t i) {
  // Room for 32 digits and the terminating zero; i = 255 gives thirty zeros and "FF".
  char text[40];
  std::snprintf(text, sizeof text, "%032zX", i);
  return text;
}

std::string willAppearEvent(std::size_t i) {
  return keyEvent("willAppear", kColorWords[i % std::size(kColorWords)], i);
}

std::string redKeyDownEvent(std::size_t i) { return keyEvent("keyDown", "red", i); }
