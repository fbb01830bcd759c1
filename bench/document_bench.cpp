// The JSON document model against plain RapidJSON on one generated text of
// 100,000 members: Load + ToVariant against parsing, FromVariant +
// ToPrettyString against pretty-writing. Each model benchmark reports its time
// as a ratio ("x_rapidjson") to the plain figure measured just before it in
// the same run; the goal is at most 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "common/json/document.h"

namespace {

using tarnel::json::Document;
using tarnel::utils::tarnel_ustring;
using tarnel::utils::Variant;

constexpr int kMembers = 100000;

// A flat object of the kinds a preference file holds: integers, doubles,
// strings, booleans, and now and then a short list or a small dictionary.
const std::string& SampleText() {
  static const std::string text = [] {
    std::string t = "{";
    for (int i = 0; i < kMembers; ++i) {
      if (i > 0) t += ",";
      // Zero-padded so that the names come in map order, as in a file the
      // library wrote.
      char name[32];
      std::snprintf(name, sizeof name, "\"Category\\\\Member%06d\":", i);
      t += name;
      switch (i % 8) {
        case 0:
          t += std::to_string(i);
          break;
        case 1:
          t += std::to_string(-i * 1000);
          break;
        case 2:
          t += std::to_string(i * 0.37);
          break;
        case 3:
          t += "\"value text number " + std::to_string(i) + "\"";
          break;
        case 4:
          t += i % 16 == 4 ? "true" : "false";
          break;
        case 5:
          t += std::to_string(1.0 / (i + 3));
          break;
        case 6:
          t += "[\"a\",\"b\",\"c\"," + std::to_string(i) + "]";
          break;
        default:
          t += "{\"x\":" + std::to_string(i) + ",\"y\":\"z\"}";
          break;
      }
    }
    t += "}";
    return t;
  }();
  return text;
}

// Mean seconds per iteration of the last plain RapidJSON run of each kind.
double s_plain_parse = 0;
double s_plain_write = 0;

// Runs `body` for the benchmark's iterations and returns the mean seconds.
template <typename Body>
double Timed(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
  return total.count() / static_cast<double>(state.iterations());
}

void BM_PlainParse(benchmark::State& state) {
  const std::string& text = SampleText();
  s_plain_parse = Timed(state, [&] {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    benchmark::DoNotOptimize(doc.MemberCount());
  });
}

void BM_LoadToVariant(benchmark::State& state) {
  const tarnel_ustring text = tarnel_ustring::FromUtf8(SampleText());
  const double mean = Timed(state, [&] {
    Document doc;
    doc.Load(text);
    Variant v = doc.AsValue().ToVariant();
    benchmark::DoNotOptimize(v.GetMap().size());
  });
  if (s_plain_parse > 0) state.counters["x_rapidjson"] = mean / s_plain_parse;
}

void BM_PlainPrettyWrite(benchmark::State& state) {
  rapidjson::Document doc;
  doc.Parse(SampleText().c_str());
  s_plain_write = Timed(state, [&] {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetSize());
  });
}

void BM_FromVariantPretty(benchmark::State& state) {
  Variant value;
  {
    Document source;
    source.Load(tarnel_ustring::FromUtf8(SampleText()));
    value = source.AsValue().ToVariant();
  }
  const double mean = Timed(state, [&] {
    Document doc;
    doc.AsValue().FromVariant(value);
    tarnel_ustring out;
    doc.ToPrettyString(out);
    benchmark::DoNotOptimize(out.size());
  });
  if (s_plain_write > 0) state.counters["x_rapidjson"] = mean / s_plain_write;
}

// Registration order is run order: each plain figure comes first.
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadToVariant)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPrettyWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromVariantPretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
