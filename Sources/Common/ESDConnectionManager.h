#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Common/ESDEventsProtocol.h"
#include "Platform/Json.h"
#include "Platform/WebSocketClient.h"

// The longest command text sent: the bound the host's messages have too.
inline constexpr std::size_t kMaxCommandSize = 16 * 1024 * 1024;

// The one connection to the host: opens the WebSocket, registers, hands every
// host event to its delegate and sends the host commands. Owns its WebSocket
// client; holds the delegate weakly. Made only through initWithPort.
class ESDConnectionManager : public WebSocketDelegate,
                             public std::enable_shared_from_this<ESDConnectionManager> {
 public:
  // Stores the values, hands itself to the delegate, reads the host description
  // from info and starts connecting to ws://127.0.0.1:port; returns at once.
  static std::shared_ptr<ESDConnectionManager> initWithPort(
      int32_t port, std::string pluginUUID, std::string registerEvent,
      std::optional<std::string> info, std::weak_ptr<ESDEventsProtocol> delegate);

  ~ESDConnectionManager() override;
  ESDConnectionManager(const ESDConnectionManager&) = delete;
  ESDConnectionManager& operator=(const ESDConnectionManager&) = delete;

  // Host commands; each sends one JSON object, or nothing when its values are absent.
  void setTitle(const std::optional<std::string>& title, const OptionalJson& context,
                int32_t target);
  void setImage(const std::optional<std::string>& image, const OptionalJson& context,
                int32_t target);
  void showAlertForContext(const OptionalJson& context);
  void showOKForContext(const OptionalJson& context);
  void setSettings(const OptionalJson& settings, const OptionalJson& context);
  void setState(const OptionalJson& state, const OptionalJson& context);
  void logMessage(const std::optional<std::string>& message);

  // WebSocketDelegate.
  void socketOpened() override;
  void socketReceivedMessage(const WebSocketMessage& message) override;
  void socketFailedWithError(const Error& error) override;
  void socketClosedWithCode(int code, const std::optional<std::string>& reason,
                            bool clean) override;

  WebSocketClient* socket() const { return socket_.get(); }
  void setSocket(std::unique_ptr<WebSocketClient> socket) { socket_ = std::move(socket); }
  int32_t port() const { return port_; }
  const std::string& pluginUUID() const { return pluginUUID_; }
  const std::string& registerEvent() const { return registerEvent_; }
  const OptionalJson& applicationVersion() const { return applicationVersion_; }
  const OptionalJson& applicationPlatform() const { return applicationPlatform_; }
  const OptionalJson& applicationLanguage() const { return applicationLanguage_; }
  const OptionalJson& devicesInfo() const { return devicesInfo_; }
  std::shared_ptr<ESDEventsProtocol> delegate() const { return delegate_.lock(); }

 private:
  ESDConnectionManager() = default;

  void readHostDescription(const std::optional<std::string>& info);
  void dispatch(Json& message);
  // Writes and sends one command; logs failureText with the client's error.
  void sendCommand(const Json& command, JsonForm form, const char* failureText);

  std::unique_ptr<WebSocketClient> socket_;
  int32_t port_ = 0;
  std::string pluginUUID_;
  std::string registerEvent_;
  // Stored as read, whatever their JSON type; nothing reads them.
  OptionalJson applicationVersion_;
  OptionalJson applicationPlatform_;
  OptionalJson applicationLanguage_;
  OptionalJson devicesInfo_;
  std::weak_ptr<ESDEventsProtocol> delegate_;
};
