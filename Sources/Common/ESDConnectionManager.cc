#include "Common/ESDConnectionManager.h"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "Platform/Log.h"
#include "Platform/RunLoop.h"

namespace {

// "%@" of a log text replaced by a description.
std::string format(std::string_view text, std::string_view description) {
  std::string line(text);
  // Only the first marker is replaced, and the inserted text is not searched, so a "%@" inside a
  // description stays as it is.
  auto at = line.find("%@");
  if (at != std::string::npos) line.replace(at, 2, description);
  return line;
}

// Longer messages are shown in the guard's line by their beginning and their
// length, so that the line stays short whatever the host sends.
constexpr std::size_t kShownTextBytes = 2048;
constexpr std::size_t kShownBinaryBytes = 1024;

// Bytes in hex, in groups of 4 bytes.
void appendHex(std::string& out, std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    auto byte = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
}

// How the guard's line shows a message: a text as it is, the bytes of a binary
// message in hex in angle brackets; a long one by its beginning (cut at a
// character) and its length. Its size never depends on the message's.
std::string describeMessage(const WebSocketMessage& message) {
  std::string_view data = message.data;
  std::string out;
  out.reserve(3 * kShownTextBytes / 2);
  if (!message.binary) {
    if (data.size() <= kShownTextBytes) return out.assign(data);
    std::size_t cut = kShownTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(data[cut]) & 0xC0) == 0x80) --cut;
    out.assign(data.substr(0, cut));
    out += "... (length = " + std::to_string(data.size()) + ")";
    return out;
  }
  if (data.size() <= kShownBinaryBytes) {
    out.push_back('<');
    appendHex(out, data);
    out.push_back('>');
    return out;
  }
  out += "{length = " + std::to_string(data.size()) + ", bytes = 0x";
  appendHex(out, data.substr(0, kShownBinaryBytes));
  out += " ... }";
  return out;
}

// A member of the message, absent when missing; a top level that is not an
// object has no members to read and fails. Moved out: each is read once.
OptionalJson member(Json& message, const char* key) {
  auto* object = message.if_object();
  if (!object) throw std::invalid_argument("the message is not a JSON object");
  Json* found = object->if_contains(key);
  if (!found) return std::nullopt;
  return std::move(*found);
}

// {"event", "context", "payload": {"target", and key when there is a value}},
// built in place: braced lists copy each value twice, and titles are sent for
// every key that appears.
Json targetCommand(const char* event, const Json& context, int32_t target, const char* key,
                   const std::optional<std::string>& value) {
  boost::json::object payload;
  payload["target"] = target;
  if (value) payload[key] = *value;
  boost::json::object command;
  command["event"] = event;
  command["context"] = context;
  command["payload"] = std::move(payload);
  return command;
}

struct DispatchRow {
  const char* event;
  ESDEventOperation operation;
};

// In comparison order; the first that equals the event name is taken.
const DispatchRow kDispatchTable[] = {
    {"keyDown", ESDEventOperation::keyDown},
    {"keyUp", ESDEventOperation::keyUp},
    {"willAppear", ESDEventOperation::willAppear},
    {"willDisappear", ESDEventOperation::willDisappear},
    {"deviceDidConnect", ESDEventOperation::deviceDidConnect},
    {"deviceDidDisconnect", ESDEventOperation::deviceDidDisconnect},
    {"applicationDidLaunch", ESDEventOperation::applicationDidLaunch},
    {"applicationDidTerminate", ESDEventOperation::applicationDidTerminate},
    {"didReceiveSettings", ESDEventOperation::didReceiveSettings},
};

}  // namespace

std::shared_ptr<ESDConnectionManager> ESDConnectionManager::initWithPort(
    int32_t port, std::string pluginUUID, std::string registerEvent,
    std::optional<std::string> info, std::weak_ptr<ESDEventsProtocol> delegate) {
  std::shared_ptr<ESDConnectionManager> self(new ESDConnectionManager());
  self->port_ = port;
  self->pluginUUID_ = std::move(pluginUUID);
  self->registerEvent_ = std::move(registerEvent);
  self->delegate_ = std::move(delegate);

  if (auto strongDelegate = self->delegate_.lock()) strongDelegate->setConnectionManager(self);

  self->readHostDescription(info);

  std::string url = "ws://127.0.0.1:" + std::to_string(port);
  self->setSocket(makeWebSocketClient(mainRunLoop(), url));
  self->socket_->setDelegate(self.get());
  self->socket_->open();
  return self;
}

ESDConnectionManager::~ESDConnectionManager() {
  // Cleared while the manager is still whole, so that the client can't call back into it while its
  // members are destroyed.
  if (socket_) socket_->setDelegate(nullptr);
}

void ESDConnectionManager::readHostDescription(const std::optional<std::string>& info) {
  if (!info) return;
  auto description = parseJson(*info);
  const auto* top = description ? description->if_object() : nullptr;
  if (!top) return;
  const Json* application = top->if_contains("application");
  if (const auto* fields = application ? application->if_object() : nullptr) {
    auto take = [&](const char* key, OptionalJson& field) {
      if (const Json* value = fields->if_contains(key)) field = *value;
    };
    take("version", applicationVersion_);
    take("platform", applicationPlatform_);
    take("language", applicationLanguage_);
  }
  if (const Json* devices = top->if_contains("devices")) devicesInfo_ = *devices;
}

void ESDConnectionManager::socketOpened() {
  Json registration = {{"event", registerEvent_}, {"uuid", pluginUUID_}};
  auto text = writeJson(registration, JsonForm::Pretty, kMaxCommandSize);
  if (!text || !socket_) return;
  if (Status sent = socket_->send(*text); !sent) {
    systemLog(format("Failed to register the plugin due to error %@", sent.error().description));
  }
}

