/*
 * Pins down Result<T, E>, a value-or-failure type: its compile-time conversion rules, how a value
 * or a Failure is stored and read back, and how Result<void> and a custom failure type behave. The
 * static_asserts fix the conversions. Each TEST builds results and checks ok(), the explicit bool,
 * value(), failure() and value_or(), including which exception a wrong accessor throws.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace quillon {
namespace {

// A value that can be made only from its parts, and only moved.
struct Handle {
    explicit Handle(int n) : fd(std::make_unique<int>(n)) {}
    std::unique_ptr<int> fd;
};

static_assert(!std::is_default_constructible_v<Handle>);
// A result is tested on purpose, never by passing it where a bool goes.
static_assert(!std::is_convertible_v<Result<int>, bool>);
// Explicit conversion still works, so if (r) and static_cast<bool>(r) compile.
static_assert(std::is_constructible_v<bool, Result<int>>);
static_assert(!std::is_convertible_v<Result<void>, bool>);
// Nor does one result pass for the value of another.
static_assert(!std::is_constructible_v<Result<bool>, Result<void>>);
static_assert(!std::is_constructible_v<Result<bool>, Result<int>>);

TEST(Result, HoldsAValueThatHasNoDefault) {
    Result<Handle> r = Handle(7);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(static_cast<bool>(r));
    EXPECT_EQ(*r->fd, 7);
    // value() on an rvalue result moves the Handle out; r is not read for its value afterwards.
    Handle taken = std::move(r).value();
    EXPECT_EQ(*taken.fd, 7);
    // Asking a value result for its failure throws std::bad_variant_access.
    EXPECT_THROW((void)r.failure(), std::bad_variant_access);
}

TEST(Result, CarriesEverythingAFailureSays) {
    Failure f = Fail(Failure::Rpc, "Unauthorized", 1);
    // certificate is set after Fail and must survive every conversion below.
    f.certificate = CertificateTrouble::Expired;
    const Result<Handle> r = f;
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(static_cast<bool>(r));
    EXPECT_EQ(r.failure().kind, Failure::Kind::Rpc);
    EXPECT_EQ(r.failure().code, 1);
    EXPECT_EQ(r.failure().message, "Unauthorized");
    EXPECT_EQ(r.failure().certificate, CertificateTrouble::Expired);
    EXPECT_THROW((void)r.value(), std::bad_variant_access);

    // Passed on to a caller of another type, unchanged.
    const auto passOn = [](const Result<Handle>& inner) -> Result<std::string> {
        // Only the failure crosses to another value type: returning inner.failure() builds a
        // Result<std::string> from the same Failure, since results themselves do not convert.
        if (!inner) return inner.failure();
        return "unreachable";
    };
    const Result<std::string> outer = passOn(r);
    ASSERT_FALSE(outer.ok());
    EXPECT_EQ(outer.failure().kind, Failure::Rpc);
    EXPECT_EQ(outer.failure().code, 1);
    EXPECT_EQ(outer.failure().message, "Unauthorized");
    EXPECT_EQ(outer.failure().certificate, CertificateTrouble::Expired);
}

TEST(Result, ValuesThatLookLikeFailuresStayValues) {
    // An empty text, false and 0 are values like any other, not "failed".
    struct Case {
        Result<std::string> text;
        std::string expected;
    } texts[] = {{"", ""}, {std::string("token"), "token"}};
    for (const Case& c : texts) {
        ASSERT_TRUE(c.text.ok()) << c.expected;
        EXPECT_EQ(c.text.value(), c.expected);
    }
    const Result<bool> no = false;
    ASSERT_TRUE(no.ok());
    EXPECT_FALSE(no.value());
    const Result<int> zero = 0;
    ASSERT_TRUE(zero.ok());
    // value_or gives the held 0, not the fallback, because 0 is a value.
    EXPECT_EQ(zero.value_or(5), 0);
    EXPECT_EQ(Result<int>(Fail(Failure::Invalid, "no")).value_or(5), 5);
}

TEST(Result, VoidIsDoneOrAFailure) {
    const Result<void> done = Done();
    EXPECT_TRUE(done.ok());
    // Result<void> throws std::bad_optional_access here, unlike the variant error of value
    // results.
    EXPECT_THROW((void)done.failure(), std::bad_optional_access);

    const Result<void> failed = Fail(Failure::NotInstalled, "aria2c is not installed");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.failure().kind, Failure::NotInstalled);
    // Fail without a code leaves it 0 and the certificate trouble None.
    EXPECT_EQ(failed.failure().code, 0);
    EXPECT_EQ(failed.failure().message, "aria2c is not installed");
    EXPECT_EQ(failed.failure().certificate, CertificateTrouble::None);
}

TEST(Result, TakesAFailureTypeOfItsOwn) {
    enum class Why { Short, Long };
    // With a failure type of its own, a value of that type makes a failing result, and failure()
    // returns it as it is.
    const Result<int, Why> r = Why::Long;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure(), Why::Long);
    const Result<int, Why> v = 3;
    EXPECT_EQ(v.value(), 3);
}

}  // namespace
}  // namespace quillon
