// The ANSI code page: how texts (UTF-16) become bytes and back wherever bytes are
// needed. CP936 (GBK) by default, another iconv code page set once at start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::codepage {

// The iconv name of the ANSI code page in use: the one last set, "CP936" until then.
std::string AnsiCodePage();

// Whether iconv converts between the named code page and UTF-16 both ways.
bool IsKnownCodePage(std::string_view name);

// Makes the named code page the ANSI code page of every thread (conversions already
// running finish with the old one); false, and nothing changes, when iconv does not
// know it.
bool SetAnsiCodePage(std::string_view name);

// Text to ANSI bytes. A character the code page cannot hold (a lone surrogate
// included) becomes "?". Never throws, never stops early.
std::string ToAnsi(std::u16string_view text);

// The index of the first character of the text that the code page cannot hold (a
// lone surrogate included; a pair counts from its first unit), or nothing when it
// holds them all: for callers that must refuse rather than send "?".
std::optional<std::size_t> FirstUnrepresentable(std::u16string_view text);

// Whether bytes 00-7F and characters U+0000-U+007F are the same both ways in the
// code page in use (true for CP936): ASCII text and its bytes then agree unit for unit.
bool AsciiCompatible();

// ANSI bytes to text. A byte sequence the code page cannot read becomes U+FFFD.
// Never throws, never stops early.
std::u16string FromAnsi(std::string_view bytes);

}  // namespace quillon::codepage
