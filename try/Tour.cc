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
#include "support/KeyPressSession.h"
#include "support/Selection.h"
#include "support/TempFolder.h"
#include "support/WebSocketKey.h"

namespace {

// The text under key in a command object, or fallback.
std::string textMember(const Json& object, const char* key, const char* fallback) {
  const auto* members = object.if_object();
  const Json* found = members ? members->if_contains(key) : nullptr;
  return found && found->is_string() ? std::string(found->get_string()) : fallback;
}

// These identifiers go into the action member of the events sent; kColorKey also serves the marker
// that closes each step.
constexpr const char* kColorKey = "vornwick.corlavaine.tag-red";
constexpr const char* kCustomKey = "vornwick.corlavaine.custom-tag";
constexpr const char* kWheelKey = "vornwick.corlavaine.color-wheel";
constexpr const char* kClearKey = "vornwick.corlavaine.clear-tags";

// Where the tour's plug-in keeps what it needs; the colour key's title closes
// each step, since events are handled in order.
struct Tour {
  TempFolder folder;
  KeyPressSession plugin;
  std::vector<std::string> files;
  Json customSettings = {{"tag", "Project"}, {"color", "Blue"}};
  // Filled in by main, as its image is read from the bundle.
  Json wheelSettings;
  int savedImages = 0;
};

// The colour's English name in lower case, as Finder lists it; none for Custom.
std::string colorName(Color color) {
  for (const Tag& tag : colorTags()) {
    if (tag.color != color) continue;
    std::string name = tag.name;
    // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
    // char first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
  return "";
}

// The bytes of a data URL's Base64, which comes in lines; empty when it is not Base64.
std::string dataUrlBytes(const std::string& url) {
  auto comma = url.find(',');
  std::string text;
  if (comma != std::string::npos) {
    for (char c : url.substr(comma + 1)) {
      if (c != '\r' && c != '\n') text.push_back(c);
    }
  }
  return base64Decode(text).value_or("");
}

// Sends a key event, then the colour key that closes the step; the commands
// that came before its title.
std::vector<Json> sendStep(Tour& tour, const std::string& event, const std::string& action,
                           const std::string& context, const Json& settings) {
  Json message =
      keyEvent(event, action, Json(context), Json{{"settings", settings}}, "TOUR-DEVICE");
  auto commands = tour.plugin.sendAndSettle(boost::json::serialize(message));
  return commands.value_or(std::vector<Json>{});
}

void showAppearance(Tour& tour, const std::string& label, const std::string& action,
                    const Json& settings) {
  auto commands = sendStep(tour, "willAppear", action, label, settings);
  std::cout << "  " << label << ":";
  if (commands.empty()) std::cout << " nothing (the host's own title and image)";
  for (const Json& command : commands) {
    const Json& payload = command.at("payload");
    if (command.at("event") == "setTitle") {
      std::cout << " title \"" << textMember(payload, "title", "") << "\"";
    } else if (command.at("event") == "setImage") {
      std::string path = tour.folder.file(label + ".png");
      std::ofstream(path, std::ios::binary) << dataUrlBytes(textMember(payload, "image", ""));
      std::cout << " image " << std::filesystem::path(path).filename().string();
      ++tour.savedImages;
    }
  }
  std::cout << "\n";
}

// Each file's tags as Finder lists them: names, with their colours.
void showTags(Tour& tour) {
  Tagger reader(TagList{});
  // Indents the first file by six spaces and sets the later ones apart by two, keeping all files
  // on one line.
  const char* separator = "      ";
  for (const auto& file : tour.files) {
    std::cout << separator << std::filesystem::path(file).filename().string() << " [";
    TagList tags = reader.getTags(file, false);
    for (size_t i = 0; i < tags.size(); ++i) {
      if (i) std::cout << ", ";
      std::cout << tags[i].name;
      // A tag whose colour has no name prints bare, as "Work" does; a blue one prints as "Project
      // (blue)".
      if (auto name = colorName(tags[i].color); !name.empty()) std::cout << " (" << name << ")";
    }
    std::cout << "]";
    separator = "  ";
  }
  std::cout << "\n";
}

void press(Tour& tour, const std::string& label, const std::string& action,
           const Json& settings = boost::json::object()) {
  auto commands = sendStep(tour, "keyDown", action, label, settings);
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
  auto started = tour.plugin.start(options);
  if (!started) {
    std::cerr << "the plug-in did not register: " << started.error().description << "\n";
    return 1;
  }
  auto registration = parseJson(tour.plugin.session().registration->payload).value_or(Json());
  std::cout << "plug-in started with -port " << tour.plugin.host().port()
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

  tour.plugin.host().sendClose(1000, "tour finished");
  auto status = tour.plugin.process().waitForExit();
  std::cout << "\nhost closed the connection; plug-in exited with status "
            << (status ? std::to_string(*status) : "(still running)") << "\n";
  std::cout << "plug-in log:\n" << tour.plugin.process().standardError();

  if (!keep) std::cout << "tour folder removed (--keep keeps it)\n";
  if (keep) {
    std::string kept = tour.folder.path() + "-kept";
    std::filesystem::rename(tour.folder.path(), kept);
    std::filesystem::create_directory(tour.folder.path());
    std::cout << "kept: " << kept << "\n";
  }
  return status == 0 ? 0 : 1;
}
