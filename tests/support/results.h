// What tests compare of a call's result: the kind of its failure, or that it succeeded.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace quillon {

using Outcome = std::optional<Failure::Kind>;
inline constexpr Outcome kSucceeded = std::nullopt;

template <typename T>
Outcome OutcomeOf(const Result<T>& r) {
    return r.ok() ? kSucceeded : Outcome(r.failure().kind);
}

// The failure's words, for a test's message; empty when it succeeded.
template <typename T>
std::string WordsOf(const Result<T>& r) {
    return r.ok() ? std::string() : r.failure().message;
}

// The failure's code; 0 when it succeeded.
template <typename T>
int CodeOf(const Result<T>& r) {
    return r.ok() ? 0 : r.failure().code;
}

// The value, or a default one when the call failed.
template <typename T>
T ValueOrDefault(const Result<T>& r) {
    return r.ok() ? r.value() : T{};
}

}  // namespace quillon
