#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::RunProgram;

TEST(CliJson, WritesTheParsedValueAndTheErrorText) {
    struct Case {
        const char* name;
        std::string input;
        std::string out, err;
        int exitCode;
    } cases[] = {
        {"clean", "// comment\n{a:1, 'b':[true,null,\"\xC3\xA9\"]}",
         "{\"a\":1,\"b\":[true,null,\"\\u00E9\"]}\n", "", 0},
        {"faulty", "[1,,2]", "[1]\n", "Type mismatch: ,2]\r\n", 1},
        {"nothing", "42", "", "Invalid JSON\n", 1},
        {"empty", "", "", "Invalid JSON\n", 1},
        {"byte_order_mark", "\xEF\xBB\xBF[1]", "[1]\n", "", 0},
        {"invalid_utf8_is_replaced", "[\"\xFF\"]", "[\"\\uFFFD\"]\n", "", 0},
    };
    for (const auto& c : cases) {
        auto r = RunProgram({QUILLON_CLI, "json"}, c.input);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    }
}

TEST(CliJson, ReadsAFileAndReportsInputErrors) {
    test::TempDir dir;
    test::WriteFile(dir.File("in.json"), "{\"\xE4\xB8\xAD\":\"\xE6\x96\x87\"}");
    auto r = RunProgram({QUILLON_CLI, "json", dir.File("in.json")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "{\"\xE4\xB8\xAD\":\"\\u6587\"}\n");  // keys are written as they are

    auto missing = RunProgram({QUILLON_CLI, "json", dir.File("missing.json")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("missing.json"), std::string::npos) << missing.err;

    auto folder = RunProgram({QUILLON_CLI, "json", dir.path()});
    EXPECT_EQ(folder.exitCode, 2);

    auto extra = RunProgram({QUILLON_CLI, "json", "a", "b"});
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_NE(extra.err.find("usage"), std::string::npos);
}

// A document whose text is written in many pieces comes out whole: every member,
// non-ASCII names (one outside the BMP) included, in order, then one line end.
TEST(CliJson, WritesALargeDocumentWhole) {
    std::string input = "[", want = "[";
    for (int i = 0; i < 40000; ++i) {
        const std::string n = std::to_string(i);
        const std::string member =
            "{\"\xF0\x9F\x98\x80" + n + "\":" + n + ",\"\xE4\xB8\xAD\":\"x\"}";
        input += (i ? ", " : "") + member;
        want += (i ? "," : "") + member;
    }
    input += "]";
    want += "]\n";
    test::TempDir dir;
    test::WriteFile(dir.File("large.json"), input);
    auto r = RunProgram({QUILLON_CLI, "json", dir.File("large.json")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == want) << r.out.size() << " bytes, " << want.size() << " expected";
}

TEST(Cli, UnknownCommandAndHelp) {
    auto none = RunProgram({QUILLON_CLI});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("usage"), std::string::npos);
    auto bad = RunProgram({QUILLON_CLI, "frobnicate"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("frobnicate"), std::string::npos);
    auto help = RunProgram({QUILLON_CLI, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("json"), std::string::npos);
}

// --version, and one command's help asked for either way.
TEST(Cli, VersionAndTheHelpOfOneCommand) {
    const auto version = RunProgram({QUILLON_CLI, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(quillon-cli \d+\.\d+\.\d+\n)")))
        << version.out;
    struct Case {
        std::vector<std::string> args;
        const char* start;  // how standard output starts
        const char* inside;
    } cases[] = {
        {{"help", "json"}, "usage: quillon-cli json [FILE]", "QUILLON_MAX_INPUT_BYTES"},
        {{"json", "--help"}, "usage: quillon-cli json [FILE]", "QUILLON_MAX_INPUT_BYTES"},
        {{"fetch", "-h"}, "usage: quillon-cli fetch CODE", "certificate refused"},
        {{"help", "download"},
         "usage: quillon-cli download [--dir DIR] INPUT...",
         "QUILLON_ARIA2_RPC"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QUILLON_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << c.start;
        EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.inside), std::string::npos) << r.out;
    }
    const auto unknown = RunProgram({QUILLON_CLI, "help", "frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("frobnicate"), std::string::npos);
}

}  // namespace
}  // namespace quillon
