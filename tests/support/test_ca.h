// Certificates for tests of https, made with /usr/bin/openssl in a folder of the
// test's: a certificate authority, server certificates it signed (one key for them
// all), and a second authority that signed none of them.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace quillon::test {

struct TestCertificates {
    bool made = false;  // false: no openssl, or it failed (why holds what it wrote)
    std::string why;
    std::string ca;       // the authority's certificate (PEM)
    std::string otherCa;  // an unrelated authority's certificate (PEM)
    std::string key;      // the servers' private key (PKCS #8 PEM)
    // Signed by ca: for 127.0.0.1 and localhost; the same, ended in January 2020; the
    // same, valid from January 2090; and for nas.example alone.
    std::string server, expired, notYetValid, otherHost;
};

TestCertificates MakeTestCertificates(const TempDir& dir);

}  // namespace quillon::test
