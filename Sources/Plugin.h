#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ESDEventsProtocol.h"
#include "Platform/Json.h"
#include "Tags.h"

class ESDConnectionManager;

// The plug-in object: receives the host's events, carries out the key actions
// on Finder's selection and gives the keys their titles and images. Owns the
// connection manager (which holds it back only weakly) and its one Tagger.
class Plugin : public ESDEventsProtocol {
 public:
  Plugin();
  // Releases the connection manager, then the tag store.
  ~Plugin() override;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  virtual std::shared_ptr<ESDConnectionManager> connectionManager() const;
  virtual void setConnectionManagerProperty(std::shared_ptr<ESDConnectionManager> manager);
  void setConnectionManager(std::shared_ptr<ESDConnectionManager> manager) override;

  virtual Color color(const std::string& name) const;
  virtual std::optional<std::vector<FileURL>> getSelectedFileUrls() const;
  virtual TagList getCommonTags(const std::vector<FileURL>& files) const;
  virtual void setTags(const TagList& tags, const std::vector<FileURL>& files) const;
  virtual void refreshImage(std::string_view action, const Json& context, const Json& payload,
                            std::string_view device);
  virtual void refreshTitle(std::string_view action, const Json& context, const Json& payload,
                            std::string_view device);

  // Entries: convert the values the manager hands over, then run the handlers.
  bool implements(ESDEventOperation operation) const override;
  void keyDownForAction(const OptionalJson& action, const OptionalJson& context,
                        const OptionalJson& payload, const OptionalJson& device) override;
  void keyUpForAction(const OptionalJson& action, const OptionalJson& context,
                      const OptionalJson& payload, const OptionalJson& device) override;
  void willAppearForAction(const OptionalJson& action, const OptionalJson& context,
                           const OptionalJson& payload, const OptionalJson& device) override;
  void willDisappearForAction(const OptionalJson& action, const OptionalJson& context,
                              const OptionalJson& payload, const OptionalJson& device) override;
  void deviceDidConnect(const OptionalJson& device, const OptionalJson& deviceInfo) override;
  void deviceDidDisconnect(const OptionalJson& device) override;
  void applicationDidLaunch(const OptionalJson& applicationInfo) override;
  void applicationDidTerminate(const OptionalJson& applicationInfo) override;
  void didReceiveSettingsForAction(const OptionalJson& action, const OptionalJson& context,
                                   const OptionalJson& payload,
                                   const OptionalJson& device) override;

  const Tagger& tagger() const { return *tagger_; }

 protected:
  // With the tag store given, for tests that watch it.
  explicit Plugin(std::shared_ptr<const Tagger> tagger);

  // The key actions of a press, with converted values.
  void keyDown(std::string_view action, const Json& context, const Json& payload);
  // willAppear and didReceiveSettings: the image, then the title.
  void willAppear(std::string_view action, const Json& context, const Json& payload,
                  std::string_view device);

 private:
  void stepColorWheel(const std::vector<FileURL>& files, const Json& payload);
  void toggleCustomTag(const std::vector<FileURL>& files, const Json& context, const Json& payload);
  void toggleColorTag(const std::vector<FileURL>& files, std::string_view action);

  std::shared_ptr<ESDConnectionManager> connectionManager_;
  const std::shared_ptr<const Tagger> tagger_;
};
