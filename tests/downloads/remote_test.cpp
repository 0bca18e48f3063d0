// The downloads core with an aria2 treated as being on another machine (aria2_remote
// = yes): a second real aria2c with a folder of its own, on loopback. Nothing of this
// machine's download folder goes to it; the files land in its folder (or remote_dir),
// its own renaming keeps a file there from being overwritten, and the history holds
// the path there, marked with the host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "downloads/Downloads.h"
#include "tests/support/aria2_daemon.h"
#include "tests/support/mirror_site.h"
#include "tests/support/results.h"
#include "tests/support/test_support.h"

namespace quillon::downloads {
namespace {

using namespace std::chrono_literals;

constexpr char kSecret[] = "nas-secret";
// SHA-1 of NumberedLines(2 MiB), computed apart from this code.
constexpr char kSha1[] = "2DFB894AB351168F0ADD5733F61EEDC3D97EC034";

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string OptionOf(const aria2::Options& options, const std::string& key) {
    for (const auto& [k, v] : options)
        if (k == key) return v;
    return "(none)";
}

class RemoteAria2Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/usr/bin/aria2c", X_OK), 0) << "aria2c is not installed";
        ASSERT_TRUE(nas_.running());
        test::ClearProxies(env_);
        settings_.aria2.endpoint = aria2::ParseEndpoint(nas_.url(), kSecret);
        settings_.aria2.rpcConfigured = true;
        settings_.aria2.remote = aria2::DownloadSettings::Remote::Yes;
        settings_.aria2.downloadDir = root_.File("local-dl");
        settings_.aria2.runtimeDir = root_.File("run");
        settings_.aria2.stateDir = root_.File("state");
        settings_.aria2.aria2c = "/usr/bin/aria2c";
        settings_.historyFile = root_.File("state/downloads.sqlite");
        settings_.renewPause = 100ms;
    }

    Core& OpenCore() {
        auto opened = Core::Open(settings_);
        EXPECT_TRUE(opened.ok()) << WordsOf(opened);
        core_ = std::move(opened.value());
        const Result<void> connected = core_->Connect();
        EXPECT_TRUE(connected.ok()) << WordsOf(connected);
        return *core_;
    }

    NewDownload File(const std::string& sha1 = kSha1) const {
        NewDownload f;
        f.code = "nascode";
        f.name = u"file.bin";
        f.sha1 = sha1;
        f.links = {site_.url()};
        return f;
    }

    Event RunToEnd(std::int64_t id) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            for (Event& e : core_->Tick())
                if (e.record.id == id &&
                    (e.kind == Event::Kind::Complete || e.kind == Event::Kind::Failed ||
                     e.kind == Event::Kind::Removed))
                    return e;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the download did not end in time";
        return {};
    }

    test::TempDir root_;
    test::EnvGuard env_;
    const std::string nasDir_ = root_.File("nas-dl");
    test::Aria2Daemon nas_{nasDir_, kSecret};
    std::shared_ptr<const std::string> body_ = test::NumberedLines(2 * 1024 * 1024);
    test::MirrorSite site_{body_, "nas", "file.bin"};
    CoreSettings settings_;
    std::unique_ptr<Core> core_;
};

TEST_F(RemoteAria2Test, FilesLandInAria2sOwnFolderAndTheHistoryShowsItThere) {
    Core& core = OpenCore();
    EXPECT_TRUE(core.remote());
    EXPECT_EQ(core.remoteHost(), "127.0.0.1");
    EXPECT_EQ(core.remoteDir(), nasDir_);  // read with aria2.getGlobalOption

    const Result<Added> added = core.Add(File());
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    // What aria2 was told: its own folder, and never to overwrite a file there.
    const std::optional<Record> handed = core.history().Get(added->id);
    ASSERT_TRUE(handed);
    const aria2::Options options = core.OptionsFor(*handed);
    EXPECT_EQ(OptionOf(options, "dir"), nasDir_);
    EXPECT_EQ(OptionOf(options, "allow-overwrite"), "false");
    EXPECT_EQ(OptionOf(options, "auto-file-renaming"), "true");
    EXPECT_EQ(OptionOf(options, "checksum"), std::string("sha-1=") + kSha1);

    const Event end = RunToEnd(added->id);
    ASSERT_EQ(end.kind, Event::Kind::Complete) << end.record.reason;
    EXPECT_EQ(end.record.check, Check::Verified);  // by that aria2, with the checksum option
    EXPECT_EQ(end.record.path, nasDir_ + "/file.bin");
    EXPECT_EQ(RemoteHost(end.record), "127.0.0.1");
    EXPECT_EQ(ShownPath(end.record), "127.0.0.1:" + nasDir_ + "/file.bin");
    EXPECT_EQ(Slurp(nasDir_ + "/file.bin"), *body_);
    // Nothing was made on this machine's side: no download folder, no claim.
    EXPECT_FALSE(Exists(root_.File("local-dl")));
    const std::optional<Record> kept = core.history().Get(added->id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, nasDir_ + "/file.bin");
    EXPECT_EQ(kept->dir, nasDir_);
    EXPECT_EQ(kept->state, State::Complete);

    // Handed over again, it is the same complete file there: not fetched again.
    const Result<Added> again = core.Add(File());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->id, added->id);
    ASSERT_FALSE(again->events.empty());
    EXPECT_EQ(again->events.back().kind, Event::Kind::Already);
}

