#pragma once
// Points $HOME somewhere else for the length of a test.

#include "platform/testing/ScopedEnvironment.hpp"

#include <string>

namespace tandrel::testing {

class ScopedHome : public ScopedEnvironment {
public:
    explicit ScopedHome(const std::string& home) : ScopedEnvironment("HOME", home) {}
};

}  // namespace tandrel::testing
