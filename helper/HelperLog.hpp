#pragma once
// The helper's record of what it did and what it refused, one line per event on
// standard error, which the journal keeps. Lines carry who asked (user and process
// ids) and why; texts that came from a caller are quoted with anything unprintable
// escaped, so no request can forge a line. Nothing secret passes through the helper.

#include "helper-protocol/HelperSocket.hpp"

#include <string>
#include <string_view>

namespace tandrel::HelperLog {

// Writes `line` and a line feed in one write, so lines of concurrent requests never
// interleave.
void write(std::string_view line);

// "user 1000 (process 4321)".
std::string who(const PeerCredentials& caller);

// `text` in double quotes, cut at 200 bytes, with quotes, backslashes and bytes
// outside printable ASCII written as escapes.
std::string quoted(std::string_view text);

}  // namespace tandrel::HelperLog
