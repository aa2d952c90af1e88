#pragma once
// Scratch folders and privilege dropping for the file-system tests.

#include "platform/testing/TemporaryFolder.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tandrel::testing {

using tandrel::TemporaryFolder;

void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);

// A file of `size` bytes with data only in the given (offset, length) regions, each a
// whole number of MiB; the rest is left as holes where the file system allows.
using DataRegions = std::initializer_list<std::pair<std::uint64_t, std::uint64_t>>;
void writeSparseFile(const std::string& path, std::uint64_t size, DataRegions data,
                     unsigned mode = 0644);
inline constexpr std::uint64_t MiB = 1 << 20;

// Whether the folder's file system keeps user extended attributes / birth times.
bool supportsUserAttributes(const std::string& folder);
bool supportsBirthTime(const std::string& folder);
// ... keeps POSIX access control lists / stores holes in sparse files.
bool supportsACLs(const std::string& folder);
bool supportsHoles(const std::string& folder);

// The user and group an ordinary process runs as.
inline constexpr unsigned ordinaryID = 65534;

// Runs `body` in a child process and returns what it returned; an exception in the
// body comes back as "exception: ...".
std::string runInChild(const std::function<std::string()>& body);

// Runs `body` as an ordinary user (in a child process when this one is root) and
// returns what it returned; an exception in the body comes back as "exception: ...".
std::string runAsOrdinaryUser(const std::function<std::string()>& body);

}  // namespace tandrel::testing
