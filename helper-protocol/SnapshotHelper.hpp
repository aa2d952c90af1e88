#pragma once
// The constants both the application and the snapshot helper are built with.
//
// The helper is a socket-activated system service: systemd listens on `socketPath`
// (in a root-owned folder; anyone may connect) and starts the helper as root on the
// first connection. Peers are checked by their kernel credentials in place of code
// signatures: the helper serves only root and the callers on its allow-list, and the
// application talks only to a helper running as `helperUserID`.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tandrel::SnapshotHelper {

// The service's reverse-DNS name, under which it logs.
inline constexpr std::string_view machServiceName = "app.tandrel.Tandrel.Helper";
// The socket unit by which the service manager knows the helper.
inline constexpr std::string_view unitName = "tandrel-helper.socket";
// Where the helper listens.
inline constexpr std::string_view socketPath = "/run/tandrel-helper/helper.sock";
// The version of this contract. Every mount and unmount request carries it, and a
// helper answers a request of another version with a sentence that says so. Since 3 a
// mount's reply hands the view over as an open folder: a caller of 2 would read its
// empty mount folder instead. Since 4 the mount's connection stays open while the
// helper holds the view, and the application takes its end for a lost view: with a
// helper of 3, which closes it after its reply, every backup would fail.
inline constexpr std::string_view version = "4";

// Callers the helper serves: members of this group (which the socket also belongs
// to), and the users listed by uid, comma-separated, in this variable of the
// service's environment (the installing user).
inline constexpr std::string_view clientGroup = "tandrel";
inline constexpr std::string_view allowedUsersVariable = "TANDREL_HELPER_ALLOWED_UIDS";
// The only user the application accepts as the helper.
inline constexpr uid_t helperUserID = 0;

// A request is at most this long; a longer one is refused unread.
inline constexpr std::size_t maximumRequestBytes = 4096;
// A reply is at most this long; the application reads no more.
inline constexpr std::size_t maximumReplyBytes = 65536;

// How long the application waits for the helper's answer.
inline constexpr std::chrono::seconds mountTimeLimit{120};
inline constexpr std::chrono::seconds unmountTimeLimit{30};

}  // namespace tandrel::SnapshotHelper
