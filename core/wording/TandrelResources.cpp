/*
 * Finds the folder of shared files by looking near the running program and near this module's
 * code. locate() gathers the candidates, ResourceFolder::find() picks the first that holds the
 * core's texts, and tandrelResources() keeps the answer. Either starting place may be unknown, in
 * which case its candidates are left out.
 */
#include "core/wording/TandrelResources.hpp"

#include <dlfcn.h>

#include <system_error>

namespace tandrel {
namespace {

std::optional<std::filesystem::path> programFolder() {
    std::error_code error;
    // On Linux this link names the running executable. The overload with an error code reports
    // failure without throwing.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return program.parent_path();
}

std::optional<std::filesystem::path> moduleCodeFolder() {
    Dl_info info{};
    // Any function of this module; in a static build it lies in the program itself.
    if (dladdr(reinterpret_cast<void*>(&tandrelResources), &info) == 0 || info.dli_fname == nullptr)
        return std::nullopt;
    std::error_code error;
    // Resolves links and relative parts, so the “..” added later starts from the folder the file
    // really lies in.
    const auto file = std::filesystem::canonical(info.dli_fname, error);
    if (error) return std::nullopt;
    return file.parent_path();
}

// Both share folders are tried before the bare folders, so an installed layout wins over files
// lying beside the program.
ResourceFolder locate() {
    const auto program = programFolder();
    const auto module = moduleCodeFolder();
    std::vector<std::filesystem::path> candidates;
    if (program) candidates.push_back(*program / ".." / "share" / "tandrel");
    if (module) candidates.push_back(*module / ".." / "share" / "tandrel");
    if (program) candidates.push_back(*program);
    if (module) candidates.push_back(*module);
    return ResourceFolder::find(candidates,
                                ResourceFolder{program.value_or(std::filesystem::path()), false});
}

}  // namespace

std::optional<std::filesystem::path> ResourceFolder::path(const std::string& name,
                                                          const std::string& extension) const {
    // An empty folder, the fallback when the program's place is unknown, would otherwise make the
    // name relative to the working directory.
    if (folder.empty()) return std::nullopt;
    auto file = folder / (extension.empty() ? name : name + "." + extension);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::filesystem::path ResourceFolder::textsOf(std::string_view module) const {
    return folder / textsFolderName / module;
}

ResourceFolder ResourceFolder::find(const std::vector<std::filesystem::path>& candidates,
                                    const ResourceFolder& fallback) {
    for (const auto& candidate : candidates) {
        // Folds the “..” away as text: /usr/bin/../share/tandrel becomes /usr/share/tandrel.
        const ResourceFolder resources{candidate.lexically_normal(), true};
        std::error_code error;
        if (std::filesystem::is_directory(resources.textsOf(coreTextsName), error))
            return resources;
    }
    return fallback;
}

const ResourceFolder& tandrelResources() {
    static const ResourceFolder resources = locate();
    return resources;
}

}  // namespace tandrel
