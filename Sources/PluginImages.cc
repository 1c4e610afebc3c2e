#include "Actions.h"
#include "Common/ESDConnectionManager.h"
#include "Common/utils.h"
#include "Platform/Base64.h"
#include "Platform/Bundle.h"
#include "Platform/FileRead.h"
#include "Plugin.h"

namespace {

constexpr size_t kBase64LineLength = 64;

// The custom tag's image file as a data URL. The colour comes from the key's
// settings, so it may only name a file in images/, never a path.
std::optional<std::string> customTagImage(std::string_view color) {
  if (color.find('/') != std::string_view::npos) return std::nullopt;
  auto path = pathForResource("images/" + std::string(color) + "TagKey@2x", "png");
  if (!path) return std::nullopt;
  auto bytes = readWholeFile(*path);
  if (!bytes) return std::nullopt;
  return "data:image/png;base64," + base64EncodedString(bytes.value(), kBase64LineLength);
}

void sendImage(const Plugin& plugin, std::string_view image, const Json& context) {
  if (auto manager = plugin.connectionManager()) {
    manager->setImage(std::string(image), context, rawValue(ESDSDKTarget::HardwareAndSoftware));
  }
}

}  // namespace

void Plugin::refreshImage(std::string_view action, const Json& context, const Json& payload,
                          std::string_view) {
  if (action.starts_with(kCustomTagAction)) {
    auto color = settingString(keySettings(payload), "color");
    if (auto image = color ? customTagImage(*color) : std::nullopt) {
      sendImage(*this, *image, context);
    }
  }
  if (action.starts_with(kColorWheelAction)) {
    if (auto image = settingString(keySettings(payload), "image")) {
      sendImage(*this, *image, context);
    }
  }
}
