#pragma once
// What a program knows about itself: its identifier, where it runs from and its
// information entries (the version texts). The running program's own bundle is made
// by the build from the project's version, so no version text is kept by hand.

#include <map>
#include <optional>
#include <string>

namespace tandrel {

struct Bundle {
    // The reverse-DNS name the program is known by (its desktop-file name on Linux).
    std::optional<std::string> identifier;
    // The program's file.
    std::string path;
    // Information entries by key: "CFBundleShortVersionString" (the version) and
    // "CFBundleVersion" (the build); nothing when the program carries none.
    std::optional<std::map<std::string, std::string>> info;

    // The running program: the build's version and build number, and the path of the
    // executable.
    static const Bundle& main();
};

}  // namespace tandrel
