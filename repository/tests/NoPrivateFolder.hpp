#pragma once
// A computer where the account has no folder of its own to keep its exclusions in: the
// runtime folder's place taken by a FIFO, the home's own folder's place and the ways to
// the home's cache and state folders taken by files, and the system's temporary folder's
// place for the account taken by a file, as a slip or another account leaves them. For
// the length of a test.

#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tandrel::testing {

class NoPrivateFolder {
public:
    NoPrivateFolder() {
        ::chmod(places_.path().c_str(), 0700);
        std::filesystem::create_directories(places_ / "run");
        std::filesystem::create_directories(places_ / "home");
        std::filesystem::create_directories(places_ / "tmp");
        ::mkfifo((places_ / "run/tandrel").c_str(), 0600);
        std::ofstream(places_ / "home/.tandrel") << "not a folder";
        std::ofstream(places_ / "home/.cache") << "not a folder";
        std::ofstream(places_ / "home/.local") << "not a folder";
        std::ofstream(places_ / ("tmp/tandrel-" + std::to_string(::geteuid()))) << "not a folder";
    }
    std::string operator/(const std::string& relative) const { return places_ / relative; }

private:
    TemporaryFolder places_;
    ScopedEnvironment runtime_{"XDG_RUNTIME_DIR", places_ / "run"};
    ScopedEnvironment home_{"HOME", places_ / "home"};
    ScopedEnvironment temporary_{"TMPDIR", places_ / "tmp"};
};

}  // namespace tandrel::testing
