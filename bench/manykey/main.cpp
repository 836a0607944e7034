// CPU time to read JSON lines a hostile peer may send: a 4 MiB command line
// of some 350,000 distinct keys (refused at the key cap), a 4 MiB line of
// small objects (read whole), and, for comparison, an ordered object of
// 20,000 keys parsed the plain way, whose inserts are linear so that n keys
// cost n² comparisons.
// The last line sums it up for scripts (CPU milliseconds per line):
//   summary: manykey_line_ms=... list_line_ms=... ordered_20k_keys_ms=...
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "node/cmd/proto.h"

namespace {

constexpr std::size_t kLine = 4u << 20;

// {"t":"move","x":5,"0":0,"1":0,...} up to about size bytes.
std::string ManyKeys(std::size_t size, std::size_t maxKeys = SIZE_MAX) {
    std::string s = R"({"t":"move","x":5)";
    for (std::size_t i = 0; i < maxKeys && s.size() < size - 16; ++i)
        s += ",\"" + std::to_string(i) + "\":0";
    return s + "}";
}

// [{"id":"a","num":0,...},...] up to about size bytes.
std::string SmallObjects(std::size_t size) {
    std::string s = "[";
    for (int i = 0; s.size() < size - 128; ++i) {
        if (i > 0) s += ',';
        s +=
            R"({"id":"a","num":)" + std::to_string(i) + R"(,"name":"n","auth":true,"online":true})";
    }
    return s + "]";
}

void BM_ManyKeyLine(benchmark::State& state) {
    const std::string line = ManyKeys(kLine);
    for (auto _ : state) {
        auto c = node::DecodeCmd(line);
        if (c) state.SkipWithError("a many-key line was accepted");
        benchmark::DoNotOptimize(c);
    }
}

void BM_ListLine(benchmark::State& state) {
    const std::string line = SmallObjects(kLine);
    for (auto _ : state) {
        auto j = base::ParseJson(line);
        if (!j) state.SkipWithError("a list of small objects was refused");
        benchmark::DoNotOptimize(j);
    }
}

void BM_Ordered20kKeys(benchmark::State& state) {
    const std::string line = ManyKeys(kLine, 20000);
    for (auto _ : state) {
        auto j = nlohmann::ordered_json::parse(line);
        benchmark::DoNotOptimize(j);
    }
}

BENCHMARK(BM_ManyKeyLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ordered20kKeys)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's CPU time per iteration, in milliseconds.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (!r.error_occurred) ms_[r.run_name.str()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Ms(const std::string& name) const {
        auto it = ms_.find(name);
        return it == ms_.end() ? -1.0 : it->second;
    }

  private:
    std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf(
        "summary: manykey_line_ms=%.3f list_line_ms=%.3f "
        "ordered_20k_keys_ms=%.3f\n",
        reporter.Ms("BM_ManyKeyLine"), reporter.Ms("BM_ListLine"),
        reporter.Ms("BM_Ordered20kKeys"));
    return 0;
}
