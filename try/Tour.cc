// A short scripted tour: plays the host for the bundled plug-in in a temp
// folder, shows every kind of key as it appears, presses keys and prints each
// sample file's tags after every press, then closes the connection.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Base64.h"
#include "Platform/Json.h"
#include "Tags.h"
#include "support/PluginSession.h"
#include "support/Selection.h"
#include "support/TempFolder.h"
#include "support/TestHost.h"

namespace {

// The text under key in a command object, or fallback.
std::string textMember(const Json& object, const char* key, const char* fallback) {
  const auto* members = object.if_object();
  const Json* found = members ? members->if_contains(key) : nullptr;
  return found && found->is_string() ? std::string(found->get_string()) : fallback;
}

constexpr const char* kColorKey = "vornwick.corlavaine.tag-red";
constexpr const char* kCustomKey = "vornwick.corlavaine.custom-tag";
constexpr const char* kWheelKey = "vornwick.corlavaine.color-wheel";
constexpr const char* kClearKey = "vornwick.corlavaine.clear-tags";

// Where the tour's plug-in keeps what it needs; the colour key's title closes
// each step, since events are handled in order.
struct Tour {
  TempFolder folder;
  TestHost host;
  std::optional<PluginSession> session;
  std::vector<std::string> files;
  Json customSettings = {{"tag", "Project"}, {"color", "Blue"}};
  Json wheelSettings;
  int savedImages = 0;
};

// The colour's English name in lower case, as Finder lists it; none for Custom.
std::string colorName(Color color) {
  for (const Tag& tag : colorTags()) {
    if (tag.color != color) continue;
    std::string name = tag.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  return "";
}

std::string base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0;
  unsigned buffer = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;  // line breaks and padding
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

bool send(Tour& tour, const std::string& event, const std::string& action,
          const std::string& context, const Json& settings = boost::json::object()) {
  Json message = {{"event", event},
                  {"action", action},
                  {"context", context},
                  {"device", "TOUR-DEVICE"},
                  {"payload", {{"settings", settings}}}};
  return tour.host.sendText(boost::json::serialize(message));
}

// Commands until the title of the colour key that closes the step.
std::vector<Json> commandsUntilMarker(Tour& tour) {
  send(tour, "willAppear", kColorKey, "marker");
  std::vector<Json> commands;
  while (auto frame = tour.host.receiveFrame()) {
    auto json = parseJson(frame->payload);
    if (!json) continue;
    if ((*json).at("context") == "marker") break;
    commands.push_back(*json);
  }
  return commands;
}

void showAppearance(Tour& tour, const std::string& label, const std::string& action,
                    const Json& settings) {
  send(tour, "willAppear", action, label, settings);
  auto commands = commandsUntilMarker(tour);
  std::cout << "  " << label << ":";
  if (commands.empty()) std::cout << " nothing (the host's own title and image)";
  for (const Json& command : commands) {
    const Json& payload = command.at("payload");
    if (command.at("event") == "setTitle") {
      std::cout << " title \"" << textMember(payload, "title", "") << "\"";
    } else if (command.at("event") == "setImage") {
      std::string image = textMember(payload, "image", "");
      auto comma = image.find(',');
      std::string path = tour.folder.file(label + ".png");
      std::ofstream(path, std::ios::binary)
          << base64Decode(comma == std::string::npos ? "" : image.substr(comma + 1));
      std::cout << " image " << std::filesystem::path(path).filename().string();
      ++tour.savedImages;
    }
  }
  std::cout << "\n";
}

// Each file's tags as Finder lists them: names, with their colours.
void showTags(Tour& tour) {
  Tagger reader(TagList{});
  const char* separator = "      ";
  for (const auto& file : tour.files) {
    std::cout << separator << std::filesystem::path(file).filename().string() << " [";
    TagList tags = reader.getTags(file, false);
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i) std::cout << ", ";
      std::cout << tags[i].name;
      if (auto name = colorName(tags[i].color); !name.empty()) std::cout << " (" << name << ")";
    }
    std::cout << "]";
    separator = "  ";
  }
  std::cout << "\n";
}

