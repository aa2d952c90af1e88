#pragma once
// A request that got no HTTP answer: the network, the name, the connection, the
// secure channel, the idle or the low-speed limit failed. The destinations' retry
// policy decides which of these are worth another try.

#include "storage/StorageServiceFailure.hpp"

#include <string>

namespace tandrel {

class TransportError : public StorageServiceFailure {
public:
    enum class Kind {
        cannotFindHost,
        cannotConnect,
        timedOut,          // no byte moved for the idle limit
        secureConnection,  // the certificate or the TLS handshake was refused
        plainHTTP,         // asked for HTTPS, the server answered in plain HTTP
        connectionLost,
        other,
    };

    TransportError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
    // A refused or lost connection and a time-out may pass; a name that does not
    // resolve and a refused certificate do not.
    Trouble trouble() const noexcept override {
        if (kind_ == Kind::cannotConnect || kind_ == Kind::connectionLost ||
            kind_ == Kind::timedOut)
            return Trouble::passing;
        if (kind_ == Kind::secureConnection) return Trouble::certificate;
        if (kind_ == Kind::plainHTTP) return Trouble::plainHTTP;
        return Trouble::other;
    }
    // The HTTP client's own technical text; never holds a header value.
    const std::string& detail() const { return detail_; }
    // One sentence for the user.
    const std::string& sentence() const { return sentence_; }
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    Kind kind_;
    std::string detail_;
    std::string sentence_;
};

}  // namespace tandrel
