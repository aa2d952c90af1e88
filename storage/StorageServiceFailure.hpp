#pragma once
// A failure of the storage service or of the way to it: no answer, or an answer that
// refuses or cannot be read. It says nothing about the bytes kept there, so a check
// that meets one has found no damage: it could not finish. The network destinations'
// errors derive from it.

#include <exception>
#include <optional>
#include <string>

namespace tandrel {

class StorageServiceFailure : public std::exception {
public:
    // What kind of trouble it is, as far as a person can act on it.
    enum class Trouble {
        // A lost connection, a time-out, a server busy or failing for a moment: the same
        // request may well succeed a little later.
        passing,
        // The folder or bucket is not there: the address is wrong or it was never made.
        missingPlace,
        // The server's certificate was not accepted.
        certificate,
        // Asked for a secure connection, the server answered in plain HTTP: the address
        // or its port is wrong, or the server does not offer HTTPS.
        plainHTTP,
        // The server refused the login or the access.
        refused,
        // The server refused the request because this computer's clock differs too much
        // from its own: no login or key is wrong.
        clock,
        // Anything else.
        other,
    };
    virtual Trouble trouble() const noexcept { return Trouble::other; }
    // The failure's own words where they say more than its trouble ("the storage service
    // does not know the access key" beside a refusal); nothing where they would only say
    // the trouble again ("the storage service refused the login").
    virtual std::optional<std::string> particulars() const { return std::string(what()); }
    // The server's own answer as it gave it (its status, and its error code where it
    // sent one), for a person told that the server refused something; nothing where no
    // server answered.
    virtual std::optional<std::string> answer() const { return std::nullopt; }
    // Whether the same request may well succeed a little later. A refusal, a missing
    // folder or a certificate problem lasts until someone changes something.
    bool mayPass() const noexcept { return trouble() == Trouble::passing; }
};

}  // namespace tandrel
