/*
 * Runs the script command on a JSON array given on standard input, by "-", or as a file path. Text
 * items and scalars are written one after another to standard output. Alert and input boxes are
 * echoed on standard error as "title: message" and "title: prompt [default]". Answers to input
 * boxes come from lines of standard input, but only when the script itself was read from a file.
 * Parse and evaluation failures exit 1, while argument and file errors exit 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::RunProgram;

// Scripts read from standard input: input boxes there answer cancelled.
TEST(CliScript, ScriptOnStandardInput) {
    // null and scalars are written in their JSON spelling with nothing between items. An object
    // whose key is not a known command becomes an upper-case <%NAME(...)%> mark. In
    // failed_evaluation, "partial" never reaches standard output while the earlier alert has
    // already gone to standard error. Only the faulty_parse message ends in CRLF.
    struct Case {
        const char* name;
        std::string script;
        std::string out, err;
        int exitCode;
    } cases[] = {
        {"text", "[\"\xE4\xB8\xAD\", null, [1.5, true]]", "\xE4\xB8\xADnull1.5true", "", 0},
        {"alert_to_stderr", R"(["a", {"alert":{"message":"hi there","title":"T"}}, "b"])", "ab",
         "T: hi there\n", 0},
        {"input_cancelled", R"(["<", {"input":{"prompt":"P","title":"T","default":"D"}}, ">"])",
         "<>", "T: P [D]\n", 0},
        {"template_mark", R"([{"name":{"a":"x","b":2}}])", "<%NAME(x,2)%>", "", 0},
        {"not_json", "nope", "", "Parser Error: Invalid JSON\n", 1},
        {"faulty_parse", R"([{"a" 1}])", "", "Parser Error: Invalid Key at position 7 : a\r\n", 1},
        {"failed_evaluation", R"([{"alert":{"message":"shown"}}, "partial", {"alert":"x"}])", "",
         ": shown\nquillon-cli: script failed: Object required: \"alert\" needs an object of "
         "parts, not a text "
         "(error 424)\n",
         1},
        {"failed_top_level_item", "[\"a\", 2]", "",
         "quillon-cli: script failed: Type mismatch: item 2 of the script is a number; an item "
         "must be a text, "
         "null, an object or an array (error 13)\n",
         1},
    };
    for (const auto& c : cases) {
        auto r = RunProgram({QUILLON_CLI, "script"}, c.script);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    }
    // "-" reads the script from standard input just like no argument. A missing title leaves
    // nothing before the colon and a missing default gives empty brackets.
    auto dash = RunProgram({QUILLON_CLI, "script", "-"}, R"([{"input":{"prompt":"P"}}])");
    EXPECT_EQ(dash.out, "");
    EXPECT_EQ(dash.err, ": P []\n");
    EXPECT_EQ(dash.exitCode, 0);
}

// The script comes from a file, so standard input is free to answer the boxes. Each box takes the
// next line, with a CR before the LF dropped, and a last line without a newline still counts. An
// empty first line gives the same output as no input at all, so get falls back to "nobody". The
// prompts go to standard error whatever the input holds.
TEST(CliScript, InputBoxesReadLinesOfStandardInput) {
    test::TempDir dir;
    test::WriteFile(
        dir.File("s.json"),
        R"([{"set":{"name":"who","value":{"input":{"prompt":"Name?","title":"Ask","default":"bob"}}}},
                        "hello ", {"get":{"name":"who","default":"nobody"}},
                        "|", {"input":{"prompt":"Again?","title":"Ask"}},
                        "|", {"input":{"prompt":"More?","title":"Ask"}}, "|"])");
    struct Case {
        const char* name;
        std::string input;
        std::string out;
    } cases[] = {
        {"two_lines", "Ann\r\n\xE4\xB8\xAD\n", "hello Ann|\xE4\xB8\xAD||"},
        {"last_line_unended", "Ann\nZed", "hello Ann|Zed||"},
        {"empty_line_then_end", "\n", "hello nobody|||"},
        {"no_input", "", "hello nobody|||"},
    };
    for (const auto& c : cases) {
        auto r = RunProgram({QUILLON_CLI, "script", dir.File("s.json")}, c.input);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "Ask: Name? [bob]\nAsk: Again? []\nAsk: More? []\n") << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name;
    }
}

// An extra argument and a missing script file both exit 2, and the error names the missing file.
// --help prints its text on standard output, where the script form must appear.
TEST(CliScript, UsageErrors) {
    auto extra = RunProgram({QUILLON_CLI, "script", "a", "b"});
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_NE(extra.err.find("usage"), std::string::npos);
    test::TempDir dir;
    auto missing = RunProgram({QUILLON_CLI, "script", dir.File("missing.json")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("missing.json"), std::string::npos) << missing.err;
    auto help = RunProgram({QUILLON_CLI, "--help"});
    EXPECT_NE(help.out.find("script [FILE]"), std::string::npos);
}

}  // namespace
}  // namespace quillon
