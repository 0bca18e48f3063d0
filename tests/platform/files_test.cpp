/*
 * Checks files::ReadSmallFile against one table of paths in a temporary directory: a file exactly
 * at the size limit, one a byte over, an empty file, a symlink, a FIFO, a directory and a missing
 * name. Every read uses text.size(), 12 bytes, as the limit, under either link policy. A case
 * either expects the whole contents with a regular-file mode reported back, or a failure with a
 * matching errno code and message prefix.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace quillon {
namespace {

TEST(ReadSmallFile, WholeRegularFilesUpToTheLimitOnly) {
    test::TempDir dir;
    const std::string text = "key = value\n";
    test::WriteFile(dir.File("exact"), text);
    // One byte past the 12-byte limit, so the read must fail with EFBIG instead of returning a
    // truncated text.
    test::WriteFile(dir.File("over"), text + "x");
    test::WriteFile(dir.File("empty"), "");
    ASSERT_EQ(::symlink(dir.File("exact").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);

    using files::Links;
    const struct {
        const char* name;
        Links links;
        std::optional<std::string> read;  // nothing: it fails
        int code;                         // the failure's
        const char* words;                // after "PATH: "
    } cases[] = {
        {"exact", Links::Refuse, text, 0, ""},
        {"empty", Links::Refuse, "", 0, ""},
        {"over", Links::Refuse, std::nullopt, EFBIG, "larger than 12 bytes; not read"},
        {"link", Links::Follow, text, 0, ""},
        {"link", Links::Refuse, std::nullopt, ELOOP, "cannot read: "},
        // Opened without blocking: no writer needed for the answer.
        {"fifo", Links::Refuse, std::nullopt, EINVAL, "not a regular file"},
        {"folder", Links::Follow, std::nullopt, EINVAL, "not a regular file"},
        {"missing", Links::Follow, std::nullopt, ENOENT, "cannot read: "},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        mode_t mode = 0;
        // mode is an out-parameter and is checked only on success, where it must describe a
        // regular file.
        const Result<std::string> r = files::ReadSmallFile(path, text.size(), c.links, &mode);
        SCOPED_TRACE(std::string(c.name) + (c.links == Links::Follow ? " followed" : ""));
        if (c.read) {
            ASSERT_TRUE(r.ok()) << r.failure().message;
            EXPECT_EQ(r.value(), *c.read);
            EXPECT_TRUE(S_ISREG(mode));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.failure().code, c.code);
            // rfind(..., 0) == 0 checks only that the message starts with the path, ": " and the
            // expected words; whatever follows, such as a system error text, may vary.
            EXPECT_EQ(r.failure().message.rfind(path + ": " + c.words, 0), 0u)
                << r.failure().message;
        }
    }
}

}  // namespace
}  // namespace quillon
