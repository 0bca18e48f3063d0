// IP addresses as text meets them (RFC 4291 text forms, IPv4 dotted quads): parsed to
// their bytes and told apart by where they lead, for the checks that keep requests and
// secrets off this machine's and the local network's listeners.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::ip {

// An address as its bytes: four for IPv4 (an IPv4-mapped IPv6 address counts as the
// IPv4 address it carries), sixteen for IPv6.
struct Address {
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 0;
    bool operator==(const Address&) const = default;
};

// A literal address, brackets and a zone ("[fe80::1%eth0]") allowed; none for a name.
std::optional<Address> Parse(std::string_view text);

std::string Text(const Address& a);

// What sort of address off the public Internet a is ("a loopback address", "a private
// address", "a link-local address", "an unspecified address"), or nullptr for a public
// one.
const char* LocalKind(const Address& a);

// 127.0.0.0/8 and ::1.
bool IsLoopback(const Address& a);

}  // namespace quillon::ip
