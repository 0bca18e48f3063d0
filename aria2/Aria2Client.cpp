#include "aria2/Aria2Client.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <utility>

#include "json/JSON.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::aria2 {
namespace {

// A reply longer than this is no JSON-RPC answer of aria2's.
constexpr std::size_t kMaxReply = std::size_t{16} << 20;

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const size_t n = size * count;
    if (body->size() + n > kMaxReply) return 0;  // ends the transfer with a write error
    body->append(data, n);
    return n;
}

// OpenSSL's verification results (X509_V_ERR_*) that CURLINFO_SSL_VERIFYRESULT gives
// with libcurl's OpenSSL backend.
constexpr long kUnspecified = 1, kNoIssuer = 2, kNotYetValid = 9, kExpired = 10, kSelfSigned = 18,
               kSelfSignedInChain = 19, kNoLocalIssuer = 20, kCannotVerifyLeaf = 21,
               kUntrusted = 27;

bool OpenSslBackend() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string_view tls = info && info->ssl_version ? info->ssl_version : "";
    return tls.substr(0, 8) == "OpenSSL/";
}

// Why a certificate was not accepted (CURLE_PEER_FAILED_VERIFICATION). Other backends
// give their own numbers: Unknown, and libcurl's words tell.
CertificateTrouble TroubleOfCertificate(CURL* h, bool openSsl) {
    long result = 0;
    if (!openSsl || curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK)
        return CertificateTrouble::Unknown;
    switch (result) {
        case kNoIssuer:
        case kSelfSigned:
        case kSelfSignedInChain:
        case kNoLocalIssuer:
        case kCannotVerifyLeaf:
        case kUntrusted:
            return CertificateTrouble::Untrusted;
        case kExpired:
            return CertificateTrouble::Expired;
        case kNotYetValid:
            return CertificateTrouble::NotYetValid;
        // libcurl sets this before the handshake and OpenSSL's result when the chain
        // fails; the host name it checks itself after a chain that held.
        case kUnspecified:
            return CertificateTrouble::OtherHost;
        default:
            return CertificateTrouble::Unknown;
    }
}

// Runs once the connection stands and before anything is sent: a loopback peer must be
// proven ours, or the call ends with nothing sent.
struct PeerCheck {
    const Endpoint* endpoint;
    std::string refusal;
};

int CheckPeer(void* user, char* primaryIp, char* /*localIp*/, int primaryPort, int /*localPort*/) {
    auto* check = static_cast<PeerCheck*>(user);
    if (!primaryIp || !IsLoopbackAddress(primaryIp)) return CURL_PREREQFUNC_OK;
    const ProcessId& process = check->endpoint->process;
    const Result<void> proven = CheckLoopbackListener(
        primaryIp, static_cast<std::uint16_t>(primaryPort), process.pid > 0 ? &process : nullptr);
    if (proven) return CURL_PREREQFUNC_OK;
    check->refusal = proven.failure().message;
    return CURL_PREREQFUNC_ABORT;
}

Value Text(std::string_view utf8) { return Value(utf8::ToUtf16(utf8)); }

std::string Utf8(const Value* v) {
    return v && v->IsText() ? utf8::FromUtf16(v->AsText()) : std::string();
}

std::shared_ptr<Dictionary> DictionaryOf(const Value* v) {
    return v && v->kind() == Value::Kind::Dictionary ? v->AsDictionary() : nullptr;
}

std::shared_ptr<Collection> CollectionOf(const Value* v) {
    return v && v->kind() == Value::Kind::Collection ? v->AsCollection() : nullptr;
}

void ReadText(const Value* v, std::string& out) {
    if (v && v->IsText()) out = utf8::FromUtf16(v->AsText());
}

// aria2 gives its numbers as texts of decimal digits; a text of anything else, or out
// of the range of out, leaves out as it was.
template <typename T>
void ReadNumber(const Value* v, T& out) {
    if (!v || !v->IsText()) return;
    const std::string text = utf8::FromUtf16(v->AsText());
    if (text.empty() || text[0] < '0' || text[0] > '9') return;
    T n{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, n);
    if (error == std::errc() && stop == end) out = n;
}

