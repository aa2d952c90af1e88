#include "platform/files/PrivateFolder.hpp"

#include "platform/files/AccountName.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

namespace tandrel {
namespace {

// As the system itself does, a path leads through at most this many links.
constexpr int mostLinks = 40;

using Fault = PrivateFolder::Fault;

std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder passed on the way.
struct Passed {
    FileDescriptor folder;
    std::string path;
    struct stat info {};
};

class Walk {
public:
    explicit Walk(const std::string& path) : path_(path), me_(::geteuid()) {}

    // The folder at the end of the path, or the fault found on the way.
    FileDescriptor run(std::optional<Fault>& fault) {
        if (path_.empty() || path_[0] != '/') {
            fault = make(Fault::Kind::notAFullPath, path_);
            return {};
        }
        if (!enter(SystemCalls::open("/", O_PATH | O_DIRECTORY), "/", fault)) return {};
        std::deque<std::string> rest = componentsOf(path_);
        while (!rest.empty()) {
            const std::string name = std::move(rest.front());
            rest.pop_front();
            if (name == ".") continue;
            if (name == "..") {
                if (passed_.size() > 1) passed_.pop_back();
                continue;
            }
            if (!step(name, rest, fault)) return {};
        }
        const Passed& last = passed_.back();
        if (last.info.st_uid != me_) {
            fault = make(Fault::Kind::anotherAccount, last.path, parentIsMine());
            fault->owner = accountName(last.info.st_uid);
            return {};
        }
        FileDescriptor folder =
            SystemCalls::openAt(last.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!folder.isOpen()) {
            fault = failed(last.path, errno);
            return {};
        }
        if ((last.info.st_mode & 077) != 0) {
            if (const int error = SystemCalls::changeMode(folder.get(), 0700); error != 0) {
                fault = failed(last.path, error);
                return {};
            }
        }
        return folder;
    }

private:
    // Takes `name` in the last folder passed: a folder is passed, a link's target is put
    // before what remains.
    bool step(const std::string& name, std::deque<std::string>& rest, std::optional<Fault>& fault) {
        const Passed& here = passed_.back();
        const std::string at = joined(here.path, name);
        const bool ownFolder = here.info.st_uid == me_;
        if (othersMayWrite(here.info) && (here.info.st_mode & S_ISVTX) == 0) {
            fault = make(Fault::Kind::othersMayWrite, here.path, ownFolder);
            return false;
        }
        struct stat entry {};
        if (!SystemCalls::statusAt(here.folder.get(), name.c_str(), entry)) {
            if (errno != ENOENT) {
                fault = failed(at, errno);
                return false;
            }
            // Made only where no one else can make it first or put anything in its place.
            if (!ownFolder || othersMayWrite(here.info)) {
                fault = make(Fault::Kind::missing, at, false);
                return false;
            }
            if (const int made = SystemCalls::makeFolderAt(here.folder.get(), name.c_str(), 0700);
                made != 0 && made != EEXIST) {
                fault = failed(at, made);
                return false;
            }
            if (!SystemCalls::statusAt(here.folder.get(), name.c_str(), entry)) {
                fault = failed(at, errno);
                return false;
            }
        }
        if (entry.st_uid != me_ && entry.st_uid != 0) {
            fault = make(Fault::Kind::anotherAccount, at, ownFolder);
            fault->owner = accountName(entry.st_uid);
            return false;
        }
        if (S_ISLNK(entry.st_mode)) {
            if (++links_ > mostLinks) {
                fault = make(Fault::Kind::tooManyLinks, at, ownFolder);
                return false;
            }
            std::string target;
            if (const int error =
                    SystemCalls::linkTargetAt(here.folder.get(), name.c_str(), target);
                error != 0) {
                fault = failed(at, error);
                return false;
            }
            link_ = at;
            linkTarget_ = target;
            std::deque<std::string> further = componentsOf(target);
            rest.insert(rest.begin(), further.begin(), further.end());
            if (target.starts_with('/')) passed_.resize(1);
            return true;
        }
        if (!S_ISDIR(entry.st_mode)) {
            fault = make(Fault::Kind::notAFolder, at, ownFolder);
            return false;
        }
        return enter(
            SystemCalls::openAt(here.folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW),
            at, fault);
    }

