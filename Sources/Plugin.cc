#include "Plugin.h"

#include <stdexcept>

#include "Common/ESDConnectionManager.h"

namespace {

// A value of a type the protocol does not declare for it; the manager's guard
// catches it and drops the event.
struct ConversionError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The values that stand for absent ones; never changed.
const Json& emptyMap() {
  static const Json value = boost::json::object();
  return value;
}

const Json& nullValue() {
  static const Json value(nullptr);
  return value;
}

// Values are handed on in place, not copied.
std::string_view toText(const OptionalJson& value, const char* what) {
  if (!value) return {};
  if (!value->is_string()) throw ConversionError(std::string(what) + " is not text");
  return value->get_string();
}

const Json& toMap(const OptionalJson& value, const char* what) {
  if (!value) return emptyMap();
  if (!value->is_object()) throw ConversionError(std::string(what) + " is not an object");
  return *value;
}

const Json& toContext(const OptionalJson& value) { return value ? *value : nullValue(); }

// The four values of a key event as the handlers take them; they refer to the
// values the manager handed over, which outlive the handlers.
struct KeyEvent {
  std::string_view action;
  const Json& context;
  const Json& payload;
  std::string_view device;
};

KeyEvent toKeyEvent(const OptionalJson& action, const OptionalJson& context,
                    const OptionalJson& payload, const OptionalJson& device) {
  // A braced list runs in order, so the first value of a wrong type is the one reported.
  return KeyEvent{toText(action, "action"), toContext(context), toMap(payload, "payload"),
                  toText(device, "device")};
}

}  // namespace

Plugin::Plugin() : Plugin(std::make_shared<Tagger>()) {}

Plugin::Plugin(std::shared_ptr<const Tagger> tagger)
    : connectionManager_(nullptr), tagger_(std::move(tagger)) {}

// Members go in the reverse of their order, which would release the tag store
// first.
Plugin::~Plugin() { connectionManager_.reset(); }

std::shared_ptr<ESDConnectionManager> Plugin::connectionManager() const {
  return connectionManager_;
}

void Plugin::setConnectionManagerProperty(std::shared_ptr<ESDConnectionManager> manager) {
  connectionManager_ = std::move(manager);
}

void Plugin::setConnectionManager(std::shared_ptr<ESDConnectionManager> manager) {
  setConnectionManagerProperty(std::move(manager));
}

bool Plugin::implements(ESDEventOperation) const { return true; }

void Plugin::keyDownForAction(const OptionalJson& action, const OptionalJson& context,
                              const OptionalJson& payload, const OptionalJson& device) {
  auto event = toKeyEvent(action, context, payload, device);
  keyDown(event.action, event.context, event.payload);
}

void Plugin::keyUpForAction(const OptionalJson& action, const OptionalJson& context,
                            const OptionalJson& payload, const OptionalJson& device) {
  toKeyEvent(action, context, payload, device);
}

void Plugin::willAppearForAction(const OptionalJson& action, const OptionalJson& context,
                                 const OptionalJson& payload, const OptionalJson& device) {
  auto event = toKeyEvent(action, context, payload, device);
  willAppear(event.action, event.context, event.payload, event.device);
}

void Plugin::willDisappearForAction(const OptionalJson& action, const OptionalJson& context,
                                    const OptionalJson& payload, const OptionalJson& device) {
  toKeyEvent(action, context, payload, device);
}

void Plugin::deviceDidConnect(const OptionalJson& device, const OptionalJson& deviceInfo) {
  toText(device, "device");
  toMap(deviceInfo, "device info");
}

void Plugin::deviceDidDisconnect(const OptionalJson& device) { toText(device, "device"); }

void Plugin::applicationDidLaunch(const OptionalJson& applicationInfo) {
  toMap(applicationInfo, "payload");
}

void Plugin::applicationDidTerminate(const OptionalJson& applicationInfo) {
  toMap(applicationInfo, "payload");
}

void Plugin::didReceiveSettingsForAction(const OptionalJson& action, const OptionalJson& context,
                                         const OptionalJson& payload, const OptionalJson& device) {
  auto event = toKeyEvent(action, context, payload, device);
  willAppear(event.action, event.context, event.payload, event.device);
}

void Plugin::willAppear(std::string_view action, const Json& context, const Json& payload,
                        std::string_view device) {
  refreshImage(action, context, payload, device);
  refreshTitle(action, context, payload, device);
}
