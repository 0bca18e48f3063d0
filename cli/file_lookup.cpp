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

FileLookup LookUpFile(std::u16string_view input, const mGetJson::Settings& request) {
    lookup::Result result = lookup::LookUp(input, request);
    WriteLookupBoxes(result.failure);
    FileLookup out;
    out.input = std::move(result.input);
    out.code = std::move(result.code);
    if (!result.found) {
        out.error = std::move(result.failure.message);
        return out;
    }
    lookup::Found& found = *result.found;
    out.fileName = std::move(found.fileName);
    out.sha1 = std::move(found.sha1);
    for (int site = 0; site < lookup::kSites; ++site)
        out.links[site] = std::move(found.links[site]);
    return out;
}

}  // namespace quillon::cli
