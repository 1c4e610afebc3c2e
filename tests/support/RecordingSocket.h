#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ESDConnectionManager.h"
#include "Platform/Json.h"
#include "Platform/WebSocketClient.h"

// A WebSocket client that never connects: it keeps every message sent while
// "open", and refuses sends while closed, as the real client does.
class RecordingSocket : public WebSocketClient {
 public:
  void setDelegate(WebSocketDelegate* delegate) override { delegate_ = delegate; }
  void open() override {}
  Status send(std::string_view bytes) override;

  bool isOpen = true;
  std::vector<std::string> sent;

  // The sent messages, parsed.
  std::vector<Json> sentJson() const;

 private:
  WebSocketDelegate* delegate_ = nullptr;
};

// A manager for the delegate whose socket is a RecordingSocket; the manager's
// own client is replaced before any of its callbacks can run.
struct RecordedManager {
  std::shared_ptr<ESDConnectionManager> manager;
  RecordingSocket* socket = nullptr;
};
RecordedManager makeRecordedManager(std::weak_ptr<ESDEventsProtocol> delegate,
                                    std::optional<std::string> info = std::nullopt);
