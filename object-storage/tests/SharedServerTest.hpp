#pragma once
// A test suite that shares one real server among its tests: started before the first,
// stopped after the last; every test is skipped, saying why, when it is not there.

#include "object-storage/transport/CurlTransport.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tandrel::testing {

template <class Server>
class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Server>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server->problem().empty()) GTEST_SKIP() << server->problem();
    }

    static inline std::unique_ptr<Server> server;
    std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>();
};

}  // namespace tandrel::testing
