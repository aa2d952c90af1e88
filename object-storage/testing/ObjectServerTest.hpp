#pragma once
// The one fixture of the tests against a real object server (the S3 server, Apache's
// WebDAV): the server starts on 127.0.0.1 before the suite's first test and stops after
// its last; each test gets places of its own on it (a bucket, a collection), named
// after the test, and destinations in them; every place a test was given is removed
// when it ends. Every test is skipped, saying why, when the server is not there.
//
// `Server` offers problem(), makePlace(name, transport), removePlace(name) and
// destinationIn(name, transport).

#include "object-storage/transport/CurlTransport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::testing {

template <class Server>
class ObjectServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Server>(); }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        if (!server->problem().empty()) GTEST_SKIP() << server->problem();
    }
    void TearDown() override {
        if (!server->problem().empty()) return;
        for (const std::string& name : places_)
            server->removePlace(name);
    }

    // A place of this test's own, made on the server; with `made` false only named, for
    // a test of what a destination does before its place is there (the test may make it
    // later). Removed when the test ends either way.
    std::string place(bool made = true) {
        std::string name = "t" + std::to_string(++placesGiven) + "-";
        for (const char c :
             std::string_view(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
            if (name.size() == 40) break;  // bucket names stay short
            const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : kept ? c : '-';
        }
        if (made) server->makePlace(name, transport);
        places_.push_back(name);
        return name;
    }

    // A destination in a new place of this test's own, reached through `through`.
    auto freshDestination() { return freshDestination(transport); }
    auto freshDestination(std::shared_ptr<S3Transport> through) {
        return server->destinationIn(place(), std::move(through));
    }

    static inline std::unique_ptr<Server> server;
    std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>();

private:
    static inline int placesGiven = 0;
    std::vector<std::string> places_;
};

}  // namespace tandrel::testing
