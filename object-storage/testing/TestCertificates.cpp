/*
 * Makes a throw-away certificate authority and a server certificate by running openssl three
 * times. Each step reads files the earlier ones wrote: first the authority's key and certificate,
 * then the server's key and request, then the signature that joins them.
 */
#include "object-storage/testing/TestCertificates.hpp"

#include "object-storage/testing/ServerProcess.hpp"

#include <fstream>

namespace tandrel::testing {

TestCertificates::TestCertificates() {
    const std::string extensions = folder_ / "server.ext";
    // The stream is a temporary, so the file is closed at the end of this statement, before
    // openssl reads it. The address is listed under subjectAltName because that is where clients
    // look for an IP address.
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n"
                                 "basicConstraints=CA:FALSE\n"
                                 "extendedKeyUsage=serverAuth\n";
    const std::vector<std::vector<std::string>> steps = {
        {"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         folder_ / "authority.key",
         "-out",
         authorityFile(),
         "-days",
         "2",
         "-subj",
         "/CN=Tandrel Test Authority",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", serverKeyFile(), "-out", folder_ / "server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", folder_ / "server.csr", "-CA", authorityFile(), "-CAkey",
         folder_ / "authority.key", "-CAcreateserial", "-out", serverCertificateFile(), "-days",
         "2", "-extfile", extensions},
    };
    for (const auto& step : steps) {
        std::string output;
        // The first failure ends the loop, as later steps would lack their input.
        if (runProgram(step, 60, &output) != 0) {
            problem_ = "openssl could not make the test certificates: " + output;
            return;
        }
    }
}

}  // namespace tandrel::testing
