#include "app/shell/Termination.hpp"

#include "platform/files/SystemCalls.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace tandrel::shell {
namespace {

int wakeUp[2] = {-1, -1};
// Set once the start has read its settings and built the model. Before that it has begun
// nothing of the person's, and every file it writes replaces the old one whole by a
// rename, so a signal then ends the program at once rather than after a read that a
// large file of settings may make long.
volatile std::sig_atomic_t quitting = 0;

extern "C" void noteSignal(int signal) {
    if (quitting == 0) ::_exit(128 + signal);
    const std::uint8_t byte = 1;
    (void)SystemCalls::writeAll(wakeUp[0], std::span(&byte, 1));  // only write(2) inside
}

}  // namespace

void quitOnTermination() {
    if (wakeUp[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wakeUp) != 0) return;
    auto* notifier =
        new QSocketNotifier(wakeUp[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        (void)!SystemCalls::readSome(wakeUp[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void quitFromNowOn() {
    quitting = 1;
}

}  // namespace tandrel::shell