void ReadFlag(const Value* v, bool& out) {
    if (!v || !v->IsText()) return;
    if (v->AsText() == u"true") out = true;
    if (v->AsText() == u"false") out = false;
}

Status ReadStatus(const Dictionary& d) {
    Status s;
    ReadText(d.Find(u"gid"), s.gid);
    ReadText(d.Find(u"status"), s.status);
    s.state = ParseState(s.status);
    ReadText(d.Find(u"errorCode"), s.errorCode);
    ReadNumber(d.Find(u"errorCode"), s.error);
    ReadText(d.Find(u"errorMessage"), s.errorMessage);
    ReadNumber(d.Find(u"totalLength"), s.totalLength);
    ReadNumber(d.Find(u"completedLength"), s.completedLength);
    ReadNumber(d.Find(u"downloadSpeed"), s.downloadSpeed);
    ReadNumber(d.Find(u"connections"), s.connections);
    ReadText(d.Find(u"dir"), s.dir);
    if (const auto files = CollectionOf(d.Find(u"files"))) {
        for (const Value& f : *files) {
            const auto file = DictionaryOf(&f);
            if (!file) continue;
            FileStatus& out = s.fileList.emplace_back();
            ReadNumber(file->Find(u"index"), out.index);
            ReadText(file->Find(u"path"), out.path);
            ReadNumber(file->Find(u"length"), out.length);
            ReadNumber(file->Find(u"completedLength"), out.completedLength);
            ReadFlag(file->Find(u"selected"), out.selected);
            if (const auto uris = CollectionOf(file->Find(u"uris"))) {
                for (const Value& u : *uris) {
                    const auto uri = DictionaryOf(&u);
                    if (!uri) continue;
                    UriStatus& link = out.uris.emplace_back();
                    ReadText(uri->Find(u"uri"), link.uri);
                    std::string state;
                    ReadText(uri->Find(u"status"), state);
                    link.state = ParseUriState(state);
                }
            }
            s.files.push_back(out.path);
        }
    }
    return s;
}

Value Texts(const std::vector<std::string>& texts) {
    auto list = std::make_shared<Collection>();
    for (const std::string& t : texts) list->Add(Text(t));
    return Value(list);
}

Result<std::string> TextResult(Result<Value> r) {
    if (!r) return r.failure();
    if (!r->IsText()) return Fail(Failure::Transport, "the result is not a text");
    return utf8::FromUtf16(r->AsText());
}

}  // namespace

Endpoint ParseEndpoint(std::string_view rpc, std::string_view secret) {
    Endpoint e;
    if (!rpc.empty()) e.url = rpc;
    // The user part ends where the settings' masking says it ends, so a secret that
    // is masked there is the one taken out here.
    const settings::UserPart user = settings::FindUserPart(e.url);
    if (user.found()) {
        if (user.token) e.secret = e.url.substr(user.password, user.end - user.password);
        e.url.erase(user.begin, user.end + 1 - user.begin);
    }
    if (!secret.empty()) e.secret = secret;
    return e;
}

Client::Client(Endpoint endpoint, long timeoutMs)
    : endpoint_(std::move(endpoint)), timeoutMs_(timeoutMs) {}

Result<Value> Client::Call(std::string_view method, std::vector<Value> params) {
    auto list = std::make_shared<Collection>();
    if (!endpoint_.secret.empty()) list->Add(Text("token:" + endpoint_.secret));
    for (Value& p : params) list->Add(std::move(p));
    return Post(method, Value(list));
}

