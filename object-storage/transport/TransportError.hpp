#pragma once
// A request that got no HTTP answer: the network, the name, the connection, the
// secure channel or the idle limit failed. Nothing is retried.

#include <exception>
#include <string>

namespace tandrel {

class TransportError : public std::exception {
public:
    enum class Kind {
        cannotFindHost,
        cannotConnect,
        timedOut,          // no byte moved for the idle limit
        secureConnection,  // the certificate or the TLS handshake was refused
        connectionLost,
        other,
    };

    TransportError(Kind kind, std::string detail);

    Kind kind() const { return kind_; }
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
