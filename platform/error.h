// The one failure type that library code raises to its callers: a run-time error
// number with its description, in the numbering callers of these modules expect.
#pragma once

#include <stdexcept>
#include <string>

namespace quillon {

// Error numbers used across the libraries.
enum ErrorNumber : int {
    kErrInvalidCall = 5,
    kErrOverflow = 6,
    kErrOutOfMemory = 7,
    kErrSubscriptOutOfRange = 9,
    kErrTypeMismatch = 13,
    kErrOutOfStackSpace = 28,
    kErrFileNotFound = 53,
    kErrObjectRequired = 424,
    kErrCannotCreateObject = 429,
    kErrMethodNotSupported = 438,
    kErrDuplicateKey = 457,
};

class Error : public std::runtime_error {
public:
    // description is UTF-8.
    Error(int number, const std::string& description)
        : std::runtime_error(description), number_(number) {}

    // An error with the standard description of its number.
    explicit Error(int number);

    int number() const noexcept { return number_; }
    std::string description() const { return what(); }

    // The standard description of an error number ("Subscript out of range", ...).
    static std::string StandardDescription(int number);

private:
    int number_;
};

}  // namespace quillon
