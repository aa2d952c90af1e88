#pragma once
// The one sentence a person reads for any error that leaves the storage core:
// what happened and what they can do. A pure function of the error, in the current
// locale, English when no translation exists.

#include <exception>
#include <string>

namespace tandrel {

struct RepositoryPresentation {
    RepositoryPresentation() = delete;

    // Never fails: an error it does not know reads "Something went wrong: " and the
    // error's own description.
    static std::string sentence(const std::exception& error);
    // As above for whatever was thrown, std::exception or not.
    static std::string sentence(const std::exception_ptr& error);
};

}  // namespace tandrel
