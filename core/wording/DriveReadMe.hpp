#pragma once
// The two plain files at every repository's root for a person who finds the drive
// without the application: the read-me, built afresh each time, and the published
// description of the repository format, shipped as a resource of the module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/Date.hpp"
#include "core/wording/TandrelResources.hpp"

namespace tandrel {

class DriveReadMe {
public:
    static constexpr const char* fileName = "Read Me First.txt";
    static constexpr const char* formatFileName = "Repository Format.md";
    static constexpr std::size_t lineWidth = 70;

    // The whole read-me, English but for the recovery guide's steps and lists, lines
    // of at most 70 characters ending with one line feed; stored as UTF-8. It asks for
    // the passphrase or the recovery key, or for the recovery key alone when the backup
    // was made without a passphrase.
    static std::string text(Date now, std::string_view version, bool hasPassphrase);

    // The bytes of "RepositoryFormat.md" in the resource folder, or nothing when the
    // file is missing or cannot be read (the read-me is then written alone).
    static std::optional<std::vector<std::uint8_t>> formatDocument();
    static std::optional<std::vector<std::uint8_t>> formatDocument(const ResourceFolder& resources);

private:
    friend class DriveReadMeTest;

    // The text filled into lines of at most 70 user-perceived characters: the first
    // starts with `indent` spaces, the others with indent + hanging. A word too long
    // for an empty line stays whole on it.
    static std::string wrap(std::string_view text, std::size_t indent, std::size_t hanging);
    // "5 March 2026": the moment's calendar date in UTC.
    static std::string stamp(Date moment);
};

}  // namespace tandrel
