#include "Common/ESDConnectionManager.h"
#include "Common/utils.h"
#include "Platform/Base64.h"
#include "Platform/Bundle.h"
#include "Plugin.h"

namespace {

constexpr char kCustomTagAction[] = "vornwick.corlavaine.custom-tag";
constexpr char kColorWheelAction[] = "vornwick.corlavaine.color-wheel";
constexpr size_t kBase64LineLength = 64;

// The string under key in the payload's settings; none when either is missing
// or of another type.
std::optional<std::string> settingsText(const Json& payload, const char* key) {
  auto settings = payload.find("settings");
  if (settings == payload.end() || !settings->is_object()) return std::nullopt;
  auto value = settings->find(key);
  if (value == settings->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The custom tag's image file as a data URL. The colour comes from the key's
// settings, so it may only name a file in images/, never a path.
std::optional<std::string> customTagImage(const std::string& color) {
  if (color.find('/') != std::string::npos) return std::nullopt;
  auto path = pathForResource("images/" + color + "TagKey@2x", "png");
  if (!path) return std::nullopt;
  auto bytes = readWholeFile(*path);
  if (!bytes) return std::nullopt;
  return "data:image/png;base64," + base64EncodedString(bytes.value(), kBase64LineLength);
}

void sendImage(const Plugin& plugin, const std::string& image, const Json& context) {
  if (auto manager = plugin.connectionManager()) {
    manager->setImage(image, context, rawValue(ESDSDKTarget::HardwareAndSoftware));
  }
}

}  // namespace

void Plugin::refreshImage(const std::string& action, const Json& context, const Json& payload,
                          const std::string&) {
  if (action.starts_with(kCustomTagAction)) {
    auto color = settingsText(payload, "color");
    if (auto image = color ? customTagImage(*color) : std::nullopt) {
      sendImage(*this, *image, context);
    }
  }
  if (action.starts_with(kColorWheelAction)) {
    if (auto image = settingsText(payload, "image")) sendImage(*this, *image, context);
  }
}
