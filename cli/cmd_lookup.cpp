// quillon-cli lookup INPUT: the fetch button's lookup, rendered as the window shows
// it. Log lines go to standard output as the window's log shows them, message boxes
// to standard error as "TITLE: TEXT"; exit 0 when the boxes were filled.
// lookup --json INPUT...: one JSON object a line per input instead, exit 0 when all
// were found.
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "lookup/LogText.h"
#include "lookup/Lookup.h"
#include "net/mGetJson.h"
#include "platform/utf8.h"
#include "settings/Settings.h"

namespace quillon::cli {
namespace {

void Log(std::u16string_view strD) {
    // Log lines carry the reply's texts: no forged lines, no terminal controls.
    WriteOut(TerminalSafe(lookup::LogLine(strD)) + "\n");
    // Interleaves with the boxes on standard error as they happened.
    std::fflush(stdout);
}

// A JSON string of the text as UTF-8, as it is: only the quote, the backslash and
// the control characters are escaped; the bidirectional-text controls too, which
// would reorder what a terminal shows.
std::string JsonString(std::u16string_view text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (c == u'\t') {
            out += u"\\t";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || utf8::IsBidiControl(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out.append(buf, buf + 6);
        } else {
            out += c;
        }
    }
    out += u'"';
    return utf8::FromUtf16(out);
}

// The line of one input: its code (as the lookup normalised it) and the file or why not.
std::string JsonLine(std::u16string_view input, const lookup::LookedUp& r) {
    std::string line =
        "{\"input\":" + JsonString(input) + ",\"code\":" + JsonString(lookup::NormaliseCode(input));
    if (r.ok()) {
        line += ",\"fileName\":" + JsonString(r->fileName) + ",\"sha1\":" + JsonString(r->sha1) +
                ",\"links\":{";
        for (int site = 0; site < lookup::kSites; ++site) {
            const std::u16string& link = r->links[site];
            if (site > 0) line += ',';
            line += "\"" + std::string(lookup::kSiteNames[site]) +
                    "\":" + (link.empty() ? std::string("null") : JsonString(link));
        }
        line += "}";
    } else {
        line += ",\"error\":" + JsonString(utf8::ToUtf16(r.failure().message));
    }
    return line + "}\n";
}

// lookup --json INPUT...: one JSON object a line for each input.
int LookupJson(const Args& inputs, const mGetJson::Settings& request) {
    bool all = true;
    for (const std::string& input : inputs) {
        const std::u16string text = utf8::ToUtf16(input);
        const lookup::LookedUp r = lookup::LookUp(text, request);
        if (!r.ok()) WriteLookupBoxes(r.failure());
        all = all && r.ok();
        WriteOut(JsonLine(text, r));
    }
    return all ? 0 : 1;
}

// The window's log lines and boxes for what the lookup brought.
int Render(const lookup::LookedUp& r) {
    if (r.ok()) {
        const std::u16string* texts[5] = {&r->fileName, &r->sha1, &r->links[0], &r->links[1],
                                          &r->links[2]};
        for (int box = 0; box < 5; ++box) {
            std::u16string line(lookup::kBoxLogs[box]);
            line += box >= 2 && texts[box]->empty() ? lookup::kNoLinkLog
                                                    : std::u16string_view(*texts[box]);
            Log(line);
        }
        return 0;
    }
    const lookup::Failure& f = r.failure();
    switch (f.kind) {
        case lookup::FailureKind::NoReply:
            WriteLookupBoxes(f);
            WriteErr("quillon-cli: " + TerminalSafe(utf8::ToUtf16(f.message)) + "\n");
            break;
        case lookup::FailureKind::ParseErrors:
            WriteBox(f.parseErrors, lookup::kParseErrorsTitle);
            Log(lookup::kParseErrorsLog);
            break;
        case lookup::FailureKind::Refused:
            // A message without text of its own shows no box.
            if (f.serviceMessage)
                WriteBox(std::u16string(lookup::kRefusedLabel) + *f.serviceMessage,
                         lookup::kRefusedTitle);
            Log(lookup::kRefusedLog);
            break;
        case lookup::FailureKind::BadCode:
            WriteErr("quillon-cli: " + f.message + "\n");
            break;
        default:  // not JSON: the log ends at the request, as the window's does
            break;
    }
    return 1;
}

}  // namespace

int LookupCommand(const Args& args, const settings::Settings& settings) {
    const mGetJson::Settings request = mGetJson::RequestSettings(settings);
    if (!args.empty() && args[0] == "--json") {
        if (args.size() < 2) {
            WriteErr("usage: quillon-cli lookup --json INPUT...\n");
            return kExitUsage;
        }
        return LookupJson(Args(args.begin() + 1, args.end()), request);
    }
    if (args.size() != 1) {
        WriteErr("usage: quillon-cli lookup INPUT\n");
        return kExitUsage;
    }
    std::setlocale(LC_TIME, "");
    const std::u16string input = utf8::ToUtf16(args[0]);
    const std::u16string code = lookup::NormaliseCode(input);
    // The window would send "?" in place of such a character; here it is refused.
    if (RefuseUnrepresentable(code, "the pickup code")) return 1;
    if (code.empty()) {
        Log(lookup::kEnterCodeLog);
        return 1;
    }
    Log(std::u16string(lookup::kTryingLog) + code);
    Log(lookup::kStartingLog);
    return Render(lookup::LookUp(input, request));
}

}  // namespace quillon::cli
