#include "json/JSON.h"
namespace quillon::JSON {
Value ParseJson(const std::u16string&) { return Value::Nothing(); }
Value ParseJson(std::u16string_view) { return Value::Nothing(); }
std::u16string ParseErrorText() { return {}; }
void ClearParseErrorText() {}
std::u16string ClearParseErrorTextEx() { return {}; }
}
