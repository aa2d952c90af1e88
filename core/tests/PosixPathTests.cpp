/*
 * Checks the two ways of lending a string to a callback as a NUL-terminated C path. Both hand back
 * the body's result and let its exceptions out. They part on a path with a NUL inside: withCPath
 * throws PathContainsNULError, while PosixPath::withCString gives an empty result, and neither
 * runs the body.
 */
#include "core/util/PosixPath.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tandrel::posixPathTests {
namespace {

using namespace std::string_literals;

TEST(PosixPath, BodySeesTheBytesFollowedByNUL) {
    const std::string path = "/tmp\xFF"s;
    const std::size_t length = withCPath(path, [&](const char* cPath) {
        EXPECT_EQ(std::memcmp(cPath, path.data(), path.size()), 0);
        return std::strlen(cPath);
    });
    EXPECT_EQ(length, 5u);
    // 5000 bytes is more than the 4096 of PATH_MAX on Linux, so the path must not be cut at that
    // limit.
    const std::string longPath(5000, 'a');
    EXPECT_EQ(withCPath(longPath, [](const char* cPath) { return std::strlen(cPath); }), 5000u);
    EXPECT_EQ(withCPath("", [](const char* cPath) { return std::strlen(cPath); }), 0u);
}

TEST(PosixPath, PathsWithNULNeverReachTheBody) {
    // The s suffix keeps the literal's full length; built from a plain char pointer, the string
    // would end at its first NUL and the case would be lost.
    for (const std::string& path : {"\0/tmp"s, "/t\0mp"s, "/tmp\0"s}) {
        bool called = false;
        EXPECT_THROW(withCPath(path, [&](const char*) { called = true; }), PathContainsNULError);
        EXPECT_EQ(PosixPath::withCString(path,
                                         [&](const char*) {
                                             called = true;
                                             return 1;
                                         }),
                  std::nullopt);
        EXPECT_FALSE(PosixPath::withCString(path, [&](const char*) { called = true; }));
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(PosixPath::withCString("/x", [](const char* p) { return std::string(p); }), "/x");
}

TEST(PosixPath, BodyErrorsPassThrough) {
    EXPECT_THROW(withCPath("/x", [](const char*) -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_THROW(
        PosixPath::withCString("/x", [](const char*) -> int { throw std::runtime_error("body"); }),
        std::runtime_error);
}

}  // namespace
}  // namespace tandrel::posixPathTests
