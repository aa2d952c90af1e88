#pragma once
// A failure of the storage service or of the way to it: no answer, or an answer that
// refuses or cannot be read. It says nothing about the bytes kept there, so a check
// that meets one has found no damage: it could not finish. The network destinations'
// errors derive from it.

#include <exception>

namespace tandrel {

class StorageServiceFailure : public std::exception {
public:
    // Whether the same request may well succeed a little later: a lost connection, a
    // time-out, a server that is busy or failing for a moment. A refusal, a missing
    // folder or a certificate problem lasts until someone changes something.
    virtual bool mayPass() const noexcept { return false; }
};

}  // namespace tandrel
