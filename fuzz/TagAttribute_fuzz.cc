// A file's tags attribute: the bytes decoded as they are, and written to a
// file's attribute and read back through getTags. Whatever decodes must come
// back the same from the attribute, and from being encoded and decoded again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Platform/ExtendedAttributes.h"
#include "Platform/PropertyList.h"
#include "Tags.h"

namespace {

constexpr std::string_view kTagsAttribute = "com.apple.metadata:_kMDItemUserTags";

struct Harness {
  Harness() : folder(makeFuzzFolder()), file(folder + "/tagged"), written(folder + "/written") {
    writeFile(file, "");
    writeFile(written, "");
  }
  std::string folder;
  std::string file;
  std::string written;
  Tagger tagger{germanColorTags()};
};

// Every name read is carried whole: U+0000, lone surrogates and all.
void checkRoundTrip(const Tagger& tagger, const TagList& tags) {
  auto encoded = tagger.propertyListData(tags);
  if (!encoded) invariantBroken("a decoded tag list could not be encoded");
  auto again = tagger.propertyList(encoded.value());
  if (!again) invariantBroken("an encoded tag list could not be decoded");
  if (again.value() != tags) invariantBroken("a tag list changed on its way through encoding");
}

void checkAttribute(const Harness& h, std::string_view bytes, const TagList& tags) {
  // A value the file system refuses leaves nothing to read back.
  if (!writeExtendedAttribute(h.file, kTagsAttribute, bytes)) return;
  if (h.tagger.getTags(h.file, false) != tags) {
    invariantBroken("getTags differs from the decoded attribute");
  }
  TagList delocalized;
  for (const Tag& tag : tags) delocalized.push_back(h.tagger.delocalize(tag));
  if (h.tagger.getTags(h.file) != delocalized) {
    invariantBroken("getTags differs from the delocalized attribute");
  }
}

}  // namespace

// Whatever the bytes, a read builds no more than the limits allow.
void checkCost(std::string_view bytes) {
  PropertyListCost cost;
  auto read = readPropertyList(bytes, kTagAttributeLimits, &cost);
  if (cost.objects > kTagAttributeLimits.objects + 1 ||
      cost.bytes > kTagAttributeLimits.bytes + bytes.size()) {
    invariantBroken("a read built more than the limits allow");
  }
  if (read &&
      (cost.objects > kTagAttributeLimits.objects || cost.bytes > kTagAttributeLimits.bytes)) {
    invariantBroken("a read past the limits was taken");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Harness* harness = new Harness();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkCost(bytes);
  auto decoded = harness->tagger.propertyList(bytes);
  TagList tags = decoded ? decoded.value() : TagList{};
  checkRoundTrip(harness->tagger, tags);
  checkAttribute(*harness, bytes, tags);
  // The write road too: localized, encoded, stored.
  (void)harness->tagger.set(tags, harness->written);
  return 0;
}
