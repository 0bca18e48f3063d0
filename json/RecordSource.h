// What the records export needs of a record source: a cursor over rows whose
// fields have names and values. Implementations raise quillon::Error on failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/Value.h"

namespace quillon {

struct Field {
    std::u16string Name;
    ::quillon::Value Value;
};

class RecordSource {
public:
    virtual ~RecordSource() = default;

    // 0 when closed.
    virtual std::int32_t State() = 0;
    // Past the last record / before the first. (EOF itself is a macro of <cstdio>.)
    virtual bool Eof() = 0;
    virtual bool Bof() = 0;
    // The current record's fields, in order.
    virtual std::vector<Field> Fields() = 0;
    virtual void MoveNext() = 0;
};

}  // namespace quillon
