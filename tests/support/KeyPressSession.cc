/*
 * Builds key events as JSON, sends them to the plug-in through the test host and gathers what
 * comes back. A press becomes a message in press(), is sent by sendAndSettle(), and settle() then
 * sends a probe and collects frames until the probe's own answer arrives. start() has to succeed
 * before the rest is used, since the process and its registration come from there.
 */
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

Json keyEvent(std::string_view event, std::string_view action, const OptionalJson& context,
              const OptionalJson& payload, std::string_view device) {
  Json message = {{"event", event}, {"action", action}, {"device", device}};
  // An absent value leaves the member out altogether instead of writing null.
  if (context) message.as_object()["context"] = *context;
  if (payload) message.as_object()["payload"] = *payload;
  return message;
}

std::optional<Json> nextCommand(TestHost& host, TestHost::Duration wait) {
  // The wait starts afresh for each frame, so frames passed over lengthen the total.
  while (auto frame = host.receiveFrame(wait)) {
    if (frame->opcode != kBinary && frame->opcode != kText) continue;
    return parseJson(frame->payload);
  }
  return std::nullopt;
}

Status KeyPressSession::start(PluginProcess::Options options) {
  auto session = startRegisteredPlugin(host_, std::move(options));
  if (!session) return session.error();
  session_ = std::move(session.value());
  return {};
}

std::optional<std::vector<Json>> KeyPressSession::press(std::string_view action,
                                                        const Json& payload, const Json& context) {
  return sendAndSettle(boost::json::serialize(keyEvent("keyDown", action, context, payload)));
}

std::optional<std::vector<Json>> KeyPressSession::sendAndSettle(std::string_view message) {
  if (!host_.sendText(message)) return std::nullopt;
  auto settled = settle();
  if (!settled) return std::nullopt;
  return std::move(settled.value().commands);
}

Result<KeyPressSession::Settled> KeyPressSession::settle(TestHost::Duration wait) {
  // The number rises with each call, "settled-1" then "settled-2", so a late answer to a probe
  // that timed out cannot pass for this one; it lands among the commands.
  const std::string marker = "settled-" + std::to_string(++settled_);
  Json probe =
      keyEvent("willAppear", kProbeAction, Json(marker), Json{{"settings", boost::json::object()}});
  if (!host_.sendText(boost::json::serialize(probe))) {
    return Error{"the probe could not be sent"};
  }
  Settled settled;
  while (auto frame = host_.receiveFrame(wait)) {
    auto command = parseJson(frame->payload);
    if (!command) {
      settled.commands.push_back(Json(frame->payload));
      continue;
    }
    // Both members have to match: a title set for another context is an ordinary command.
    if (textMember(*command, "event") == "setTitle" && textMember(*command, "context") == marker) {
      settled.answer = std::move(*command);
      return settled;
    }
    settled.commands.push_back(std::move(*command));
  }
  return Error{"no answer to " + marker + "; alive: " + (process().isAlive() ? "1" : "0") +
               "; standard error: " + process().standardError().substr(0, 2000)};
}
