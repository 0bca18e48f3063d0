// Reading what the writer wrote with nlohmann's strict reader: the independent check
// that a written text is JSON and holds the members the test expects.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tests/support/test_support.h"

namespace quillon::test {

using Strict = nlohmann::ordered_json;

// What a strict JSON reader makes of a text (UTF-8); a test failure when it refuses it.
inline Strict StrictRead(std::string_view utf8) {
    try {
        return Strict::parse(utf8);
    } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "not JSON (" << e.what() << "): " << utf8;
        return Strict::value_t::discarded;
    }
}

inline Strict StrictRead(std::u16string_view text) { return StrictRead(U8(text)); }

// A records document is a JavaScript expression: JSON in parentheses, with the
// apostrophe of a value escaped as \' (a form JSON lacks). Unwrapped, it must be
// strict JSON.
inline Strict StrictRecords(std::string_view document) {
    if (document.size() < 4 || document.substr(0, 2) != "( " ||
        document.substr(document.size() - 2) != " )") {
        ADD_FAILURE() << "not a records document: " << document;
        return Strict::value_t::discarded;
    }
    std::string json;
    for (std::size_t i = 2; i < document.size() - 2; ++i) {
        if (document[i] == '\\' && document[i + 1] == '\'') continue;
        json += document[i];
        if (document[i] == '\\') json += document[++i];
    }
    return StrictRead(json);
}

inline Strict StrictRecords(std::u16string_view document) { return StrictRecords(U8(document)); }

}  // namespace quillon::test
