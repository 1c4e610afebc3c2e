/*
 * Talks to a plug-in as its host and gathers the commands it sends in reply to an event. press()
 * builds the event and hands it to sendAndSettle(), which sends a probe behind it and reads until
 * the probe's answer arrives. start() has to succeed first.
 */
#include "support/KeyPressSession.h"

#include <utility>

namespace {

// The member's text; empty when the command is no object, lacks it or holds no text there.
std::string textMember(const Json& command, const char* key) {
  if (!command.is_object()) return {};
  auto found = command.find(key);
  if (found == command.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

Status KeyPressSession::start(PluginProcess::Options options) {
  auto session = startRegisteredPlugin(host_, std::move(options));
  if (!session) return session.error();
  session_ = std::move(session.value());
  return {};
}

std::optional<std::vector<Json>> KeyPressSession::press(std::string_view action,
                                                        const Json& payload, const Json& context) {
  Json event = {{"event", "keyDown"},
                {"action", action},
                {"context", context},
                {"payload", payload},
                {"device", "device"}};
  return sendAndSettle(event.dump());
}

std::optional<std::vector<Json>> KeyPressSession::sendAndSettle(std::string_view message) {
  if (!host_.sendText(message)) return std::nullopt;
  // A new number each time, "settled-1" first, so a late answer to an earlier probe is not
  // mistaken for this one.
  const std::string marker = "settled-" + std::to_string(++settled_);
  Json probe = {{"event", "willAppear"},
                {"action", "vornwick.corlavaine.tag-red"},
                {"context", marker},
                {"payload", Json::object()}};
  if (!host_.sendText(probe.dump())) return std::nullopt;

  std::vector<Json> commands;
  while (auto frame = host_.receiveFrame()) {
    auto command = parseJson(frame->payload);
    if (!command) {
      // Text that does not parse is kept as a JSON string, so the caller still sees it.
      commands.push_back(frame->payload);
      continue;
    }
    if (textMember(*command, "event") == "setTitle" && textMember(*command, "context") == marker) {
      return commands;
    }
    commands.push_back(std::move(*command));
  }
  // No more frames came before the probe's answer, so the commands gathered are dropped.
  return std::nullopt;
}
