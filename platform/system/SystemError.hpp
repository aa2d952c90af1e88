#pragma once
// The system's own description of an error number.

#include <cstring>
#include <string>

namespace tandrel {

inline std::string systemErrorDescription(int error) {
    char buffer[256];
    // The GNU strerror_r may answer a static text instead of filling the buffer.
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace tandrel
