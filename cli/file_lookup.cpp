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
    lookup::LookedUp result = lookup::LookUp(input, request);
    if (!result.ok()) {
        WriteLookupBoxes(result.failure());
        return Fail(lookup::KindOf(result.failure().kind), std::move(result.failure().message));
    }
    lookup::Found& found = *result;
    FoundFile out;
    out.input = std::move(found.input);
    out.code = std::move(found.code);
    out.fileName = std::move(found.fileName);
    out.sha1 = std::move(found.sha1);
    for (int site = 0; site < lookup::kSites; ++site)
        out.links[site] = std::move(found.links[site]);
    return out;
}

}  // namespace quillon::cli