    // Passes the folder just opened, judged by what it is now that it is open.
    bool enter(FileDescriptor folder, const std::string& at, std::optional<Fault>& fault) {
        Passed passed;
        if (!folder.isOpen() || !SystemCalls::status(folder.get(), passed.info)) {
            fault = failed(at, errno);
            return false;
        }
        if (passed.info.st_uid != me_ && passed.info.st_uid != 0) {
            fault = make(Fault::Kind::anotherAccount, at,
                         !passed_.empty() && passed_.back().info.st_uid == me_);
            fault->owner = accountName(passed.info.st_uid);
            return false;
        }
        passed.folder = std::move(folder);
        passed.path = at;
        passed_.push_back(std::move(passed));
        return true;
    }

    // Whether the folder holding the last one passed is this account's.
    bool parentIsMine() const {
        return passed_.size() > 1 && passed_[passed_.size() - 2].info.st_uid == me_;
    }

    // Others may write in a folder anyone may write in, and in one whose group may
    // write unless that group is the account's own (as many systems give each account
    // a group of its own).
    static bool othersMayWrite(const struct stat& info) {
        return (info.st_mode & S_IWOTH) != 0 ||
               ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid());
    }

    Fault make(Fault::Kind kind, const std::string& at, bool yoursToChange) const {
        Fault fault;
        fault.kind = kind;
        fault.at = at;
        fault.link = link_;
        fault.linkTarget = linkTarget_;
        fault.yoursToChange = yoursToChange;
        return fault;
    }
    Fault make(Fault::Kind kind, const std::string& at) const { return make(kind, at, false); }
    Fault failed(const std::string& at, int error) const {
        Fault fault = make(error == EROFS ? Fault::Kind::readOnly : Fault::Kind::failed, at, false);
        fault.error = SystemCalls::errorText(error);
        return fault;
    }

    const std::string& path_;
    const uid_t me_;
    std::vector<Passed> passed_;
    int links_ = 0;
    std::optional<std::string> link_;
    std::string linkTarget_;
};

}  // namespace

PrivateFolder PrivateFolder::open(const std::string& path) {
    PrivateFolder result;
    result.path_ = path;
    try {
        result.folder_ = Walk(path).run(result.fault_);
    } catch (...) {
        // Only memory can run out here.
        result.folder_.reset();
        Fault fault;
        fault.at = path;
        fault.error = SystemCalls::errorText(ENOMEM);
        result.fault_ = std::move(fault);
    }
    return result;
}

PrivateFolder::Fault PrivateFolder::fileFault(const std::string& at, int error) {
    Fault fault;
    fault.kind = error == EROFS ? Fault::Kind::readOnly : Fault::Kind::failed;
    fault.at = at;
    fault.error = SystemCalls::errorText(error);
    // Refused for what the file is (its permissions, a link or a folder in its place):
    // the account may move it out of its own folder.
    fault.yoursToChange = error == EACCES || error == EPERM || error == ELOOP || error == EISDIR;
    return fault;
}

std::vector<PrivateFolder::Usable> PrivateFolder::usable(const std::vector<std::string>& paths,
                                                         std::vector<Fault>* problems) {
    std::vector<Usable> usable;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        PrivateFolder folder = open(paths[index]);
        if (!folder.isOpen()) {
            if (problems) problems->push_back(*folder.fault());
            continue;
        }
        struct stat info {};
        if (!SystemCalls::status(folder.descriptor(), info)) continue;
        const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
        if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
        seen.push_back(identity);
        usable.push_back({index, std::move(folder)});
    }
    return usable;
}

}  // namespace tandrel