void ESDConnectionManager::socketReceivedMessage(const WebSocketMessage& message) {
  try {
    auto parsed = parseJson(message.data);
    if (!parsed) return;
    dispatch(*parsed);
  } catch (...) {
    // Also when memory ran out: the message is dropped and the process goes on.
    // The line is short, but even it may find no memory; then it is dropped too.
    try {
      systemLog(format("Failed to parse the JSON data: %@", describeMessage(message)));
    } catch (...) {
    }
  }
}

void ESDConnectionManager::dispatch(Json& message) {
  OptionalJson event = member(message, "event");
  OptionalJson context = member(message, "context");
  OptionalJson action = member(message, "action");
  OptionalJson payload = member(message, "payload");
  OptionalJson device = member(message, "device");
  if (!event) return;
  if (!event->is_string()) throw std::invalid_argument("the event name is not text");
  std::string_view name = event->get_string();

  const DispatchRow* row = nullptr;
  for (const auto& candidate : kDispatchTable) {
    if (name == candidate.event) {
      row = &candidate;
      break;
    }
  }
  if (!row) return;

  auto target = delegate_.lock();
  if (!target || !target->implements(row->operation)) return;
  switch (row->operation) {
    case ESDEventOperation::keyDown:
      target->keyDownForAction(action, context, payload, device);
      break;
    case ESDEventOperation::keyUp:
      target->keyUpForAction(action, context, payload, device);
      break;
    case ESDEventOperation::willAppear:
      target->willAppearForAction(action, context, payload, device);
      break;
    case ESDEventOperation::willDisappear:
      target->willDisappearForAction(action, context, payload, device);
      break;
    case ESDEventOperation::deviceDidConnect:
      if (device) target->deviceDidConnect(device, member(message, "deviceInfo"));
      break;
    case ESDEventOperation::deviceDidDisconnect:
      target->deviceDidDisconnect(device);
      break;
    case ESDEventOperation::applicationDidLaunch:
      target->applicationDidLaunch(payload);
      break;
    case ESDEventOperation::applicationDidTerminate:
      target->applicationDidTerminate(payload);
      break;
    case ESDEventOperation::didReceiveSettings:
      target->didReceiveSettingsForAction(action, context, payload, device);
      break;
  }
}

// Only logs, and the work guard keeps the process running; a close, in contrast, ends it.
void ESDConnectionManager::socketFailedWithError(const Error& error) {
  systemLog(format("The socket could not be opened due to the error %@", error.description));
}

void ESDConnectionManager::socketClosedWithCode(int /*code*/,
                                                const std::optional<std::string>& reason,
                                                bool /*clean*/) {
  systemLog(format("Websocket closed with reason: %@", reason ? *reason : "(null)"));
  // _Exit need not flush stdio buffers, so this is done by hand. It also runs no destructors, and
  // main never gets to the code after its loop.
  std::fflush(nullptr);
  // At once: callbacks still queued must not run.
  std::_Exit(0);
}

void ESDConnectionManager::sendCommand(const Json& command, JsonForm form,
                                       const char* failureText) {
  // A command longer than a message may be is not written: the host could
  // not take it, and a context can be made to grow it past any bound.
  auto text = writeJson(command, form, kMaxCommandSize);
  if (!text) return;
  WebSocketClient* client = socket_.get();
  if (!client) return;
  if (Status sent = client->send(*text); !sent) {
    systemLog(format(failureText, sent.error().description));
  }
}

void ESDConnectionManager::setTitle(const std::optional<std::string>& title,
                                    const OptionalJson& context, int32_t target) {
  if (!context) return;
  // Title "Red" with target 0 gives the payload {"target": 0, "title": "Red"}; without a title the
  // payload holds the target alone.
  sendCommand(targetCommand("setTitle", *context, target, "title", title), JsonForm::Pretty,
              "Failed to change the title due to error %@");
}

void ESDConnectionManager::setImage(const std::optional<std::string>& image,
                                    const OptionalJson& context, int32_t target) {
  if (!context) return;
  sendCommand(targetCommand("setImage", *context, target, "image", image), JsonForm::Pretty,
              "Failed to change the image due to error %@");
}

void ESDConnectionManager::showAlertForContext(const OptionalJson& context) {
  if (!context) return;
  sendCommand({{"event", "showAlert"}, {"context", *context}}, JsonForm::Pretty,
              "Failed to show the alert due to error %@");
}

void ESDConnectionManager::showOKForContext(const OptionalJson& context) {
  if (!context) return;
  sendCommand({{"event", "showOk"}, {"context", *context}}, JsonForm::Pretty,
              "Failed to show OK due to error %@");
}

void ESDConnectionManager::setSettings(const OptionalJson& settings, const OptionalJson& context) {
  if (!settings || !context) return;
  sendCommand({{"event", "setSettings"}, {"context", *context}, {"payload", *settings}},
              JsonForm::Compact, "Failed to change the settings due to error %@");
}

void ESDConnectionManager::setState(const OptionalJson& state, const OptionalJson& context) {
  if (!state || !context) return;
  // The doubled braces make the payload an object: state 1 gives {"state": 1}. Single braces would
  // give the array ["state", 1].
  sendCommand({{"event", "setState"}, {"context", *context}, {"payload", {{"state", *state}}}},
              JsonForm::Pretty, "Failed to change the state due to error %@");
}

void ESDConnectionManager::logMessage(const std::optional<std::string>& message) {
  if (!message || message->empty()) return;
  sendCommand({{"event", "logMessage"}, {"payload", {{"message", *message}}}}, JsonForm::Pretty,
              "Failed to send the log message due to error %@");
}
