#pragma once
// A fresh scratch folder for one test, removed with everything in it when it goes.
// Test support only: every module's tests may link it.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tandrel {

class TemporaryFolder {
public:
    // Made under $TMPDIR (else /tmp) and open to every user, so tests that give up
    // the superuser's rights in a child can still work inside it.
    TemporaryFolder();
    // Folders a test made unreadable are opened again so that removal succeeds. Only the
    // process that made the folder removes it: a forked copy that ends by exit() (a
    // static holder's copy) leaves it to the original, which still works in it.
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // The folder's path with "/" and `relative` appended.
    std::string operator/(std::string_view relative) const {
        return path_ + "/" + std::string(relative);
    }

private:
    std::string path_;
    pid_t maker_;
};

}  // namespace tandrel
