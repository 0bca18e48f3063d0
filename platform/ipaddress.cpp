/*
 * Turns address text into bytes with the system's inet_pton and folds an IPv4-mapped IPv6 address
 * to its four IPv4 bytes, so that a mapped loopback or private address is judged like its IPv4
 * form; LocalKind and IsLoopback then read only those bytes and the size.
 */
#include "platform/ipaddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace quillon::ip {

std::optional<Address> Parse(std::string_view text) {
    // Brackets come off only as a pair: "[::1]" gives "::1", while "[::1" keeps its bracket and
    // fails to parse.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const std::string s(text.substr(0, text.find('%')));  // without a zone ("fe80::1%eth0")
    Address a;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        std::memcpy(a.bytes.data(), &v4, 4);
        a.size = 4;
    } else if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(v6.s6_addr, kMapped, 12) == 0) {
            std::memcpy(a.bytes.data(), v6.s6_addr + 12, 4);
            a.size = 4;
        } else {
            std::memcpy(a.bytes.data(), v6.s6_addr, 16);
            a.size = 16;
        }
    } else {
        return std::nullopt;
    }
    return a;
}

std::string Text(const Address& a) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(a.size == 4 ? AF_INET : AF_INET6, a.bytes.data(), text, sizeof text);
    return text;
}

const char* LocalKind(const Address& a) {
    const unsigned char* b = a.bytes.data();
    if (a.size == 4) {
        if (b[0] == 127) return "a loopback address";
        if (b[0] == 0) return "an unspecified address";  // 0.0.0.0 reaches this host
        // The mask keeps 172.16 through 172.31: 31 is 0x1f, which masks to 0x10, while 32 is 0x20
        // and stays public.
        if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168))
            return "a private address";
        if (b[0] == 169 && b[1] == 254) return "a link-local address";
        return nullptr;
    }
    static const unsigned char kZero[15] = {};
    // With fifteen zero bytes, ::1 is loopback and :: is unspecified; any other last byte goes on
    // to the prefix checks.
    if (std::memcmp(b, kZero, 15) == 0) {
        if (b[15] == 1) return "a loopback address";
        if (b[15] == 0) return "an unspecified address";
    }
    if ((b[0] & 0xfe) == 0xfc) return "a private address";  // unique-local fc00::/7
    // fe80::/10, a second byte from 0x80 to 0xbf.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "a link-local address";
    return nullptr;
}

bool IsLoopback(const Address& a) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a.size == 4 ? a.bytes[0] == 127 : std::memcmp(a.bytes.data(), kLoopback6, 16) == 0;
}

}  // namespace quillon::ip
