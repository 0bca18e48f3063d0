/*
 * Tests the automation layer. CreateObject looks up a factory by ProgID in a registry that ignores
 * letter case. A ScopedProgID registration lasts for one scope and then restores the factory that
 * was there before. Variant arguments keep their kind, and a TextRef argument writes back to the
 * caller's string. EchoObject is the smallest AutomationObject that can check dispatch, errors and
 * those writes.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tests/support/test_support.h"

namespace quillon::automation {
namespace {

// Answers Echo(text) with its argument and writes "seen" through a reference.
class EchoObject : public AutomationObject {
public:
    // SameName lets "echo" match, as the first test shows. A single TextRef argument is
    // overwritten before its text is read, so the call returns "seen"; a plain Text argument comes
    // back unchanged.
    Variant Call(std::u16string_view method, std::vector<Variant> args) override {
        if (!SameName(method, u"Echo")) throw Error(kErrMethodNotSupported);
        if (args.size() == 1 && args[0].kind() == Variant::Kind::TextRef)
            args[0].SetReferencedText(u"seen");
        return Variant::Text(args.at(0).AsText());
    }
};

using quillon::test::ErrorNumberOf;

// A ProgID creates objects only while its ScopedProgID lives; a factory that returns null also
// fails with kErrCannotCreateObject.
TEST(Automation, CreatesRegisteredObjectsOnlyWhileRegistered) {
    EXPECT_EQ(ErrorNumberOf([] { CreateObject(u"Quillon.Test.Echo"); }), kErrCannotCreateObject);
    {
        ScopedProgID scope(u"Quillon.Test.Echo", [] { return std::make_shared<EchoObject>(); });
        auto a = CreateObject(u"Quillon.Test.Echo");
        auto b = CreateObject(u"quillon.test.ECHO");  // ProgIDs ignore letter case
        ASSERT_TRUE(a && b);
        EXPECT_NE(a, b);  // a new instance each time
        EXPECT_EQ(a->Call(u"echo", {Variant::Text(u"hi")}).AsText(), u"hi");
        EXPECT_EQ(ErrorNumberOf([&] { a->Call(u"Missing", {}); }), kErrMethodNotSupported);
        // EchoObject overrides only Call, so these errors come from the base AutomationObject's
        // property handling.
        EXPECT_EQ(ErrorNumberOf([&] { a->GetProperty(u"Visible"); }), kErrMethodNotSupported);
        EXPECT_EQ(ErrorNumberOf([&] { a->SetProperty(u"Visible", Variant::Bool(true)); }),
                  kErrMethodNotSupported);
    }
    EXPECT_EQ(ErrorNumberOf([] { CreateObject(u"Quillon.Test.Echo"); }), kErrCannotCreateObject);

    ScopedProgID nothing(u"Quillon.Test.Null", [] { return nullptr; });
    EXPECT_EQ(ErrorNumberOf([] { CreateObject(u"Quillon.Test.Null"); }), kErrCannotCreateObject);
}

// A scoped registration can shadow an existing ProgID. Once the scope ends, the earlier factory is
// back, and its object stores Visible.
TEST(Automation, ScopedRegistrationRestoresThePreviousFactory) {
    {
        ScopedProgID scope(u"InternetExplorer.Application",
                           [] { return std::make_shared<EchoObject>(); });
        EXPECT_EQ(CreateObject(u"InternetExplorer.Application")
                      ->Call(u"Echo", {Variant::Text(u"x")})
                      .AsText(),
                  u"x");
    }
    auto browser = CreateObject(u"InternetExplorer.Application");
    browser->SetProperty(u"Visible", Variant::Bool(true));
    EXPECT_TRUE(browser->GetProperty(u"Visible").AsBool());
}

// AsText, AsBool and SetReferencedText check the kind strictly and raise kErrTypeMismatch. Only a
// TextRef can be written through, and writing through it changes the caller's string.
TEST(Automation, ArgumentsKeepTheirKindAndReferencesReachTheCaller) {
    std::u16string caller = u"before";
    const Variant kinds[] = {Variant::TextRef(caller), Variant::Text(u"v"), Variant::Int16(-1),
                             Variant::Bool(false), Variant()};
    EXPECT_EQ(kinds[0].kind(), Variant::Kind::TextRef);
    EXPECT_EQ(kinds[1].kind(), Variant::Kind::Text);
    EXPECT_EQ(kinds[2].kind(), Variant::Kind::Int16);
    EXPECT_EQ(kinds[3].kind(), Variant::Kind::Bool);
    EXPECT_EQ(kinds[4].kind(), Variant::Kind::Empty);
    EXPECT_EQ(kinds[2].AsInt16(), -1);
    EXPECT_EQ(ErrorNumberOf([&] { (void)kinds[2].AsText(); }), kErrTypeMismatch);
    EXPECT_EQ(ErrorNumberOf([&] { (void)kinds[0].AsBool(); }), kErrTypeMismatch);
    EXPECT_EQ(ErrorNumberOf([&] { kinds[1].SetReferencedText(u"x"); }), kErrTypeMismatch);

    EchoObject echo;
    EXPECT_EQ(echo.Call(u"Echo", {Variant::TextRef(caller)}).AsText(), u"seen");
    EXPECT_EQ(caller, u"seen");
}

}  // namespace
}  // namespace quillon::automation
