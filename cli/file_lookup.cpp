// The lookup behind `download`, as lookup::LookUp returns it, in the shape that
// command keeps.
#include <string>
#include <utility>

#include "cli/commands.h"
#include "lookup/Lookup.h"
#include "net/mGetJson.h"

namespace quillon::cli {

void WriteLookupBoxes(const lookup::Failure& failure) {
    // The box that the window's request shows for an untrusted certificate.
    if (failure.fetch == mGetJson::FetchFailure::CertificateRefused)
        WriteBox(mGetJson::kCertificateBoxText, u"Quillon");
}

Result<FoundFile> LookUpFile(std::u16string_view input, const mGetJson::Settings& request) {
    lookup::Result result = lookup::LookUp(input, request);
    WriteLookupBoxes(result.failure);
    if (!result.found) {
        using Kind = lookup::FailureKind;
        const Kind kind = result.failure.kind;
        return Fail(kind == Kind::NoCode || kind == Kind::BadCode ? Failure::Invalid
                    : kind == Kind::Refused                       ? Failure::Rpc
                                                                  : Failure::Transport,
                    std::move(result.failure.message));
    }
    FoundFile out;
    out.input = std::move(result.input);
    out.code = std::move(result.code);
    lookup::Found& found = *result.found;
    out.fileName = std::move(found.fileName);
    out.sha1 = std::move(found.sha1);
    for (int site = 0; site < lookup::kSites; ++site)
        out.links[site] = std::move(found.links[site]);
    return out;
}

}  // namespace quillon::cli
