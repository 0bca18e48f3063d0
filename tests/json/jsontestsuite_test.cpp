// The public JSON parsing test suite: no file may crash or hang the reader, and
// every valid file whose top level is an object or an array must read as a strict
// parser reads it, apart from the listed places where this reader is different
// by design.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "json/JSON.h"
#include "tests/json/value_dump.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::Dump;

// Dump of a strict parser's reading, in the same notation as test::Dump.
std::string DumpStrict(const nlohmann::ordered_json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return "N";
        case nlohmann::json::value_t::boolean:
            return j.get<bool>() ? "T" : "F";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "i" + std::to_string(j.get<std::int64_t>());
        case nlohmann::json::value_t::number_float: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "r%.17g", j.get<double>());
            return buf;
        }
        case nlohmann::json::value_t::string:
            return "\"" + j.get<std::string>() + "\"";
        case nlohmann::json::value_t::object: {
            std::string s = "{";
            for (auto it = j.begin(); it != j.end(); ++it) {
                if (s.size() > 1) s += ",";
                s += it.key() + "=" + DumpStrict(it.value());
            }
            return s + "}";
        }
        case nlohmann::json::value_t::array: {
            std::string s = "[";
            for (const auto& e : j) {
                if (s.size() > 1) s += ",";
                s += DumpStrict(e);
            }
            return s + "]";
        }
        default:
            return "?";
    }
}

// Valid files this reader reads differently on purpose.
const std::map<std::string, std::string> kByDesign = {
    {"y_object_duplicated_key.json", "a repeated key is a fault; the first value stays"},
    {"y_object_duplicated_key_and_value.json", "a repeated key is a fault; the first value stays"},
};

fs::path SuiteDir() { return fs::path(test::SharedDir()) / "jsontestsuite" / "test_parsing"; }

TEST(JsonTestSuite, EveryFileParsesWithoutCrashAndValidOnesMatch) {
    if (!fs::is_directory(SuiteDir())) GTEST_SKIP() << "no test suite at " << SuiteDir();
    int files = 0, compared = 0;
    std::map<std::string, bool> differed;
    for (const auto& entry : fs::directory_iterator(SuiteDir())) {
        const std::string name = entry.path().filename().string();
        const std::string bytes = test::ReadFile(entry.path().string());
        ++files;

        // Read as UTF-8, and also byte by byte as code units, which reaches text
        // the UTF-8 decoding would have replaced.
        Value v = JSON::ParseJson(test::U(bytes));
        const std::u16string errors = JSON::ParseErrorText();
        std::u16string widened(bytes.begin(), bytes.end());
        for (auto& c : widened) c = static_cast<unsigned char>(c);
        JSON::ParseJson(widened);

        if (name.rfind("y_", 0) != 0) continue;
        std::size_t first = bytes.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || (bytes[first] != '{' && bytes[first] != '[')) continue;
        ++compared;
        std::string strict = DumpStrict(nlohmann::ordered_json::parse(bytes));
        bool same = errors.empty() && Dump(v) == strict;
        if (kByDesign.count(name)) {
            differed[name] = !same;
            continue;
        }
        EXPECT_TRUE(same) << name << "\n  ours:   " << Dump(v) << "\n  strict: " << strict
                          << "\n  errors: " << test::U8(errors);
    }
    EXPECT_GT(files, 300);
    EXPECT_GT(compared, 80);
    for (const auto& [name, why] : kByDesign)
        EXPECT_TRUE(differed[name]) << name << " no longer differs: " << why;
}

}  // namespace
}  // namespace quillon
