// Automation objects created by ProgID and called by method name, the stand-in for
// COM late binding: a registry of factories, typed arguments, and properties.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::automation {

// One argument or result of an automation call. The kind is kept exactly as the
// caller chose it, so a callee can tell a text passed by reference from one
// passed by value.
class Variant {
public:
    enum class Kind { Empty, TextRef, Text, Int16, Bool };

    Variant() = default;
    // A text passed by reference: the callee reads and may write the caller's text.
    static Variant TextRef(std::u16string& target);
    static Variant Text(std::u16string value);
    static Variant Int16(std::int16_t value);
    static Variant Bool(bool value);

    Kind kind() const { return kind_; }
    bool IsText() const { return kind_ == Kind::Text || kind_ == Kind::TextRef; }
    // The text of a Text or TextRef argument; Error 13 (type mismatch) otherwise.
    const std::u16string& AsText() const;
    // The number of an Int16 argument; Error 13 otherwise.
    std::int16_t AsInt16() const;
    // The value of a Bool argument; Error 13 otherwise.
    bool AsBool() const;
    // Writes through a TextRef argument; Error 13 for any other kind.
    void SetReferencedText(std::u16string value) const;

private:
    Kind kind_ = Kind::Empty;
    std::u16string text_;
    std::u16string* ref_ = nullptr;
    std::int16_t int16_ = 0;
    bool bool_ = false;
};

// An object reached by name. Failures are quillon::Error: an unknown method or
// property is Error 438; objects raise their own numbers for other faults.
class AutomationObject {
public:
    virtual ~AutomationObject() = default;
    virtual Variant Call(std::u16string_view method, std::vector<Variant> args);
    virtual Variant GetProperty(std::u16string_view name);
    virtual void SetProperty(std::u16string_view name, const Variant& value);
};

using Factory = std::function<std::shared_ptr<AutomationObject>()>;

// Member and ProgID names compare without regard to ASCII letter case, as
// automation names do.
bool SameName(std::u16string_view a, std::u16string_view b);

// Adds or replaces the factory for a ProgID.
void RegisterProgID(std::u16string_view progId, Factory factory);
// Registers the factory only when nothing is registered under the ProgID yet; true
// when it did. For default objects that must not replace a caller's own.
bool RegisterProgIDIfAbsent(std::u16string_view progId, Factory factory);
// Removes a ProgID; unknown names are ignored.
void UnregisterProgID(std::u16string_view progId);

// A new object of the ProgID's factory. Error 429 when nothing is registered
// under the ProgID or its factory gives no object.
std::shared_ptr<AutomationObject> CreateObject(std::u16string_view progId);

// The objects registered from the start: "InternetExplorer.Application" (a
// stored Visible property; Navigate(url) opens the address with the browser).
// No download-manager ProgID is among them.

// Registers a factory for the life of the object and restores the previous
// registration (or none) afterwards; a seam for tests.
class ScopedProgID {
public:
    ScopedProgID(std::u16string_view progId, Factory factory);
    ~ScopedProgID();
    ScopedProgID(const ScopedProgID&) = delete;
    ScopedProgID& operator=(const ScopedProgID&) = delete;

private:
    std::u16string progId_;
    Factory previous_;
};

}  // namespace quillon::automation
