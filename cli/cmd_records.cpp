// quillon-cli records: the records document of an SQLite query's rows (the database
// is opened read-only) or of "|"/"~"-delimited text.
#include "cli/commands.h"
#include "json/JSON.h"
#include "platform/error.h"
#include "recordset/SqliteRecordset.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

constexpr const char* kUsage =
    "usage: quillon-cli records DATABASE SQL\n"
    "       quillon-cli records --delimited TEXT\n";

int Delimited(const std::string& text) {
    std::u16string document;
    try {
        document = JSON::ExportDelimitedJson(utf8::ToUtf16(text));
    } catch (const Error& e) {
        WriteErr("quillon-cli: a delimited record has a name without a value (" + e.description() +
                 ")\n");
        return kExitUsage;
    }
    WriteOut(utf8::FromUtf16(document) + "\n");
    return 0;
}

// maxChars: the longest records document built (max_document_chars).
int Query(const std::string& database, const std::string& sql, std::size_t maxChars) {
    try {
        SqliteRecordset records(database, utf8::ToUtf16(sql));
        const std::u16string document = JSON::ExportRecordsetJson(records, maxChars);
        if (document.empty()) {
            // The export swallows the failure; the source still knows what it was.
            const std::string reason = records.LastError();
            WriteErr("quillon-cli: cannot export the rows: " +
                     (reason.empty() ? std::string("a value has no text form") : reason) + "\n");
            return kExitUsage;
        }
        WriteOut(utf8::FromUtf16(document) + "\n");
        return 0;
    } catch (const Error& e) {
        WriteErr("quillon-cli: " + e.description() + "\n");
        return kExitUsage;
    }
}

}  // namespace

int RecordsCommand(const Args& args, const settings::Settings& settings) {
    if (args.size() != 2) {
        WriteErr(kUsage);
        return kExitUsage;
    }
    if (args[0] == "--delimited") return Delimited(args[1]);
    if (!args[0].empty() && args[0][0] == '-' && args[0] != "-") {
        WriteErr("quillon-cli: unknown option " + args[0] + "\n" + kUsage);
        return kExitUsage;
    }
    return Query(args[0], args[1], static_cast<std::size_t>(settings.maxDocumentChars));
}

}  // namespace quillon::cli
