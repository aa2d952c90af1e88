/*
 * Builds repository paths from checked components, and gives their text and hash. Both ways of
 * adding components go through make(), so the later code can rely on each one being valid.
 */
#include "storage/RepoPath.hpp"

#include "platform/hashing/FastHash.hpp"

namespace tandrel {

namespace {

bool isValidComponent(const std::string& component) {
    if (component.empty() || component == "." || component == "..") return false;
    // A std::string can hold a NUL byte, but a native C path would end at it.
    return component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

}  // namespace

std::optional<RepoPath> RepoPath::make(std::vector<std::string> components) {
    for (const std::string& component : components) {
        if (!isValidComponent(component)) return std::nullopt;
    }
    return RepoPath(std::move(components));
}

std::optional<RepoPath> RepoPath::appending(std::string component) const {
    std::vector<std::string> components = components_;
    components.push_back(std::move(component));
    // The copy leaves this path unchanged, and make() checks the new component.
    return make(std::move(components));
}

std::string RepoPath::description() const {
    std::string text;
    for (std::size_t index = 0; index < components_.size(); ++index) {
        if (index > 0) text += '/';
        text += components_[index];
    }
    return text;
}

std::ostream& operator<<(std::ostream& stream, const RepoPath& path) {
    return stream << '"' << path.description() << '"';
}

}  // namespace tandrel

std::size_t std::hash<tandrel::RepoPath>::operator()(const tandrel::RepoPath& path) const noexcept {
    // The root hashes to 0. Each step mixes in the seed so far, so the order of components counts
    // as well as their content.
    std::size_t seed = path.components().size();
    for (const std::string& component : path.components()) {
        const std::size_t part = tandrel::fastHash(
            reinterpret_cast<const std::uint8_t*>(component.data()), component.size());
        seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
