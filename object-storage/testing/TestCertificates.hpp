#pragma once
// A certificate authority of the test's own and a server certificate it signed for
// 127.0.0.1, made with the openssl command in a scratch folder. Tests trust the
// authority through the transport's injected authority file, never by switching
// verification off.

#include "platform/testing/TemporaryFolder.hpp"

#include <string>

namespace tandrel::testing {

class TestCertificates {
public:
    TestCertificates();

    // Why the files could not be made; empty when they were.
    const std::string& problem() const { return problem_; }
    std::string authorityFile() const { return folder_ / "authority.pem"; }
    std::string serverKeyFile() const { return folder_ / "server.key"; }
    std::string serverCertificateFile() const { return folder_ / "server.pem"; }

private:
    TemporaryFolder folder_;
    std::string problem_;
};

}  // namespace tandrel::testing
