/*
 * Stands in for the network below an ESDConnectionManager: send keeps each accepted message in
 * order, and sentJson parses them on request.
 */
#include "support/RecordingSocket.h"

Status RecordingSocket::send(std::string_view bytes) {
  if (!isOpen) return Error{"The connection is not open", 0};
  sent.emplace_back(bytes);
  return {};
}

std::vector<Json> RecordingSocket::sentJson() const {
  std::vector<Json> out;
  // Text that doesn't parse becomes a placeholder string, so indexes still match those in sent.
  for (const auto& text : sent) out.push_back(parseJson(text).value_or(Json("<not JSON>")));
  return out;
}

RecordedManager makeRecordedManager(std::weak_ptr<ESDEventsProtocol> delegate,
                                    std::optional<std::string> info) {
  RecordedManager recorded;
  recorded.manager =
      ESDConnectionManager::initWithPort(1, "uuid", "registerPlugin", std::move(info), delegate);
  auto socket = std::make_unique<RecordingSocket>();
  // Taken before ownership moves on, so it is valid only while the manager keeps this socket.
  recorded.socket = socket.get();
  socket->setDelegate(recorded.manager.get());
  recorded.manager->setSocket(std::move(socket));
  return recorded;
}
