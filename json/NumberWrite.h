// The JSON writer's numbers: integers, reals as the shortest text that reads back,
// and dates, written as digits straight into the output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/Output.h"

namespace quillon {
struct Date;
}

namespace quillon::JSON::detail {

// Room an integer or a real takes at most, with the units that WriteDigits may
// write past its end.
inline constexpr std::size_t kNumberRoom = 64;

// Writes n at o (room for kNumberRoom units); returns the end.
char16_t* WriteInteger(char16_t* o, std::int64_t n);

inline void AppendInteger(Output& out, std::int64_t n) {
    char16_t* const o = out.Room(kNumberRoom);
    out.Commit(static_cast<std::size_t>(WriteInteger(o, n) - o));
}

// Writes r at o (room for kNumberRoom units); returns the end. Integral reals inside
// the 32-bit range are written as integers; every other real keeps a "." or an
// exponent, so that it never reads back as an overflowing integer. to_chars writes
// "." whatever the locale.
[[gnu::noinline]] char16_t* WriteReal(char16_t* o, double r);

inline void AppendReal(Output& out, double r) { out.CommitTo(WriteReal(out.Room(kNumberRoom), r)); }

// The date's text form: "YYYY-MM-DD HH:MM:SS" to the nearest second, and only
// "YYYY-MM-DD" at midnight, as a date-only value prints. Error 6 outside the calendar.
[[gnu::noinline]] void AppendDateText(Output& out, Date date);

}  // namespace quillon::JSON::detail
