/*
 * Maps run-time error numbers to their standard English descriptions and hands that description to
 * the one-argument Error constructor, so each Error built from a number carries both number and
 * text.
 */
#include "platform/error.h"

namespace quillon {

// Delegates to the two-argument constructor; StandardDescription runs first to build the
// runtime_error message.
Error::Error(int number) : Error(number, StandardDescription(number)) {}

std::string Error::StandardDescription(int number) {
    switch (number) {
        case kErrInvalidCall: return "Invalid procedure call or argument";
        case kErrOverflow: return "Overflow";
        case kErrOutOfMemory: return "Out of memory";
        case kErrSubscriptOutOfRange: return "Subscript out of range";
        case kErrTypeMismatch: return "Type mismatch";
        case kErrOutOfStackSpace: return "Out of stack space";
        case kErrFileNotFound: return "File not found";
        case kErrObjectRequired: return "Object required";
        case kErrCannotCreateObject: return "ActiveX component can't create object";
        case kErrMethodNotSupported: return "Object doesn't support this property or method";
        case kErrDuplicateKey: return "This key is already associated with an element of this collection";
        // Any number not listed, zero and negatives included, gets this generic text.
        default: return "Application-defined or object-defined error";
    }
}

}  // namespace quillon