Result<Value> Client::Post(std::string_view method, Value params) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return Fail(Failure::Transport, "libcurl did not start");
    static const bool openSsl = OpenSslBackend();

    auto request = std::make_shared<Dictionary>();
    const std::string id = "quillon-" + std::to_string(nextId_++);
    request->Add(u"jsonrpc", Value(u"2.0"));
    request->Add(u"id", Text(id));
    request->Add(u"method", Text(method));
    request->Add(u"params", std::move(params));
    const std::string body = utf8::FromUtf16(JSON::ToJsonText(Value(request)));

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Fail(Failure::Transport, "libcurl did not start");
    std::unique_ptr<curl_slist, ListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    std::string reply;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, endpoint_.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The request carries the secret: straight to aria2, never through a proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // https is verified, always: the chain and the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // With a file of certificate authorities, those alone, not the system's as well.
    if (!endpoint_.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, endpoint_.caFile.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs_);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs_);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    PeerCheck check{&endpoint_, {}};
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, CheckPeer);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &check);
    const CURLcode rc = curl_easy_perform(h);
    if (!check.refusal.empty())
        return Fail(Failure::Untrusted, check.refusal + "; Quillon sent it nothing");
    if (rc != CURLE_OK) {
        Failure failed =
            Fail(Failure::Transport, errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc), rc);
        if (rc == CURLE_PEER_FAILED_VERIFICATION)
            failed.certificate = TroubleOfCertificate(h, openSsl);
        return failed;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    const Value parsed = JSON::ParseJson(utf8::ToUtf16(reply));
    const bool faulty = !JSON::ParseErrorText().empty();
    const std::shared_ptr<Dictionary> answer =
        parsed.kind() == Value::Kind::Dictionary && !faulty ? parsed.AsDictionary() : nullptr;
    if (!answer)
        return Fail(Failure::Transport,
                    "HTTP " + std::to_string(status) + " without a JSON-RPC answer");
    if (const Value* error = answer->Find(u"error")) {
        const std::shared_ptr<Dictionary> e =
            error->kind() == Value::Kind::Dictionary ? error->AsDictionary() : nullptr;
        int code = 0;
        std::string message = "an error without words";
        if (e) {
            if (const Value* c = e->Find(u"code"); c && c->kind() == Value::Kind::Integer)
                code = c->AsInteger();
            if (const Value* m = e->Find(u"message"); m && m->IsText())
                message = utf8::FromUtf16(m->AsText());
        }
        return Fail(Failure::Rpc, message, code);
    }
    const Value* result = answer->Find(u"result");
    if (!result)
        return Fail(Failure::Transport,
                    "HTTP " + std::to_string(status) + " without a JSON-RPC result");
    return *result;
}

Result<std::string> Client::GetVersion() {
    Result<Value> r = Call("aria2.getVersion", {});
    if (!r) return r.failure();
    const std::shared_ptr<Dictionary> d = DictionaryOf(&*r);
    std::string version = d ? Utf8(d->Find(u"version")) : std::string();
    if (version.empty()) return Fail(Failure::Transport, "no version in the answer");
    return version;
}

Result<std::string> Client::AddUri(const std::vector<std::string>& uris, const Options& options) {
    auto list = std::make_shared<Collection>();
    for (const std::string& u : uris) list->Add(Text(u));
    auto dict = std::make_shared<Dictionary>();
    for (const auto& [name, value] : options) dict->SetItem(utf8::ToUtf16(name), Text(value));
    return TextResult(Call("aria2.addUri", {Value(list), Value(dict)}));
}

Result<Status> Client::TellStatus(const std::string& gid) {
    Result<Value> r = Call("aria2.tellStatus", {Text(gid)});
    if (!r) return r.failure();
    const auto d = DictionaryOf(&*r);
    if (!d) return Fail(Failure::Transport, "the status is not an object");
    return ReadStatus(*d);
}

