// Downloads through Quillon's private aria2 from loopback sites that cap each
// connection, as the service does: the downloads core (every site, two connections to
// each) beside aria2's own defaults with one link (one connection to one site), and
// the cost of following many downloads with one batched status call a tick beside one
// tellStatus a download.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aria2/Aria2Client.h"
#include "aria2/Downloads.h"
#include "downloads/Downloads.h"
#include "tests/support/mirror_site.h"
#include "tests/support/test_support.h"

namespace {

using namespace quillon;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kRatePerConnection = kMiB;  // the cap on each connection
constexpr int kFileMiB = 12;
// SHA-1 of Body(12), computed apart from this code.
constexpr const char* kBodySha1 = "AEF4250608E96FB23378A5868DD54A22EACBBD5C";

std::shared_ptr<const std::string> Body(int mib) {
    return test::NumberedLines(static_cast<std::uint64_t>(mib) * kMiB);
}

// One private aria2, a history and three capped sites for a whole benchmark case.
struct Rig {
    test::TempDir root;
    downloads::CoreSettings settings;
    std::vector<std::unique_ptr<test::MirrorSite>> sites;
    std::unique_ptr<downloads::Core> core;
    int round = 0;

    explicit Rig(std::shared_ptr<const std::string> body, std::uint64_t rate, int transfers) {
        settings.aria2.endpoint = aria2::ParseEndpoint("http://127.0.0.1:1/jsonrpc");
        settings.aria2.downloadDir = root.File("dl");
        settings.aria2.runtimeDir = root.File("run");
        settings.aria2.stateDir = root.File("state");
        settings.aria2.aria2c = "/usr/bin/aria2c";
        settings.historyFile = root.File("state/downloads.sqlite");
        // aria2 counts connections per host: each site has a loopback address of its own.
        int host = 0;
        for (const char* site : {"telecom", "netcom", "backup"}) {
            sites.push_back(std::make_unique<test::MirrorSite>(
                body, site, "file.bin", "127.0.0." + std::to_string(++host)));
            sites.back()->SetRateLimit(rate);
            sites.back()->SetMaxTransfers(transfers);
        }
        auto opened =
            downloads::Core::Open(settings, [](const std::string&) -> Result<downloads::Looked> {
                return Fail(Failure::Invalid, "");  // no renewals here
            });
        if (opened.ok() && opened.value()->Connect().ok()) core = std::move(opened.value());
    }
    ~Rig() {
        if (!core) return;
        const pid_t pid = core->endpoint().process.pid;
        core.reset();
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    // A folder of its own for each round, so that every round starts from nothing.
    std::string NextDir() { return root.File("dl/" + std::to_string(++round)); }
};

bool Ended(downloads::Core& core, std::int64_t id, bool& verified) {
    const std::optional<downloads::Record> r = core.history().Get(id);
    if (!r || r->ended == 0) return false;
    verified = r->check == downloads::Check::Verified;
    return true;
}

void BM_CoreThreeSites(benchmark::State& state) {
    Rig rig(Body(kFileMiB), kRatePerConnection, 2);
    if (!rig.core) return state.SkipWithError("no private aria2");
    for (auto _ : state) {
        downloads::NewDownload file;
        file.code = "b" + std::to_string(rig.round);
        file.name = u"file.bin";
        file.sha1 = kBodySha1;
        for (const auto& s : rig.sites) file.links.push_back(s->url());
        file.dir = rig.NextDir();
        const auto start = std::chrono::steady_clock::now();
        const Result<downloads::Added> added = rig.core->Add(file);
        if (!added.ok()) return state.SkipWithError(added.failure().message.c_str());
        bool verified = false;
        while (!Ended(*rig.core, added->id, verified)) {
            rig.core->Tick();
            std::this_thread::sleep_for(20ms);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!verified) return state.SkipWithError("the file was not verified");
        // Forgotten, so that the next round downloads the same file again instead of
        // finding it complete.
        rig.core->history().Forget(added->id);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileMiB * kMiB);
    int peak = 0;
    for (const auto& s : rig.sites) peak += s->PeakTransfers();
    state.counters["connections"] = peak;
}

void BM_Aria2DefaultsOneSite(benchmark::State& state) {
    Rig rig(Body(kFileMiB), kRatePerConnection, 2);
    if (!rig.core) return state.SkipWithError("no private aria2");
    aria2::Client client(rig.core->endpoint());
    for (auto _ : state) {
        const std::string dir = rig.NextDir();
        const auto start = std::chrono::steady_clock::now();
        const Result<std::string> gid = client.AddUri(
            {rig.sites[0]->url()}, {{"dir", dir}, {"checksum", std::string("sha-1=") + kBodySha1}});
        if (!gid.ok()) return state.SkipWithError(gid.failure().message.c_str());
        for (;;) {
            const Result<aria2::Status> s = client.TellStatus(gid.value());
            if (!s.ok() || s.value().state == aria2::State::Error)
                return state.SkipWithError("the download failed");
            if (s.value().state == aria2::State::Complete) break;
            std::this_thread::sleep_for(20ms);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileMiB * kMiB);
}

// 200 downloads held by aria2 (a few active at a trickle, the rest waiting), all
// followed: the time and the RPC calls of one tick.
constexpr int kFollowed = 200;

void BM_FollowBatched(benchmark::State& state) {
    Rig rig(Body(1), 1024, 0);
    if (!rig.core) return state.SkipWithError("no private aria2");
    for (int i = 0; i < kFollowed; ++i) {
        downloads::NewDownload file;
        file.code = "f" + std::to_string(i);
        file.name = u"file.bin";
        file.links = {rig.sites[i % 3]->url()};
        file.dir = rig.NextDir();
        if (!rig.core->Add(file).ok()) return state.SkipWithError("could not add");
    }
    const std::uint64_t callsBefore = rig.core->RpcCalls();
    for (auto _ : state) rig.core->Tick();
    state.counters["calls_per_tick"] = static_cast<double>(rig.core->RpcCalls() - callsBefore) /
                                       static_cast<double>(state.iterations());
    state.counters["followed"] = kFollowed;
}

void BM_FollowOneCallEach(benchmark::State& state) {
    Rig rig(Body(1), 1024, 0);
    if (!rig.core) return state.SkipWithError("no private aria2");
    aria2::Client client(rig.core->endpoint());
    std::vector<std::string> gids;
    for (int i = 0; i < kFollowed; ++i) {
        const Result<std::string> gid =
            client.AddUri({rig.sites[i % 3]->url()}, {{"dir", rig.NextDir()}});
        if (!gid.ok()) return state.SkipWithError(gid.failure().message.c_str());
        gids.push_back(gid.value());
    }
    for (auto _ : state)
        for (const std::string& gid : gids) benchmark::DoNotOptimize(client.TellStatus(gid));
    state.counters["calls_per_tick"] = kFollowed;
    state.counters["followed"] = kFollowed;
}

BENCHMARK(BM_CoreThreeSites)
    ->Name("download/quillon/three-sites-12MiB")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aria2DefaultsOneSite)
    ->Name("download/aria2-defaults/one-site-12MiB")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowBatched)->Name("follow/quillon/200-downloads")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowOneCallEach)
    ->Name("follow/tellStatus-each/200-downloads")
    ->Unit(benchmark::kMillisecond);

}  // namespace
