/*
 * Builds a set of test certificates by writing a self-contained openssl configuration into the
 * test's folder and running the openssl command-line tool step by step. It makes two self-signed
 * authorities, then one server key and one signing request, then four certificates that the first
 * authority signs from that single request with different extensions or validity windows. The
 * steps run in order, and the first non-zero exit stops the run, leaving made false and why
 * holding the subcommand and its error output.
 */
#include "tests/support/test_ca.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quillon::test {
namespace {

// A fixed absolute path that is checked for execute permission before anything else, so a machine
// without it gets a reason instead of a failed step.
constexpr const char* kOpenSsl = "/usr/bin/openssl";

// openssl's settings for all of it, so that the system's openssl.cnf plays no part;
// "ca" signs with the dates it is given.
std::string Config(const TempDir& dir) {
    return "[req]\n"
           "distinguished_name = name\n"
           "[name]\n"
           "[authority]\n"
           "basicConstraints = critical, CA:TRUE\n"
           "keyUsage = critical, keyCertSign, cRLSign\n"
           "subjectKeyIdentifier = hash\n"
           "[ca]\n"
           "default_ca = signer\n"
           "[signer]\n"
           "database = " +
           dir.File("index.txt") +
           "\n"
           "new_certs_dir = " +
           dir.File("issued") +
           "\n"
           "serial = " +
           dir.File("serial") +
           "\n"
           "default_md = sha256\n"
           "policy = anything\n"
           "unique_subject = no\n"
           "[anything]\n"
           "commonName = supplied\n"
           "[local]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = critical, digitalSignature, keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
           "[elsewhere]\n"
           "basicConstraints = CA:FALSE\n"
           "keyUsage = critical, digitalSignature, keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = DNS:nas.example\n";
}

}  // namespace

TestCertificates MakeTestCertificates(const TempDir& dir) {
    TestCertificates out;
    if (::access(kOpenSsl, X_OK) != 0) {
        out.why = std::string(kOpenSsl) + " is not installed";
        return out;
    }
    const std::string config = dir.File("openssl.cnf");
    WriteFile(config, Config(dir));
    // openssl ca needs its empty database file and a serial file (hexadecimal) to exist before the
    // first signing.
    WriteFile(dir.File("index.txt"), "");
    WriteFile(dir.File("serial"), "1000\n");
    ::mkdir(dir.File("issued").c_str(), 0700);
    out.ca = dir.File("ca.pem");
    out.otherCa = dir.File("other-ca.pem");
    out.key = dir.File("server.key");
    out.server = dir.File("server.pem");
    out.expired = dir.File("expired.pem");
    out.notYetValid = dir.File("not-yet-valid.pem");
    out.otherHost = dir.File("other-host.pem");

    // A self-signed root with a new unencrypted (-nodes) 2048-bit RSA key and the authority
    // extensions.
    const auto authority = [&](const std::string& name, const std::string& cert,
                               const std::string& key) {
        return std::vector<std::string>{
            kOpenSsl,    "req",     "-x509",    "-config", config,    "-extensions",
            "authority", "-newkey", "rsa:2048", "-nodes",  "-keyout", key,
            "-out",      cert,      "-days",    "2",       "-subj",   "/CN=" + name};
    };
    // dates: "-days 2" from now, or "-startdate A -enddate B".
    const auto sign = [&](const std::string& cert, const std::string& extensions,
                          std::vector<std::string> dates) {
        // Every signed certificate comes from the same server.csr and therefore shares out.key.
        // -batch skips the confirmation prompts, and -notext writes only the PEM block.
        std::vector<std::string> argv = {kOpenSsl, "ca",    "-batch", "-notext", "-config",
                                         config,   "-cert", out.ca,   "-keyfile"};
        argv.insert(argv.end(), {dir.File("ca.key"), "-extensions", extensions});
        argv.insert(argv.end(), {"-in", dir.File("server.csr"), "-out", cert});
        argv.insert(argv.end(), dates.begin(), dates.end());
        return argv;
    };
    // The order matters: ca.key and server.csr must exist before any sign step reads them.
    const std::vector<std::vector<std::string>> steps = {
        authority("Quillon test CA", out.ca, dir.File("ca.key")),
        authority("Another test CA", out.otherCa, dir.File("other-ca.key")),
        // OpenSSL 3 writes it as PKCS #8 ("BEGIN PRIVATE KEY"), which aria2's GnuTLS reads.
        {kOpenSsl, "genrsa", "-out", out.key, "2048"},
        {kOpenSsl, "req", "-new", "-config", config, "-key", out.key, "-subj", "/CN=127.0.0.1",
         "-out", dir.File("server.csr")},
        sign(out.server, "local", {"-days", "2"}),
        sign(out.expired, "local",
             {"-startdate", "20200101000000Z", "-enddate", "20200131000000Z"}),
        sign(out.notYetValid, "local",
             {"-startdate", "20900101000000Z", "-enddate", "20900131000000Z"}),
        sign(out.otherHost, "elsewhere", {"-days", "2"}),
    };
    for (const auto& step : steps) {
        const RunResult r = RunProgram(step);
        if (r.exitCode != 0) {
            // step[1] is the subcommand, such as "req" or "ca".
            out.why = "openssl " + step[1] + " failed: " + r.err;
            return out;
        }
    }
    out.made = true;
    return out;
}

}  // namespace quillon::test
