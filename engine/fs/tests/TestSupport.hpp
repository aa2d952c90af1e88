#pragma once
// Scratch folders and privilege dropping for the file-system tests.

#include <functional>
#include <string>
#include <string_view>

namespace tandrel::testing {

// A fresh folder that anyone may enter, removed with its contents when dropped.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

void writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);

// Whether the folder's file system keeps user extended attributes / birth times.
bool supportsUserAttributes(const std::string& folder);
bool supportsBirthTime(const std::string& folder);

// The user and group an ordinary process runs as.
inline constexpr unsigned ordinaryID = 65534;

// Runs `body` as an ordinary user (in a child process when this one is root) and
// returns what it returned; an exception in the body comes back as "exception: ...".
std::string runAsOrdinaryUser(const std::function<std::string()>& body);

}  // namespace tandrel::testing
