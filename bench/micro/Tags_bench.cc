/*
 * Times the conversion between tag lists and the bytes of the tags attribute, in memory and
 * without touching a file. Inputs are built before each timed loop, so that the loop holds only
 * the Tagger call and the guard that keeps its result from being optimised away. The benchmarks
 * share one Tagger made from an empty tag list. Rates count tags or tag strings, not whole
 * attributes.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/PropertyList.h"
#include "Tags.h"
#include "support/BinaryPropertyListWriter.h"

namespace {

// The tag strings a reader meets, well formed or not, one of each shape.
const std::vector<std::string> kTagStrings = {
    "Red\n6",
    "Work\n0",
    "Rot\n6",
    "Grün\n2",
    "Red",
    "Work\n",
    "Work\n+06",
    "Work\n-6",
    "Work\n6\n7",
    "",
    "Quarterly report for the client\n4",
};

// Encodes the strings as they are, without going through Tagger, so that malformed ones reach the
// decoder too.
std::string attributeOf(const std::vector<std::string>& strings) {
  std::vector<PropertyListValue> items;
  for (const auto& text : strings) items.push_back(PropertyListValue::makeString(text));
  return writeBinaryPropertyList(PropertyListValue::makeArray(std::move(items))).value();
}

// count tags: the colours in turn with a custom tag between each two.
TagList sampleTags(int64_t count) {
  TagList tags;
  for (int64_t i = 0; i < count; ++i) {
    // Even places take colour i / 2, wrapping round after the last one; odd places take a custom
    // tag. Four tags are thus colour 0, Project 1, colour 1, Project 3.
    if (i % 2 == 0) {
      tags.push_back(colorTags()[static_cast<size_t>(i / 2) % colorTags().size()]);
    } else {
      tags.push_back({Color::Custom, "Project " + std::to_string(i)});
    }
  }
  return tags;
}

const Tagger& tagger() {
  static const Tagger instance{TagList{}};
  return instance;
}

void BM_TagStringDecoding(benchmark::State& state) {
  const std::string data = attributeOf(kTagStrings);
  for (auto _ : state) {
    auto tags = tagger().propertyList(data);
    benchmark::DoNotOptimize(tags);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTagStrings.size()));
}
BENCHMARK(BM_TagStringDecoding);

void BM_PropertyListData(benchmark::State& state) {
  const TagList tags = sampleTags(state.range(0));
  for (auto _ : state) {
    auto data = tagger().propertyListData(tags);
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertyListData)->Arg(1)->Arg(10)->Arg(100);

void BM_PropertyList(benchmark::State& state) {
  const std::string data = tagger().propertyListData(sampleTags(state.range(0))).value();
  for (auto _ : state) {
    auto tags = tagger().propertyList(data);
    benchmark::DoNotOptimize(tags);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertyList)->Arg(1)->Arg(10)->Arg(100);

// The costliest kind of attribute within 64 KiB: one array whose references
// all reach one string, about as many as the tags attribute's limits take.
void BM_PropertyListSharedStrings(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  std::string data = "bplist00\xAF\x11";
  // Appends the low 16 bits, high byte first: 1000 goes in as 03 E8. Counts and offsets must
  // therefore stay below 65,536.
  auto append16 = [&](size_t value) {
    data += static_cast<char>(value >> 8);
    data += static_cast<char>(value & 0xFF);
  };
  append16(count);
  // Every reference is 1, the string, which is the second object after the array at 0.
  for (size_t i = 0; i < count; ++i) append16(1);
  const size_t stringAt = data.size();
  // The 1E is the string's length, 30, and has to change with it.
  data += "\x5F\x10\x1E" + std::string(30, 'x');
  const size_t table = data.size();
  // The offsets of the two objects: the array right behind the 8-byte header, then the string. For
  // 1000 references the string is at 8 + 2 + 2 + 2000 = 2012.
  append16(8);
  append16(stringAt);
  // The zeros are built with std::string, because a NUL inside a literal would end the text
  // appended.
  data += std::string(6, '\0') + "\x02\x02" + std::string(7, '\0') + "\x02" + std::string(8, '\0') +
          std::string(6, '\0');
  // Completes the table's 8-byte offset, whose upper six bytes are the zeros just before.
  append16(table);
  // Tried once before timing, so that a quick refusal is not measured as a fast read.
  if (!tagger().propertyList(data)) state.SkipWithError("not read");
  for (auto _ : state) {
    auto tags = tagger().propertyList(data);
    benchmark::DoNotOptimize(tags);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PropertyListSharedStrings)->Arg(1000)->Arg(8000);

}  // namespace
