/*
 * Times the text comparisons and the capitalizing on pairs that run from identical ASCII to a
 * decomposed umlaut. The benchmark argument is an index into kPairs, and the label names the
 * chosen pair in the report.
 */
#include <benchmark/benchmark.h>

#include "Actions.h"
#include "Platform/Text.h"

namespace {

struct Pair {
  const char* label;
  const char* a;
  const char* b;
};

// The comparisons the key actions and the tag store make, from the cheapest.
const Pair kPairs[] = {
    {"same", "Red", "Red"},
    {"case", "red", "Red"},
    {"different", "Blue", "Red"},
    {"umlaut case", "grün", "GRÜN"},
    {"decomposed", "Grün", "Gru\xCC\x88n"},
    {"words", "work in progress", "WORK IN PROGRESS"},
};

void BM_EqualCapitalized(benchmark::State& state) {
  const Pair& pair = kPairs[state.range(0)];
  state.SetLabel(pair.label);
  for (auto _ : state) benchmark::DoNotOptimize(equalCapitalized(pair.a, pair.b));
}
// DenseRange includes its upper end, hence the - 1: six pairs give the indexes 0 to 5.
BENCHMARK(BM_EqualCapitalized)->DenseRange(0, std::size(kPairs) - 1);

void BM_Capitalized(benchmark::State& state) {
  const Pair& pair = kPairs[state.range(0)];
  state.SetLabel(pair.label);
  // Takes just the a side of the pair, so "same" and "different" time "Red" and "Blue".
  for (auto _ : state) benchmark::DoNotOptimize(capitalized(pair.a));
}
BENCHMARK(BM_Capitalized)->DenseRange(0, std::size(kPairs) - 1);

void BM_CanonicallyEqual(benchmark::State& state) {
  const Pair& pair = kPairs[state.range(0)];
  state.SetLabel(pair.label);
  for (auto _ : state) benchmark::DoNotOptimize(canonicallyEqual(pair.a, pair.b));
}
BENCHMARK(BM_CanonicallyEqual)->DenseRange(0, std::size(kPairs) - 1);

}  // namespace
