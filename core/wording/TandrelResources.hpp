#pragma once
// Where the module's resources live: the folder "Tandrel_TandrelCore.bundle" with one
// "<language>.lproj" folder of string tables per language and the module's documents.
// Installed, it sits in <prefix>/share/tandrel beside <prefix>/bin; in the build tree
// the build copies it to <build>/share/tandrel, which every program one folder below
// the build root (the test and benchmark programs) finds the same way.

#include <filesystem>
#include <optional>
#include <vector>

namespace tandrel {

struct ResourceBundle {
    static constexpr const char* moduleBundleName = "Tandrel_TandrelCore.bundle";

    std::filesystem::path folder;
    bool isModuleBundle = false;

    // The path of a resource in the bundle, when that file exists.
    std::optional<std::filesystem::path> path(const std::string& name,
                                              const std::string& extension) const;

    // The first candidate folder that holds the module bundle, else `fallback`.
    static ResourceBundle find(const std::vector<std::filesystem::path>& candidates,
                               const ResourceBundle& fallback);
};

// Exists only so that the code can ask which file holds the module's code.
class ModuleBundleFinder {};

// The module's bundle, searched once per process in: <program folder>/../share/tandrel,
// <module code folder>/../share/tandrel, the program's folder, the module code's
// folder. When none holds it, the program's own folder (the main bundle), whose
// missing tables make every text English.
const ResourceBundle& tandrelResources();

}  // namespace tandrel