TEST_F(RemoteAria2Test, RemoteDirWinsOverAria2sFolder) {
    const std::string elsewhere = root_.File("nas-elsewhere");
    settings_.aria2.remoteDir = elsewhere + "/";
    Core& core = OpenCore();
    EXPECT_EQ(core.remoteDir(), elsewhere);
    const Result<Added> added = core.Add(File());
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const Event end = RunToEnd(added->id);
    ASSERT_EQ(end.kind, Event::Kind::Complete) << end.record.reason;
    EXPECT_EQ(end.record.path, elsewhere + "/file.bin");
    EXPECT_EQ(Slurp(elsewhere + "/file.bin"), *body_);
    EXPECT_FALSE(Exists(nasDir_ + "/file.bin"));
    EXPECT_FALSE(Exists(root_.File("local-dl")));
}

// A file of someone else's under the name keeps its bytes: aria2 saves under a free
// name, and the history follows it there.
TEST_F(RemoteAria2Test, AFileThereIsNeverOverwritten) {
    std::filesystem::create_directories(nasDir_);
    { std::ofstream(nasDir_ + "/file.bin") << "the user's own file"; }
    Core& core = OpenCore();
    const Result<Added> added = core.Add(File());
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const Event end = RunToEnd(added->id);
    ASSERT_EQ(end.kind, Event::Kind::Complete) << end.record.reason;
    EXPECT_EQ(Slurp(nasDir_ + "/file.bin"), "the user's own file");
    EXPECT_EQ(end.record.path, nasDir_ + "/file.1.bin");
    EXPECT_EQ(end.record.name, "file.1.bin");
    EXPECT_EQ(Slurp(nasDir_ + "/file.1.bin"), *body_);
    EXPECT_EQ(core.history().Get(added->id)->path, nasDir_ + "/file.1.bin");
}

// aria2 forgets a followed download half way (restarted without its session, say): it
// is handed over again onto its own partial file there, under the same name.
TEST_F(RemoteAria2Test, AForgottenDownloadGoesOnWithItsOwnPartialFile) {
    site_.SetRateLimit(128 * 1024);
    Core& core = OpenCore();
    const Result<Added> added = core.Add(File());
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::optional<aria2::Status> seen;
    while (std::chrono::steady_clock::now() < until) {
        core.Tick();
        seen = core.LastStatus(added->id);
        if (seen && seen->completedLength >= 256 * 1024) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(seen && seen->completedLength >= 256 * 1024);
    const std::optional<Record> r = core.history().Get(added->id);
    ASSERT_TRUE(r);
    aria2::Client other(settings_.aria2.endpoint);
    const Result<std::string> removed = other.ForceRemove(r->gid);
    ASSERT_TRUE(removed.ok()) << WordsOf(removed);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(other.RemoveDownloadResult(r->gid).ok());
    ASSERT_TRUE(Exists(nasDir_ + "/file.bin.aria2"));
    site_.SetRateLimit(0);

    const Event end = RunToEnd(added->id);
    ASSERT_EQ(end.kind, Event::Kind::Complete) << end.record.reason;
    EXPECT_NE(end.record.gid, r->gid);
    EXPECT_EQ(end.record.path, nasDir_ + "/file.bin");
    EXPECT_EQ(Slurp(nasDir_ + "/file.bin"), *body_);
    // Neither a free name nor overwriting is allowed then: only going on with the part
    // file and its control file completes it under its name.
    EXPECT_FALSE(Exists(nasDir_ + "/file.1.bin"));
    EXPECT_FALSE(Exists(nasDir_ + "/file.bin.aria2"));
}

// Quillon cannot reach a file on another machine: a file that failed its check, and one
// removed with its download, stay there, and the reason says so.
TEST_F(RemoteAria2Test, FilesThereAreNotRemovedFromHere) {
    Core& core = OpenCore();
    const Result<Added> bad = core.Add(File("0000000000000000000000000000000000000000"));
    ASSERT_TRUE(bad.ok()) << WordsOf(bad);
    const Event failed = RunToEnd(bad->id);
    ASSERT_EQ(failed.kind, Event::Kind::Failed);
    EXPECT_EQ(failed.record.check, Check::Mismatch);
    EXPECT_EQ(failed.record.reason,
              "checksum mismatch: the file's SHA-1 is not 0000000000000000000000000000000000000000"
              "; the file was not removed: it is on 127.0.0.1, out of Quillon's reach");

    NewDownload good = File();
    good.code = "othercode";
    good.name = u"good.bin";
    const Result<Added> added = core.Add(good);
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    ASSERT_EQ(RunToEnd(added->id).kind, Event::Kind::Complete);
    const Result<void> removed = core.Remove(added->id, true);
    EXPECT_FALSE(removed.ok());
    EXPECT_EQ(removed.failure().message,
              "it is on 127.0.0.1, and Quillon removes files only on this machine");
    EXPECT_EQ(core.history().Get(added->id)->state, State::Removed);
    EXPECT_EQ(Slurp(nasDir_ + "/good.bin"), *body_);
}

// With aria2_remote = no the same aria2 is this machine's: the download folder here.
TEST_F(RemoteAria2Test, NotRemoteWhenTheSettingSaysNo) {
    settings_.aria2.remote = aria2::DownloadSettings::Remote::No;
    Core& core = OpenCore();
    EXPECT_FALSE(core.remote());
    const Result<Added> added = core.Add(File());
    ASSERT_TRUE(added.ok()) << WordsOf(added);
    const Event end = RunToEnd(added->id);
    ASSERT_EQ(end.kind, Event::Kind::Complete) << end.record.reason;
    EXPECT_EQ(end.record.path, root_.File("local-dl") + "/file.bin");
    EXPECT_EQ(RemoteHost(end.record), "");
    EXPECT_EQ(ShownPath(end.record), end.record.path);
}

}  // namespace
}  // namespace quillon::downloads
