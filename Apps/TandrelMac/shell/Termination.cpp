/*
 * Turns SIGTERM and SIGINT into a normal quit of the event loop: the handler writes a byte to one
 * end of a socket pair, and a notifier on the other end calls quit() in ordinary code.
 */
#include "Apps/TandrelMac/shell/Termination.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace tandrel::shell {
namespace {

int wakeUp[2] = {-1, -1};

extern "C" void noteSignal(int) {
    const char byte = 1;
    (void)!::write(wakeUp[0], &byte, 1);  // only async-signal-safe calls here
}

}  // namespace

// Needs an existing QCoreApplication, which owns the notifier. A second call does nothing, and
// without a socket pair the signals keep their present handling. The handlers go in last, when the
// pair is ready.
void quitOnTermination() {
    if (wakeUp[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeUp) != 0) return;
    auto* notifier =
        new QSocketNotifier(wakeUp[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        (void)!::read(wakeUp[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace tandrel::shell
