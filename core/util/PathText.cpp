/*
 * Turns typed paths into comparable text and cuts out last components and extensions.
 * Standardizing expands the tilde first and then rebuilds the path from its components. The
 * extension functions work on the last component, so a dot in a folder name is not mistaken for
 * one. lastPathComponent and pathExtension return views, so the caller's text must outlive their
 * results.
 */
#include "core/util/PathText.hpp"

#include "platform/files/HomeFolder.hpp"

#include <vector>

namespace tandrel::PathText {

std::string expandingTilde(std::string_view path) {
    if (path.empty() || path.front() != '~') return std::string(path);
    const std::size_t slash = path.find('/');
    // For "~ann/docs" the slash is at 4, so the user is the 3 characters "ann" and the rest is
    // "/docs". For "~/docs" the user is empty, meaning the current one.
    const std::string_view user =
        path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    std::string home;
    if (user.empty()) {
        home = HomeFolder::current();
    } else if (auto found = HomeFolder::ofUser(user)) {
        home = std::move(*found);
    } else {
        return std::string(path);
    }
    // The rest brings its own "/", so "/home/ann/" and "/docs" join with one slash, and a home of
    // "/" does not give "//docs". Without a rest, the home folder stays as it was found.
    if (!rest.empty()) {
        while (!home.empty() && home.back() == '/')
            home.pop_back();
    }
    return home + std::string(rest);
}

std::string standardizing(std::string_view path) {
    std::string expanded = expandingTilde(path);
    if (expanded.empty()) return expanded;
    const bool absolute = expanded.front() == '/';
    // These are views into `expanded`, which must stay unchanged until the result is built.
    std::vector<std::string_view> components;
    std::string_view rest = expanded;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        // "/a/./b/../c/" drops b again and becomes "/a/c". With nothing left to drop, ".." at the
        // root is ignored.
        if (component == ".." && absolute) {
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) result.push_back('/');
        result.append(components[i]);
    }
    // Only a relative path can end up empty here, such as "./", and it means the current folder.
    return result.empty() ? "." : result;
}

std::string_view lastPathComponent(std::string_view path) {
    if (path.empty()) return path;
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    const std::size_t slash = path.rfind('/', end);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    // For "/a/b//" the end is 3 and the slash before it is at 2, which leaves "b".
    return path.substr(start, end + 1 - start);
}

std::string_view pathExtension(std::string_view path) {
    const std::string_view name = lastPathComponent(path);
    if (name == "/") return {};
    const std::size_t dot = name.rfind('.');
    // A leading dot counts too: ".profile" has the extension "profile", while "name." has an empty
    // one.
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string lowerCasePathExtension(std::string_view path) {
    std::string extension(pathExtension(path));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::string joined(const std::vector<std::string>& components) {
    std::string text;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '/';
        text += components[i];
    }
    return text;
}

}  // namespace tandrel::PathText
