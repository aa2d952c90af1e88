#pragma once
// The interface the helper serves and the application calls: one request per
// connection, answered by exactly one reply. Each message is a frame: a 4-byte
// big-endian length, then that many bytes of a JSON object. Only texts cross.
//
//   request                                        reply
//   {"method":"mountWithSnapshot:reply:",          {"folder":path,"live":[place, ...],
//    "snapshot":name,"version":"4"}                 "moreLive":count,"leftOut":[place, ...],
//                                                   "leftOutWhy":[why, ...],
//                                                   "moreLeftOut":count,
//                                                   "countedIn":[folder, ...],
//                                                   "countedPlaces":[count, ...],
//                                                   "countedWhy":[why, ...]}
//                                                  or {"error":text[,"refused":true]}
//   {"method":"unmountWithFolder:reply:",          {} or {"error":text[,"refused":true]}
//    "folder":path,"version":"4"}
//   {"method":"versionWithReply:"}                 {"version":"4"}
//
// A mount asks for a fresh read-only snapshot of the computer, named `name`
// ("tandrel-YYYY-MM-DD-HHMMSS"), mounted as a view of the caller's own. The view is
// built in a mount namespace of its own, so no table of mounts another process reads
// shows it, and travels beside the reply's frame as an open folder (a descriptor
// passed on the socket), read through /proc/self/fd/N. The helper keeps the mount's
// connection open, saying nothing more on it, while it holds the view whole, and
// closes it when the view is given back or lost: so its caller can tell that what it
// reads is still the whole snapshot. A view is given back when its caller asks, when
// the process that asked ends, or when it was held too long. The reply names the view's
// mount folder, which stays the mount's name (given back with an unmount) but shows
// nothing itself, and under "live" the places below it that were mounted as
// they are rather than from a snapshot (file systems that keep none, subvolumes past
// the most the helper snapshots, one it could not snapshot), and under "leftOut" those
// it could neither snapshot nor mount as they are, which show as empty folders, each
// with why under "leftOutWhy" ("unread": it could not be read; "snapshots": past the
// most snapshots one mount takes; "places": past the most places one mount holds). A
// reply is never longer than the application reads: places that would not fit are
// counted under "moreLeftOut" and "moreLive" rather than named, so any layout the
// helper mounts can be told; of those left out, as many as can be are counted by the
// folder they lie in and why ("countedIn", "countedPlaces" and "countedWhy", alike in
// order). The lists beside "leftOut" came after it: a place without a why, or a why
// not known, was not read, as "leftOut" alone always said. An error says "refused" when the helper
// turned the request down (who asked, what was asked) rather than failed to do it. An unmount gives
// back the mount folder of that mount. Mounts and unmounts carry the version they were written for;
// the version request has kept its form, so that any two versions can learn each other's.

#include "helper-protocol/SnapshotHelper.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::SnapshotHelperProtocol {

struct Request {
    enum class Method { mount, unmount, version };
    Method method;
    std::string argument;  // the snapshot name or the folder; empty for the version
    // The contract version the caller speaks; nothing from a caller that did not say
    // (every version before this one). A version request carries none.
    std::optional<std::string> speaks;

    static Request mount(std::string snapshot) {
        return {Method::mount, std::move(snapshot), std::string(SnapshotHelper::version)};
    }
    static Request unmount(std::string folder) {
        return {Method::unmount, std::move(folder), std::string(SnapshotHelper::version)};
    }
    static Request version() { return {Method::version, {}, std::nullopt}; }
    friend bool operator==(const Request&, const Request&) = default;
};

// Why a place is left out of a mount: it could not be read (its snapshot or mount
// failed, or its place could not be told), or it lies past the most snapshots or
// places one mount takes, which fewer subvolumes, or a backup of that folder on its
// own, would bring back.
enum class LeftOutWhy { unread, pastSnapshots, pastPlaces };

// Places left out and only counted, by the folder they lie in and why.
struct Counted {
    std::string folder;
    std::size_t places = 0;
    LeftOutWhy why = LeftOutWhy::unread;
    friend bool operator==(const Counted&, const Counted&) = default;
};

// One reply shape for the three methods: a mount carries a folder (and the places
// read live) or an error, an unmount an error or nothing, the version its text.
struct Reply {
    std::optional<std::string> folder;
    std::optional<std::string> error;
    std::optional<std::string> version;
    std::vector<std::string> live;
    std::size_t moreLive = 0;  // places read live beyond those named
    std::vector<std::string> leftOut{};
    std::size_t moreLeftOut = 0;  // places left out beyond those named
    bool refused = false;         // the error is a refusal, not a failure
    // Why each of leftOut is left out, alike in order; a place without one was not read.
    std::vector<LeftOutWhy> leftOutWhy{};
    // Of moreLeftOut, those counted by folder; the rest were found where their place
    // could not be told.
    std::vector<Counted> leftOutCounted{};
    friend bool operator==(const Reply&, const Reply&) = default;

    // Why leftOut[index] is left out.
    LeftOutWhy whyLeftOut(std::size_t index) const {
        return index < leftOutWhy.size() ? leftOutWhy[index] : LeftOutWhy::unread;
    }
};

// Most folders a reply counts places in; the rest are counted where these lie.
inline constexpr std::size_t mostCountedFolders = 256;

// `places`, each with its why (a missing one is unread), counted by the folder they lie
// in, as deep as leaves at most `mostFolders` folders (down to "/"), merged with
// `counted` (whose folders are taken as deep as that too), the most places first.
std::vector<Counted> countedByFolder(const std::vector<std::string>& places,
                                     const std::vector<LeftOutWhy>& whys,
                                     const std::vector<Counted>& counted,
                                     std::size_t mostFolders = mostCountedFolders);

// `reply` with as many of its places named as fit in `maximum` bytes once encoded, the
// rest counted in moreLeftOut and moreLive. Those left out come first, named in the
// order given (the helper puts first what a person most needs to find), each that does
// not fit passed over for the next; those left out and not named are counted by
// folder (countedByFolder). Then those read live, the shortest first, kept in their
// order.
Reply fitted(Reply reply, std::size_t maximum = SnapshotHelper::maximumReplyBytes);

// Why a request of version `caller` is not served by a helper of version `helper`,
// as the end of a sentence.
std::string versionMismatch(std::string_view helper, std::string_view caller);

// The method's name on the connection.
std::string_view methodName(Request::Method method);

std::string encode(const Request& request);
std::string encode(const Reply& reply);
// Nothing for a body that is not exactly one of the requests above (unknown method,
// missing or non-text argument, not JSON, not UTF-8); a mount or unmount without a
// version is read, so that the helper can say which version it speaks.
std::optional<Request> decodeRequest(std::string_view body);
// Nothing for a body that is not a JSON object whose known fields are texts (and
// "live" and "leftOut" lists of texts, "moreLive" and "moreLeftOut" counts, "refused"
// true or false); a null field counts as absent and unknown fields are ignored.
std::optional<Reply> decodeReply(std::string_view body);

}  // namespace tandrel::SnapshotHelperProtocol
