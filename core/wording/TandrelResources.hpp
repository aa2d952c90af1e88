#pragma once
// Where the program's shared files live: one folder holding
//   texts/<module>/<language>/*.json   each module's text tables ("core", "storage")
//   RepositoryFormat.md                the format document every repository carries.
// Installed, it is <prefix>/share/tandrel beside <prefix>/bin; in the build tree the
// build copies the same files to <build>/share/tandrel, which every program one folder
// below the build root (the test and benchmark programs) finds the same way.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct ResourceFolder {
    // The subfolder of the modules' text tables; the core's tables in it mark the folder.
    static constexpr const char* textsFolderName = "texts";
    static constexpr const char* coreTextsName = "core";

    std::filesystem::path folder;
    bool isFound = false;

    // The path of a file in the folder, when that file exists.
    std::optional<std::filesystem::path> path(const std::string& name,
                                              const std::string& extension) const;

    // The folder of one module's text tables, with one subfolder per language.
    std::filesystem::path textsOf(std::string_view module) const;

    // The first candidate folder that holds the core's text tables, else `fallback`.
    static ResourceFolder find(const std::vector<std::filesystem::path>& candidates,
                               const ResourceFolder& fallback);
};

// The program's resource folder, searched once per process in: <program folder>/../share/
// tandrel, <module code folder>/../share/tandrel, the program's folder, the module code's
// folder. When none holds it, the program's own folder, whose missing tables make every
// text English.
const ResourceFolder& tandrelResources();

}  // namespace tandrel
