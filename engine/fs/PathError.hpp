/*
 * Holds the path and reason of a failure separately for callers, and joins them with the lead into
 * one message at construction, so that what() can return a pointer into the object without
 * building or allocating anything.
 */
#pragma once
// The shape shared by the errors about one path: "<lead><path>: <reason>".

#include <exception>
#include <string>
#include <string_view>

namespace tandrel {

class PathError : public std::exception {
public:
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return description_.c_str(); }

protected:
    PathError(std::string_view lead, std::string path, std::string reason)
        : path_(std::move(path)), reason_(std::move(reason)) {
        // Reads the members, not the parameters, which have been moved from by now.
        description_.append(lead).append(path_).append(": ").append(reason_);
    }

private:
    std::string path_;
    std::string reason_;
    std::string description_;
};

}  // namespace tandrel
