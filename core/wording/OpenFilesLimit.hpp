#pragma once
// What a person is told when this account's open-files limit stopped work: the limit
// with its number, and how it is raised. The program raises its own soft limit as far
// as the hard one at start, so a limit met after that is the session's to raise, not
// something quitting other programs would give back.

#include <cstdint>
#include <string>

namespace tandrel::OpenFilesLimit {

// Open files a backup is sure to have enough of: what a login gives.
inline constexpr std::uint64_t enough = 1024;

// How the limit is seen and raised, as a clause: "raise it to at least 1,024 files: the
// command ulimit -n shows it, ...". Past a `limit` of `enough` or more (0: not known),
// to twice that.
std::string howToRaise(std::uint64_t limit);

// Why an item could not be read, as a clause about "it": "this account's limit of 24
// open files was reached" (without the number where it is not known: 0).
std::string reason(std::uint64_t limit);

// The sentence for work stopped at the limit while Tandrel worked on `where` (a place
// as shown), with what raises it.
std::string stoppedSentence(std::uint64_t limit, const std::string& where);

}  // namespace tandrel::OpenFilesLimit
