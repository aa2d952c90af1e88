/*
 * Words the open-files limit as clauses and as a full sentence, which embeds the clause on how to
 * raise it.
 */
#include "core/wording/OpenFilesLimit.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <algorithm>
#include <cstdint>

namespace tandrel::OpenFilesLimit {

std::string howToRaise(std::uint64_t limit) {
    // A limit of 24, or 0 for unknown, asks for 1,024, and a limit of 1,024 asks for 2,048.
    // Capping at a quarter of the range before doubling prevents overflow and keeps the result
    // within the signed 64-bit integer that `Phrasing::grouped` converts to.
    const std::uint64_t wanted = limit < enough ? enough : std::min(limit, UINT64_MAX / 4) * 2;
    return localized(
        "raise it to at least %@ files: the command ulimit -n shows it, and a higher nofile "
        "line in /etc/security/limits.conf raises it from the next login",
        {Phrasing::grouped(wanted)});
}

std::string reason(std::uint64_t limit) {
    if (limit == 0) return localized("this account's open-files limit was reached");
    return localized("this account's limit of %@ open files was reached",
                     {Phrasing::grouped(limit)});
}

std::string stoppedSentence(std::uint64_t limit, const std::string& where) {
    return localized(
        "Tandrel reached this account's limit of %@ open files while it worked on %@, which is "
        "no fault of the drive. To go on, %@; then try again.",
        {Phrasing::grouped(limit), where, howToRaise(limit)});
}

}  // namespace tandrel::OpenFilesLimit
