/*
 * Runs the command-line program as a child process for its link commands (decode, kind,
 * base64-encode, base64-decode) and checks standard output, standard error and exit code together
 * on every run. Each case table holds only a command and its argument; the loops put the
 * QUILLON_CLI path in front before calling RunProgram. Successful cases expect nothing on standard
 * error, refusals expect exit 1 with one "quillon-cli: " line on standard error, and wrong
 * argument counts expect exit 2 with a usage text.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace quillon {
namespace {

using test::RunProgram;

// Decoding unwraps the encoded address, while a plain http link comes back as given, with its
// upper-case scheme and space kept. An https link is not decoded: it exits 1 and still prints a
// fixed UTF-8 message on standard output, not standard error. kind echoes the scheme with the
// spelling the link used, and encoding an empty text prints just a newline.
TEST(CliDownload, DecodesNamesAndConvertsLinks) {
    // Every case has exactly two arguments, so the failure messages below can read c.argv[1].
    struct Case {
        std::vector<std::string> argv;
        std::string out;
        int exitCode;
    } cases[] = {
        {{"decode", "thunder://QUFodHRwOi8vZXhhbXBsZS5jb20vZmlsZS56aXBaWg=="},
         "http://example.com/file.zip\n",
         0},
        {{"decode", "HTTP://x/a b"}, "HTTP://x/a b\n", 0},
        {{"decode", "https://x/"},
         "\xE6\x97\xA0\xE6\xB3\x95\xE8\x8E\xB7\xE5\x8F\x96\xE7\x9C\x9F\xE5\xAE\x9E\xE4\xB8\x8B"
         "\xE8\xBD\xBD\xE5\x9C\xB0\xE5\x9D\x80\xEF\xBC\x8C\xE8\xAF\xB7\xE7\x94\xA8\xE4\xB8\x93"
         "\xE9\x97\xA8\xE4\xB8\x8B\xE8\xBD\xBD\xE8\xBD\xAF\xE4\xBB\xB6\xE8\xBF\x9B\xE8\xA1\x8C"
         "\xE4\xB8\x8B\xE8\xBD\xBD\xE3\x80\x82\n",
         1},
        {{"kind", "Flashget://abc"}, "Flashget\n", 0},
        {{"kind", "plain"}, "\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x93\xBE\xE6\x8E\xA5\n", 0},  // 未知链接
        {{"base64-encode", "\xE4\xB8\xAD\xE6\x96\x87"}, "1tDOxA==\n", 0},  // 中文 in GBK
        {{"base64-decode", "1tDOxA=="}, "\xE4\xB8\xAD\xE6\x96\x87\n", 0},
        {{"base64-encode", ""}, "\n", 0},
    };
    // The expected standard error is always empty here, so a success that also writes a warning
    // still fails the test.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QUILLON_CLI};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        auto r = RunProgram(argv);
        EXPECT_EQ(r.out, c.out) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.err, "") << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.exitCode, c.exitCode) << c.argv[0] << " " << c.argv[1];
    }
}

// Links with nothing to decode or without their wrapper, and texts the ANSI code
// page cannot hold: exit 1, one line on standard error, nothing on standard output.
TEST(CliDownload, RefusesWhatItCannotDecodeOrEncodeTruthfully) {
    // Unlike the first table, each case names the exact standard error, so the wording of each
    // refusal is pinned down.
    struct Case {
        std::vector<std::string> argv;
        std::string out, err;
        int exitCode;
    } cases[] = {
        {{"decode", "thunder://"}, "", "quillon-cli: nothing to decode after \"thunder://\"\n", 1},
        {{"decode", "qqdl://"}, "", "quillon-cli: nothing to decode after \"qqdl://\"\n", 1},
        {{"decode", "FLASHGET://"},
         "",
         "quillon-cli: nothing to decode after \"FLASHGET://\"\n",
         1},
        {{"decode", "thunder://aHR0cDovL2V4YW1wbGUuY29tL2E="},  // http://example.com/a
         "",
         "quillon-cli: the decoded thunder link lacks its \"AA\"...\"ZZ\" wrapper\n",
         1},
        {{"decode", "thunder://QUFa"},  // AAZ
         "",
         "quillon-cli: the decoded thunder link lacks its \"AA\"...\"ZZ\" wrapper\n",
         1},
        {{"decode", "thunder://QUFaWg=="}, "", "quillon-cli: the link holds an empty address\n", 1},
        {{"decode", "qqdl://===="}, "", "quillon-cli: the link holds an empty address\n", 1},
        {{"decode", "Flashget://aHR0cDovL3EveA=="},  // http://q/x
         "",
         "quillon-cli: the decoded Flashget link lacks its \"[FLASHGET]\"...\"[FLASHGET]\" "
         "wrapper\n",
         1},
        {{"decode", "qqdl://aHR0cDovL3EveA=="}, "http://q/x\n", "", 0},
        {{"decode", "Flashget://W0ZMQVNIR0VUXWh0dHA6Ly9mL3lbRkxBU0hHRVRd"}, "http://f/y\n", "", 0},
        {{"decode", "Flashget://W0ZMQVNIR0VUXWh0dHA6Ly9mL3lbRkxBU0hHRVRd&1234"},
         "http://f/y\n",
         "",
         0},
        {{"decode", "thunder://QUFqYXZhc2NyaXB0OmFsZXJ0KDEpWlo="},  // decoding hands nothing on
         "javascript:alert(1)\n",
         "",
         0},
        {{"base64-encode", "\xF0\x9F\x98\x80"},  // an emoji
         "",
         "quillon-cli: the text holds \"\xF0\x9F\x98\x80\" (U+1F600), which the ANSI code page "
         "CP936 cannot hold\n",
         1},
        {{"base64-encode", "ab\xE4\xB8\xAD\xED\x95\x9C\xEA\xB5\xAD"},  // ab中한국
         "",
         "quillon-cli: the text holds \"\xED\x95\x9C\" (U+D55C), which the ANSI code page CP936 "
         "cannot hold\n",
         1},
        {{"base64-encode", "a\xC2\x85"},  // a control character is shown as an escape
         "",
         "quillon-cli: the text holds \"\\u0085\" (U+0085), which the ANSI code page CP936 "
         "cannot hold\n",
         1},
        {{"base64-encode", "ab\xE4\xB8\xAD"}, "YWLW0A==\n", "", 0},  // ab中
    };
    // The out, err and exitCode fields of the RunProgram result are compared separately, so a
    // failure reports which stream differs.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {QUILLON_CLI};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        auto r = RunProgram(argv);
        EXPECT_EQ(r.out, c.out) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.err, c.err) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.exitCode, c.exitCode) << c.argv[0] << " " << c.argv[1];
    }
}

// Each of the four commands must reject both a missing argument and one argument too many with
// exit 2, an empty standard output and a text containing "usage".
TEST(CliDownload, WrongArgumentCountsAndOverflowsAreReported) {
    for (const char* command : {"decode", "kind", "base64-encode", "base64-decode"}) {
        // The two argument lists hold one argument too few and one too many for every command.
        for (auto args : {std::vector<std::string>{QUILLON_CLI, command},
                          std::vector<std::string>{QUILLON_CLI, command, "a", "b"}}) {
            auto r = RunProgram(args);
            EXPECT_EQ(r.exitCode, 2) << command;
            EXPECT_EQ(r.out, "") << command;
            EXPECT_NE(r.err.find("usage"), std::string::npos) << command << ": " << r.err;
        }
    }
    // A 40000-character scheme counts as a runtime failure, with exit 1 and "Overflow" on standard
    // error, not as a usage error with exit 2.
    auto r = RunProgram({QUILLON_CLI, "kind", std::string(40000, 'a') + "://x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Overflow"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quillon
