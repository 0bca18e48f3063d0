// Throughput of the JSON reader and writer against nlohmann/json and RapidJSON on
// the standard benchmark files, and of cStringBuilder against std::u16string.
// Every JSON case reports the input file's UTF-8 size as its bytes processed, so
// the bytes/second of two implementations on one file give their ratio directly.
// The files are read as they are: the reader takes the 64-bit integers of twitter
// (ids) and citm_catalog (timestamps) exactly.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "json/JSON.h"
#include "json/cStringBuilder.h"
#include "platform/utf8.h"

namespace {

using quillon::Value;

constexpr const char* kInputs[] = {"twitter", "citm_catalog", "canada"};

std::string SharedDir() {
    if (const char* env = std::getenv("QUILLON_SHARED_DIR"); env && *env) return env;
    return QUILLON_SHARED_DIR;
}

// One benchmark file, read once and converted or parsed on first use; all of this
// stays outside the timed loops.
struct Input {
    std::string path;
    bool loaded = false;
    std::string bytes;  // the file's UTF-8 text, null-terminated by std::string
    std::unique_ptr<std::u16string> text;
    std::unique_ptr<Value> quillonValue;
    std::string quillonFaults;  // first line of the reader's faults on the file, if any
    std::unique_ptr<nlohmann::json> nlohmannValue;

    const std::u16string& Text() {
        if (!text) text = std::make_unique<std::u16string>(quillon::utf8::ToUtf16(bytes));
        return *text;
    }
};

// Null (after SkipWithError) when the file cannot be read.
Input* Load(benchmark::State& state, const std::string& name) {
    static std::map<std::string, Input> cache;
    Input& in = cache[name];
    if (!in.loaded) {
        in.path = SharedDir() + "/bench-data/" + name + ".json";
        std::ifstream stream(in.path, std::ios::binary);
        if (!stream) {
            state.SkipWithError(("cannot read " + in.path).c_str());
            return nullptr;
        }
        std::ostringstream content;
        content << stream.rdbuf();
        in.bytes = std::move(content).str();
        in.loaded = true;
    }
    return &in;
}

void SetBytes(benchmark::State& state, std::size_t perIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(perIteration));
}

// First line of the reader's error text, for a skip message.
std::string FirstFault() {
    std::string all = quillon::utf8::FromUtf16(quillon::JSON::ParseErrorText());
    return all.substr(0, all.find('\r'));
}

void ReaderQuillon(benchmark::State& state, std::string name) {
    Input* in = Load(state, name);
    if (!in) return;
    const std::u16string& text = in->Text();
    Value check = quillon::JSON::ParseJson(text);
    if (check.IsNothing() || !quillon::JSON::ParseErrorText().empty()) {
        state.SkipWithError(("reader faults: " + FirstFault()).c_str());
        return;
    }
    for (auto _ : state) {
        Value v = quillon::JSON::ParseJson(text);
        benchmark::DoNotOptimize(v);
    }
    SetBytes(state, in->bytes.size());
}

void ReaderNlohmann(benchmark::State& state, std::string name) {
    Input* in = Load(state, name);
    if (!in) return;
    for (auto _ : state) {
        nlohmann::json v = nlohmann::json::parse(in->bytes);
        benchmark::DoNotOptimize(v);
    }
    SetBytes(state, in->bytes.size());
}

void ReaderRapidjson(benchmark::State& state, std::string name) {
    Input* in = Load(state, name);
    if (!in) return;
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(in->bytes.c_str());
        if (doc.HasParseError()) {
            state.SkipWithError("parse error");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    SetBytes(state, in->bytes.size());
}

void WriterQuillon(benchmark::State& state, std::string name) {
    Input* in = Load(state, name);
    if (!in) return;
    if (!in->quillonValue) {
        in->quillonValue = std::make_unique<Value>(quillon::JSON::ParseJson(in->Text()));
        if (!quillon::JSON::ParseErrorText().empty()) in->quillonFaults = FirstFault();
    }
    // Every repetition must skip alike, or the library's statistics refuse the runs.
    if (!in->quillonFaults.empty()) {
        state.SkipWithError(("reader faults: " + in->quillonFaults).c_str());
        return;
    }
    if (quillon::JSON::ToJsonText(*in->quillonValue).empty()) {
        state.SkipWithError("the writer gave the empty text");
        return;
    }
    for (auto _ : state) {
        std::u16string out = quillon::JSON::ToJsonText(*in->quillonValue);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, in->bytes.size());
}

void WriterNlohmann(benchmark::State& state, std::string name) {
    Input* in = Load(state, name);
    if (!in) return;
    if (!in->nlohmannValue)
        in->nlohmannValue = std::make_unique<nlohmann::json>(nlohmann::json::parse(in->bytes));
    for (auto _ : state) {
        std::string out = in->nlohmannValue->dump();
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, in->bytes.size());
}

constexpr int kAppends = 10'000'000;
constexpr std::u16string_view kPiece = u"0123456789";

void BuilderQuillon(benchmark::State& state) {
    for (auto _ : state) {
        quillon::cStringBuilder sb;
        for (int i = 0; i < kAppends; ++i) sb.Append(kPiece);
        std::u16string out = std::move(sb).toString();  // read once, then dropped
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, std::size_t{kAppends} * kPiece.size() * sizeof(char16_t));
}

void BuilderStd(benchmark::State& state) {
    for (auto _ : state) {
        std::u16string out;
        for (int i = 0; i < kAppends; ++i) out.append(kPiece);
        benchmark::DoNotOptimize(out);
    }
    SetBytes(state, std::size_t{kAppends} * kPiece.size() * sizeof(char16_t));
}

// The library's default half second per case keeps a full run under a minute on
// two cores (MinTime would add "/min_time:" to every name); --benchmark_min_time
// and --benchmark_repetitions steady the numbers on a busy machine.
template <class Fn, class... Args>
void Register(const std::string& name, Fn fn, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    using Case = void (*)(benchmark::State&, std::string);
    const std::pair<const char*, Case> jsonCases[] = {
        {"reader/quillon/", ReaderQuillon},     {"reader/nlohmann/", ReaderNlohmann},
        {"reader/rapidjson/", ReaderRapidjson}, {"writer/quillon/", WriterQuillon},
        {"writer/nlohmann/", WriterNlohmann},
    };
    for (const auto& [prefix, fn] : jsonCases)
        for (const char* input : kInputs)
            Register(prefix + std::string(input), fn, std::string(input));
    Register("builder/quillon/append10", BuilderQuillon);
    Register("builder/std/append10", BuilderStd);
    return true;
}();

}  // namespace
