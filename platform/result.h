// What a call of Quillon's own code returns: its value, or a failure that says why
// (its kind, a code and words a user can act on). The design's numbered errors stay
// the exception type of platform/error.h.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon {

// Why an https certificate was not accepted.
enum class CertificateTrouble {
    None,
    Untrusted,    // no certificate authority at hand signed it
    Expired,      // past its end date
    NotYetValid,  // before its start date
    OtherHost,    // made out for other names than the address's host
    Unknown,      // not accepted; the transport's words say why
};

struct Failure {
    enum class Kind {
        Transport,  // nothing answered, or not in the expected protocol; a file not read or written
        Rpc,        // the other side answered with an error (its code and message)
        Untrusted,  // a peer or a file not proven to be ours: it was sent or given nothing
        NotInstalled,  // a program needed is not installed
        Invalid,       // the request itself cannot be carried out as it stands
    };
    // Failure::Rpc as well as Failure::Kind::Rpc.
    using enum Kind;

    Kind kind = Kind::Transport;
    int code = 0;         // the other side's error code, or the transport's (libcurl's, errno)
    std::string message;  // why, in words a user can act on
    // For a transport failure over https that is the certificate's: what was wrong with it.
    CertificateTrouble certificate = CertificateTrouble::None;
};

// A failure of this kind, with these words.
inline Failure Fail(Failure::Kind kind, std::string message, int code = 0) {
    return Failure{kind, code, std::move(message), CertificateTrouble::None};
}

template <typename U, typename T, typename E, typename Self>
concept ValueSource =
    !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, E> &&
    !std::is_same_v<std::remove_cvref_t<U>, Self> && std::is_convertible_v<U&&, T> &&
    !std::is_convertible_v<U&&, E>;

// A value of type T, or a failure of type E. T need not be default-constructible.
template <typename T, typename E = Failure>
class Result {
public:
    using value_type = T;
    using failure_type = E;

    Result(const T& value) : held_(std::in_place_index<0>, value) {}
    Result(T&& value) : held_(std::in_place_index<0>, std::move(value)) {}
    // Anything that converts to T without a cast, such as a text literal for a
    // std::string; never another result (its explicit bool would pass for a value).
    template <typename U>
    requires ValueSource<U, T, E, Result> Result(U&& value)
        : held_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(const E& failure) : held_(std::in_place_index<1>, failure) {}
    Result(E&& failure) : held_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const noexcept { return held_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok(); otherwise std::bad_variant_access.
    T& value() & { return std::get<0>(held_); }
    const T& value() const& { return std::get<0>(held_); }
    T&& value() && { return std::get<0>(std::move(held_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or fallback when it failed.
    template <typename U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    // Only when !ok(); otherwise std::bad_variant_access.
    const E& failure() const& { return std::get<1>(held_); }
    E& failure() & { return std::get<1>(held_); }
    E&& failure() && { return std::get<1>(std::move(held_)); }

private:
    std::variant<T, E> held_;
};

// Done, or a failure.
template <typename E>
class Result<void, E> {
public:
    using value_type = void;
    using failure_type = E;

    Result() = default;
    Result(const E& failure) : failure_(failure) {}
    Result(E&& failure) : failure_(std::move(failure)) {}

    bool ok() const noexcept { return !failure_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    // Only when !ok(); otherwise std::bad_optional_access.
    const E& failure() const& { return failure_.value(); }
    E& failure() & { return failure_.value(); }
    E&& failure() && { return std::move(failure_).value(); }

private:
    std::optional<E> failure_;
};

// The result that says "done" of a Result<void>.
inline Result<void> Done() { return {}; }

}  // namespace quillon
