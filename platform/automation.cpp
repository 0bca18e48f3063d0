/*
 * Lets callers create objects by ProgID and call their members by name with typed Variant
 * arguments. A process-wide registry maps ProgIDs, compared without regard to ASCII case, to
 * factories under one mutex, and starts with the browser application. CreateObject copies a
 * factory out under the lock and runs it outside. The base object's members all throw
 * method-not-supported, so each object overrides only what it answers. ScopedProgID swaps a
 * registration in and puts the old one back when it ends.
 */
#include "platform/automation.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/shell.h"

namespace quillon::automation {

// Only the address is kept, so the target must outlive this Variant and every copy of it.
Variant Variant::TextRef(std::u16string& target) {
    Variant v;
    v.kind_ = Kind::TextRef;
    v.ref_ = &target;
    return v;
}

Variant Variant::Text(std::u16string value) {
    Variant v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(value);
    return v;
}

Variant Variant::Int16(std::int16_t value) {
    Variant v;
    v.kind_ = Kind::Int16;
    v.int16_ = value;
    return v;
}

Variant Variant::Bool(bool value) {
    Variant v;
    v.kind_ = Kind::Bool;
    v.bool_ = value;
    return v;
}

// The reference points into the caller's text for TextRef and into this Variant for Text, so it
// lives only as long as that owner.
const std::u16string& Variant::AsText() const {
    if (kind_ == Kind::TextRef) return *ref_;
    if (kind_ == Kind::Text) return text_;
    throw Error(kErrTypeMismatch);
}

std::int16_t Variant::AsInt16() const {
    if (kind_ != Kind::Int16) throw Error(kErrTypeMismatch);
    return int16_;
}

bool Variant::AsBool() const {
    if (kind_ != Kind::Bool) throw Error(kErrTypeMismatch);
    return bool_;
}

// Const because it writes through the stored address, not into the Variant itself.
void Variant::SetReferencedText(std::u16string value) const {
    if (kind_ != Kind::TextRef) throw Error(kErrTypeMismatch);
    *ref_ = std::move(value);
}

Variant AutomationObject::Call(std::u16string_view, std::vector<Variant>) {
    throw Error(kErrMethodNotSupported);
}

Variant AutomationObject::GetProperty(std::u16string_view) { throw Error(kErrMethodNotSupported); }

void AutomationObject::SetProperty(std::u16string_view, const Variant&) {
    throw Error(kErrMethodNotSupported);
}

// Folds only A-Z, so "navigate" matches "Navigate" while any other letters must match exactly.
bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// The browser's application object: a visible flag and navigation to an address.
class BrowserApplication : public AutomationObject {
public:
    Variant Call(std::u16string_view method, std::vector<Variant> args) override {
        if (SameName(method, u"Navigate")) {
            // Navigate(URL, [Flags], [TargetFrameName], [PostData], [Headers])
            if (args.empty() || args.size() > 5) throw Error(kErrInvalidCall);
            // Only the address is used; a first argument that is not text fails in AsText with a
            // type mismatch.
            shell::OpenWithBrowser(args[0].AsText());
            return {};
        }
        if (SameName(method, u"Quit")) return {};
        throw Error(kErrMethodNotSupported);
    }
    Variant GetProperty(std::u16string_view name) override {
        if (SameName(name, u"Visible")) return Variant::Bool(visible_);
        throw Error(kErrMethodNotSupported);
    }
    void SetProperty(std::u16string_view name, const Variant& value) override {
        if (!SameName(name, u"Visible")) throw Error(kErrMethodNotSupported);
        // A value that is not a Bool throws before the flag changes.
        visible_ = value.AsBool();
    }

private:
    bool visible_ = false;
};

// Keys are kept as registered; lookups compare without regard to ASCII case.
struct NameLess {
    static char16_t Fold(char16_t c) {
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    using is_transparent = void;
    // Folds the same way as SameName; when one name is a prefix of the other, the shorter sorts
    // first, e.g. "ab" before "abc".
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t x = Fold(a[i]), y = Fold(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::u16string, Factory, NameLess> factories;

    Registry() {
        factories.emplace(u"InternetExplorer.Application",
                          [] { return std::make_shared<BrowserApplication>(); });
    }
};

Registry& TheRegistry() {
    // Built once on first use, which is also when the browser application is registered.
    static Registry registry;
    return registry;
}

Factory Find(std::u16string_view progId) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(progId);
    // A copy, so the caller may run it after the lock is released.
    return it == r.factories.end() ? Factory() : it->second;
}

}  // namespace

void RegisterProgID(std::u16string_view progId, Factory factory) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(progId);
    // Erased first because emplace keeps an existing key; the new spelling becomes the key, and an
    // empty factory leaves the name unregistered.
    if (it != r.factories.end()) r.factories.erase(it);
    if (factory) r.factories.emplace(std::u16string(progId), std::move(factory));
}

bool RegisterProgIDIfAbsent(std::u16string_view progId, Factory factory) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // An empty factory is refused as well as a name already taken.
    if (!factory || r.factories.find(progId) != r.factories.end()) return false;
    r.factories.emplace(std::u16string(progId), std::move(factory));
    return true;
}

void UnregisterProgID(std::u16string_view progId) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(progId);
    if (it != r.factories.end()) r.factories.erase(it);
}

std::shared_ptr<AutomationObject> CreateObject(std::u16string_view progId) {
    // The factory runs outside the lock, so it may itself create objects.
    Factory factory = Find(progId);
    if (!factory) throw Error(kErrCannotCreateObject);
    std::shared_ptr<AutomationObject> object = factory();
    if (!object) throw Error(kErrCannotCreateObject);
    return object;
}

ScopedProgID::ScopedProgID(std::u16string_view progId, Factory factory)
    : progId_(progId), previous_(Find(progId)) {
    RegisterProgID(progId_, std::move(factory));
}

ScopedProgID::~ScopedProgID() {
    // With no earlier factory the name is removed rather than left with this one.
    if (previous_)
        RegisterProgID(progId_, std::move(previous_));
    else
        UnregisterProgID(progId_);
}

}  // namespace quillon::automation
