#pragma once
// The name of one file or folder inside a repository, relative to its root. A
// path that could climb out of the repository, or smuggle a separator or a NUL
// byte into a native path, cannot be made.

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tandrel {

class RepoPath {
public:
    // The repository root itself.
    RepoPath() = default;

    // Nothing when a component is empty, "." or "..", or holds "/" or NUL.
    static std::optional<RepoPath> make(std::vector<std::string> components);

    const std::vector<std::string>& components() const { return components_; }
    bool isRoot() const { return components_.empty(); }

    // This path with one more component; nothing when that component is invalid.
    std::optional<RepoPath> appending(std::string component) const;

    // The components joined with "/"; the root gives "".
    std::string description() const;

    friend bool operator==(const RepoPath&, const RepoPath&) = default;

private:
    explicit RepoPath(std::vector<std::string> components) : components_(std::move(components)) {}

    std::vector<std::string> components_;
};

std::ostream& operator<<(std::ostream& stream, const RepoPath& path);

}  // namespace tandrel

template <>
struct std::hash<tandrel::RepoPath> {
    std::size_t operator()(const tandrel::RepoPath& path) const noexcept;
};