Result<std::vector<Status>> Client::TellAll(const std::vector<std::string>& keys) {
    // Each call of a multicall carries the secret itself: the multicall's only
    // parameter is the list of calls.
    const auto call = [&](std::u16string_view method, std::vector<Value> params) {
        auto list = std::make_shared<Collection>();
        if (!endpoint_.secret.empty()) list->Add(Text("token:" + endpoint_.secret));
        for (Value& p : params) list->Add(std::move(p));
        list->Add(Texts(keys));
        auto d = std::make_shared<Dictionary>();
        d->Add(u"methodName", Value(method));
        d->Add(u"params", Value(list));
        return Value(d);
    };
    auto calls = std::make_shared<Collection>();
    calls->Add(call(u"aria2.tellActive", {}));
    calls->Add(call(u"aria2.tellWaiting", {Value(0), Value(kTellAllLimit)}));
    calls->Add(call(u"aria2.tellStopped", {Value(0), Value(kTellAllLimit)}));
    auto params = std::make_shared<Collection>();
    params->Add(Value(calls));

    Result<Value> r = Post("system.multicall", Value(params));
    if (!r) return r.failure();
    const auto answers = CollectionOf(&*r);
    if (!answers || answers->Count() != calls->Count())
        return Fail(Failure::Transport, "the answer is not one result for each of 3 calls");
    std::vector<Status> out;
    for (const Value& answer : *answers) {
        // A call that failed answers with an error object in place of its result.
        if (const auto fault = DictionaryOf(&answer)) {
            Failure failed = Fail(Failure::Rpc, "an error without words");
            if (const Value* c = fault->Find(u"code"); c && c->kind() == Value::Kind::Integer)
                failed.code = c->AsInteger();
            ReadText(fault->Find(u"message"), failed.message);
            return failed;
        }
        // A call that succeeded answers with a list holding its result.
        const auto wrapped = CollectionOf(&answer);
        const auto list =
            wrapped && wrapped->Count() == 1 ? CollectionOf(&wrapped->Item(1)) : nullptr;
        if (!list) return Fail(Failure::Transport, "a call's result is not a list of downloads");
        for (const Value& item : *list)
            if (const auto d = DictionaryOf(&item)) out.push_back(ReadStatus(*d));
    }
    return out;
}

Result<std::string> Client::Pause(const std::string& gid) {
    return TextResult(Call("aria2.pause", {Text(gid)}));
}

Result<std::string> Client::Unpause(const std::string& gid) {
    return TextResult(Call("aria2.unpause", {Text(gid)}));
}

Result<std::string> Client::Remove(const std::string& gid) {
    return TextResult(Call("aria2.remove", {Text(gid)}));
}

Result<std::string> Client::ForceRemove(const std::string& gid) {
    return TextResult(Call("aria2.forceRemove", {Text(gid)}));
}

Result<UriChange> Client::ChangeUri(const std::string& gid, const std::vector<std::string>& delUris,
                                    const std::vector<std::string>& addUris, int fileIndex) {
    Result<Value> r =
        Call("aria2.changeUri", {Text(gid), Value(fileIndex), Texts(delUris), Texts(addUris)});
    if (!r) return r.failure();
    // Two numbers: the links taken out, the links added.
    const auto counts = CollectionOf(&*r);
    const auto count = [&](std::int32_t n) -> const Value* {
        const Value& v = counts->Item(n);
        return v.kind() == Value::Kind::Integer && v.AsInteger() >= 0 ? &v : nullptr;
    };
    if (!counts || counts->Count() != 2 || !count(1) || !count(2))
        return Fail(Failure::Transport, "the answer is not two counts");
    return UriChange{count(1)->AsInteger(), count(2)->AsInteger()};
}

namespace {

Result<Options> OptionsResult(Result<Value> r) {
    if (!r) return r.failure();
    const auto d = DictionaryOf(&*r);
    if (!d) return Fail(Failure::Transport, "the options are not an object");
    Options out;
    for (const auto& [name, value] : *d)
        if (value.IsText())
            out.emplace_back(utf8::FromUtf16(name), utf8::FromUtf16(value.AsText()));
    return out;
}

}  // namespace

Result<Options> Client::GetOption(const std::string& gid) {
    return OptionsResult(Call("aria2.getOption", {Text(gid)}));
}

Result<Options> Client::GetGlobalOption() {
    return OptionsResult(Call("aria2.getGlobalOption", {}));
}

Result<std::string> Client::RemoveDownloadResult(const std::string& gid) {
    return TextResult(Call("aria2.removeDownloadResult", {Text(gid)}));
}

Result<std::string> Client::Shutdown() { return TextResult(Call("aria2.shutdown", {})); }

}  // namespace quillon::aria2
