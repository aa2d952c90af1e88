/*
 * Checks the length of the random output, that two calls differ, and that asking for no bytes
 * gives an empty result.
 */
#include "platform/random/SecureRandom.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::secureRandomTests {
namespace {

TEST(SecureRandom, FillsTheWholeBufferAndDiffersBetweenCalls) {
    const auto first = SecureRandom::bytes(64);
    const auto second = SecureRandom::bytes(64);
    ASSERT_EQ(first.size(), 64u);
    // Two independent draws of 512 bits match with a chance of 2^-512.
    EXPECT_NE(first, second);
    EXPECT_FALSE(std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
}

}  // namespace
}  // namespace tandrel::secureRandomTests
