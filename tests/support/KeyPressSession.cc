#include "support/KeyPressSession.h"

#include <utility>

namespace {

// The member's text; empty when the command is no object, lacks it or holds no text there.
std::string textMember(const Json& command, const char* key) {
  const auto* members = command.if_object();
  const Json* found = members ? members->if_contains(key) : nullptr;
  if (!found || !found->is_string()) return {};
  return std::string(found->get_string());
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
  return sendAndSettle(boost::json::serialize(event));
}

std::optional<std::vector<Json>> KeyPressSession::sendAndSettle(std::string_view message) {
  if (!host_.sendText(message)) return std::nullopt;
  const std::string marker = "settled-" + std::to_string(++settled_);
  Json probe = {{"event", "willAppear"},
                {"action", "vornwick.corlavaine.tag-red"},
                {"context", marker},
                {"payload", boost::json::object()}};
  if (!host_.sendText(boost::json::serialize(probe))) return std::nullopt;

  std::vector<Json> commands;
  while (auto frame = host_.receiveFrame()) {
    auto command = parseJson(frame->payload);
    if (!command) {
      commands.push_back(Json(frame->payload));
      continue;
    }
    if (textMember(*command, "event") == "setTitle" && textMember(*command, "context") == marker) {
      return commands;
    }
    commands.push_back(std::move(*command));
  }
  return std::nullopt;
}
