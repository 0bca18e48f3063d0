#include "json/JSON.h"
namespace quillon::JSON {
std::u16string ToJsonText(const Value&) { return {}; }
}
