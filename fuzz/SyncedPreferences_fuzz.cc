// Finder's synced preferences file through the loading of the localized
// colour names. Whatever the file holds, the names that come out carry a
// colour from Gray to Orange and are sorted by colour number, and the read
// builds no more than the limits allow.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Platform/PropertyList.h"
#include "Tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string* path = new std::string(makeFuzzFolder() + "/com.apple.finder.plist");
  writeFile(*path, std::string_view(reinterpret_cast<const char*>(data), size));
  TagList tags = Tagger::loadLocalizedColorTags(*path);
  PropertyListCost cost;
  const PropertyListLimits& limits = kSyncedPreferencesLimits;
  (void)readPropertyList(std::string_view(reinterpret_cast<const char*>(data), size), limits,
                         &cost);
  if (cost.objects > limits.objects + 1 || cost.bytes > limits.bytes + size) {
    invariantBroken("a read built more than the limits allow");
  }
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].color == Color::Custom) invariantBroken("a localized name without colour");
    if (i > 0 && Tagger::byColorNumber(tags[i], tags[i - 1])) {
      invariantBroken("localized names out of colour order");
    }
  }
  return 0;
}
