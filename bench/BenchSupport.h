#pragma once
// Shared by the benchmarks: a generated 24-megapixel JPEG in a temporary
// folder, and a main that prints each of our timings as a ratio to the bare
// library reference measured in the same run.
#include "imaging/Handles.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace lumora::bench {

// 6000 x 4000 with texture, so the decoder does real work. Written once per
// process and removed at exit.
const std::string& Photo24MP();

// Pairs of (ours, reference) benchmark names to report as ratios.
int RunWithRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace lumora::bench
