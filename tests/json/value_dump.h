// A compact, kind-revealing text of a value for test expectations:
// E empty, N null, T/F booleans, i<n> integers, r<x> reals, "<text>" texts,
// {key=value,...} dictionaries, [value,...] collections, nothing for the reference
// to nothing.
#pragma once

#include <cstdio>
#include <string>

#include "json/Value.h"
#include "tests/support/test_support.h"

namespace quillon::test {

inline std::string Dump(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Empty:
            return "E";
        case Value::Kind::Null:
            return "N";
        case Value::Kind::Boolean:
            return v.AsBoolean() ? "T" : "F";
        case Value::Kind::Integer:
            return "i" + std::to_string(v.AsInteger());
        case Value::Kind::LongInteger:
            return "l" + std::to_string(v.AsLongInteger());
        case Value::Kind::Real: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "r%.17g", v.AsReal());
            return buf;
        }
        case Value::Kind::Text:
            return "\"" + U8(v.AsText()) + "\"";
        case Value::Kind::Dictionary: {
            if (!v.AsDictionary()) return "nothing";
            std::string s = "{";
            for (const auto& [k, item] : *v.AsDictionary()) {
                if (s.size() > 1) s += ",";
                s += U8(k) + "=" + Dump(item);
            }
            return s + "}";
        }
        case Value::Kind::Collection: {
            if (!v.AsCollection()) return "nothing";
            std::string s = "[";
            for (const auto& item : *v.AsCollection()) {
                if (s.size() > 1) s += ",";
                s += Dump(item);
            }
            return s + "]";
        }
        case Value::Kind::Object:
            return v.AsObject() ? "object" : "nothing";
        default:
            return "?";
    }
}

}  // namespace quillon::test
