// Fixtures of the certificate store's tests: a fresh machine, certificates
// made by OpenSSL at test time, and the openssl tool to check results.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/certstore/certstore.h"
#include "platform/core/core.h"
#include "platform/testing/machine_test.h"

namespace certstore_tests {

namespace cs = platform::certstore;

// Runs a command line built by the test (fixed tools, quoted paths) through
// the shell; its standard output and error.
// Its exit code goes to `status` (-1 when it did not end normally or could
// not be started).
inline std::string shell(const std::string& command, int* status = nullptr) {
    int rc = -1;
    std::string out = platform::testing::run_tool(command, &rc);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// openssl's option that checks a certificate chain at the platform clock's
// time (the test's fake clock, when the certificates were made on it), not
// at the host's date.
inline std::string at_now() { return " -attime " + std::to_string(platform::core::now_unix_ms() / 1000); }

inline void write_host(const std::filesystem::path& p, const cs::Bytes& b) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void write_host(const std::filesystem::path& p, const std::string& s) {
    write_host(p, cs::Bytes(s.begin(), s.end()));
}

// Makes a certificate with a key (and its throw-away CA) and puts it into "My".
inline cs::Created add_certificate(const std::string& name, const std::string& email = "", bool dsa = false) {
    cs::CreateRequest r;
    r.name = name;
    r.email = email;
    r.dsa = dsa;
    std::string error;
    cs::Created c = cs::create_certificate(r, &error);
    EXPECT_TRUE(c.certificate) << error;
    if (c.certificate) {
        EXPECT_TRUE(cs::add_to_store("My", *c.certificate, &error)) << error;
    }
    return c;
}

}  // namespace certstore_tests