void press(Tour& tour, const std::string& label, const std::string& action,
           const Json& settings = boost::json::object()) {
  send(tour, "keyDown", action, label, settings);
  auto commands = commandsUntilMarker(tour);
  std::cout << "  " << label << "\n";
  for (const Json& command : commands) {
    std::cout << "      host got " << textMember(command, "event", "?") << "\n";
  }
  showTags(tour);
}

}  // namespace

int main(int argc, char** argv) {
  bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
  Tour tour;
  Tagger writer(TagList{});
  for (const char* name : {"Invoice.pdf", "Holiday.jpg", "Notes.txt"}) {
    tour.files.push_back(tour.folder.write(std::string("files/") + name, "sample\n"));
    // Each starts with the same tag without colour, so presses add after it.
    (void)writer.set({{Color::Custom, "Work"}}, tour.files.back(), false);
  }
  StandInOsascript osascript;
  selectFiles(osascript, tour.files);
  // The wheel steps through three colours; its image is the bundle's green tag.
  tour.wheelSettings = {{"tags",
                         {{{"color", "Red"}, {"enabled", true}},
                          {{"color", "Orange"}, {"enabled", false}},
                          {{"color", "Green"}, {"enabled", true}},
                          {{"color", "blue"}, {"enabled", true}}}}};
  {
    std::ifstream png(CORLAVAINE_BUNDLE_DIR "/images/GreenTagKey@2x.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(png)), {});
    tour.wheelSettings.as_object()["image"] =
        Json("data:image/png;base64," + base64EncodedString(bytes, 64));
  }

  std::cout << "tour folder: " << tour.folder.path() << "\n";
  std::cout << "selected files, with their tags:\n";
  showTags(tour);

  PluginProcess::Options options;
  options.pathPrefix = osascript.folder().path();
  auto started = startRegisteredPlugin(tour.host, options);
  if (!started) {
    std::cerr << "the plug-in did not register: " << started.error().description << "\n";
    return 1;
  }
  tour.session = std::move(started.value());
  auto registration = parseJson(tour.session->registration->payload).value_or(Json());
  std::cout << "plug-in started with -port " << tour.host.port()
            << " and registered: " << boost::json::serialize(registration) << "\n\n";

  std::cout << "keys appear (images saved in the tour folder):\n";
  showAppearance(tour, "red-key", kColorKey, boost::json::object());
  showAppearance(tour, "custom-tag-key", kCustomKey, tour.customSettings);
  showAppearance(tour, "color-wheel-key", kWheelKey, tour.wheelSettings);
  showAppearance(tour, "clear-tags-key", kClearKey, boost::json::object());

  std::cout << "\nkey presses, and each file's tags afterwards:\n";
  press(tour, "red-key", kColorKey);
  press(tour, "red-key again", kColorKey);
  press(tour, "custom-tag-key (Project, Blue)", kCustomKey, tour.customSettings);
  for (int i = 1; i <= 3; ++i) {
    press(tour, "color-wheel-key #" + std::to_string(i) + " (Red, Green, blue)", kWheelKey,
          tour.wheelSettings);
  }
  press(tour, "clear-tags-key", kClearKey);

  tour.host.sendClose(1000, "tour finished");
  auto status = tour.session->process->waitForExit();
  std::cout << "\nhost closed the connection; plug-in exited with status "
            << (status ? std::to_string(*status) : "(still running)") << "\n";
  std::cout << "plug-in log:\n" << tour.session->process->standardError();

  if (!keep) std::cout << "tour folder removed (--keep keeps it)\n";
  if (keep) {
    std::string kept = tour.folder.path() + "-kept";
    std::filesystem::rename(tour.folder.path(), kept);
    std::filesystem::create_directory(tour.folder.path());
    std::cout << "kept: " << kept << "\n";
  }
  return status == 0 ? 0 : 1;
}
