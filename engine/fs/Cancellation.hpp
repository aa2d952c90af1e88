#pragma once
// Long work that a caller stops through a std::stop_token ends with this error.

#include <exception>

namespace tandrel {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

}  // namespace tandrel
