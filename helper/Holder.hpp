#pragma once
// The process that holds a mounted snapshot: the application that asked for it. A
// process id alone is reused once the process is gone, so the holder is the id with
// the moment the process started (in clock ticks since boot) and the boot it started
// in; a mount whose holder is gone is given back.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct Holder {
    pid_t pid = 0;
    std::uint64_t started = 0;
    std::string boot;

    // The running process `pid`; nothing when there is none (or it is a zombie).
    static std::optional<Holder> of(pid_t pid);
    // Whether this process has ended: no process of this id started at this moment
    // in this boot is running.
    bool isGone() const;

    friend bool operator==(const Holder&, const Holder&) = default;
};

namespace HolderDetail {
// The start time and whether the process has ended (is a zombie or dead), from the
// text of /proc/<pid>/stat; nothing when the text does not parse.
struct Stat {
    std::uint64_t started;
    bool ended;
};
std::optional<Stat> parseStat(const std::string& text);
}  // namespace HolderDetail

}  // namespace tandrel
