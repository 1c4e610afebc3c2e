#pragma once

#include <memory>

#include "Platform/Json.h"

class ESDConnectionManager;

// The optional operations of the protocol, one per row of the dispatch table.
enum class ESDEventOperation {
  keyDown,
  keyUp,
  willAppear,
  willDisappear,
  deviceDidConnect,
  deviceDidDisconnect,
  applicationDidLaunch,
  applicationDidTerminate,
  didReceiveSettings,
};

// What the connection manager calls on its delegate for each host event. The
// values come as the event carried them: absent, or any JSON value, unchecked;
// the delegate converts them and throws when a value has the wrong type.
class ESDEventsProtocol {
 public:
  virtual ~ESDEventsProtocol() = default;

  virtual void setConnectionManager(std::shared_ptr<ESDConnectionManager> manager) = 0;

  // Whether the delegate implements an optional operation; only those are called.
  virtual bool implements(ESDEventOperation operation) const = 0;

  virtual void keyDownForAction(const OptionalJson& /*action*/, const OptionalJson& /*context*/,
                                const OptionalJson& /*payload*/, const OptionalJson& /*device*/) {}
  virtual void keyUpForAction(const OptionalJson& /*action*/, const OptionalJson& /*context*/,
                              const OptionalJson& /*payload*/, const OptionalJson& /*device*/) {}
  virtual void willAppearForAction(const OptionalJson& /*action*/, const OptionalJson& /*context*/,
                                   const OptionalJson& /*payload*/,
                                   const OptionalJson& /*device*/) {}
  virtual void willDisappearForAction(const OptionalJson& /*action*/,
                                      const OptionalJson& /*context*/,
                                      const OptionalJson& /*payload*/,
                                      const OptionalJson& /*device*/) {}
  virtual void deviceDidConnect(const OptionalJson& /*device*/,
                                const OptionalJson& /*deviceInfo*/) {}
  virtual void deviceDidDisconnect(const OptionalJson& /*device*/) {}
  virtual void applicationDidLaunch(const OptionalJson& /*applicationInfo*/) {}
  virtual void applicationDidTerminate(const OptionalJson& /*applicationInfo*/) {}
  virtual void didReceiveSettingsForAction(const OptionalJson& /*action*/,
                                           const OptionalJson& /*context*/,
                                           const OptionalJson& /*payload*/,
                                           const OptionalJson& /*device*/) {}
};
