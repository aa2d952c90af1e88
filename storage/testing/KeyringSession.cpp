/*
 * Starts a private D-Bus session with its own keyring in a scratch folder, and lets tests steer
 * it. start builds a changed environment, runs the session script as a child, sends it a random
 * password and waits for one line, which holds the bus address or says that there is no keyring.
 * shared does this once per process. The rest works from that address: InUse points the process at
 * the bus, setLocked and setSilent act on the keyring, and the two prompt classes take the
 * prompter's names so that its unlock prompts come to the test.
 */
#include "storage/testing/KeyringSession.hpp"

#include "core/util/Hex.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <gio/gio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace tandrel::testing {
namespace {

constexpr auto startTimeout = std::chrono::minutes(2);

// The first line the session prints; empty on end of output or timeout.
std::string readLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    for (;;) {
        // The time left is worked out anew on each round, so interrupted waits and slow bytes all
        // draw on the same two minutes. At most 120000 ms reaches poll, which fits its int.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c = 0;
        const ssize_t count = ::read(fd, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        // Output that ends in the middle of a line counts as no line at all.
        if (count <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

KeyringSession start() {
    KeyringSession session;
    std::string base = "/tmp/tandrel-keyring-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) {
        session.problem = "no scratch folder could be made";
        return session;
    }
    for (const char* sub : {"/home", "/data", "/config", "/cache", "/run"})
        ::mkdir((base + sub).c_str(), 0700);

    std::vector<std::string> variables;
    // Variables that lead to the person's own session are left out before the new ones are added:
    // were a name listed twice, getenv could find the old value first. Without the display
    // variables the session is not pointed at the person's screen.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("DBUS_SESSION_BUS_ADDRESS=") || variable.starts_with("HOME=") ||
            variable.starts_with("XDG_") || variable.starts_with("DISPLAY=") ||
            variable.starts_with("WAYLAND_DISPLAY=")) {
            continue;
        }
        variables.emplace_back(variable);
    }
    variables.push_back("HOME=" + base + "/home");
    variables.push_back("XDG_DATA_HOME=" + base + "/data");
    variables.push_back("XDG_CONFIG_HOME=" + base + "/config");
    variables.push_back("XDG_CACHE_HOME=" + base + "/cache");
    variables.push_back("XDG_RUNTIME_DIR=" + base + "/run");
    std::vector<char*> environment;
    // These are pointers into variables, which must not change from here until the exec.
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = "dbus-run-session", separator = "--",
                script = TANDREL_KEYRING_SESSION_SCRIPT;
    std::vector<char*> arguments{program.data(), separator.data(), script.data(), base.data(),
                                 nullptr};

    // Close-on-exec keeps the session from inheriting the parent's ends, above all input[1]: a
    // session that held the write end of its own stdin would never see it close. The copies made
    // by dup2 stay open across the exec.
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        session.problem = "no pipe could be made";
        return session;
    }
    const pid_t child = ::fork();
    // The child builds no strings of its own, since another thread may have held the heap's lock
    // at the fork. If the exec fails, _exit leaves the parent's exit handlers and buffered output
    // alone.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::dup2(null, 2);
        ::execvpe(program.c_str(), arguments.data(), environment.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    if (child < 0) {
        session.problem = "no process could be started";
        return session;
    }
    // The write end of stdin stays open for the life of this process: when it
    // closes, the session ends.
    session.password = Hex::encode(SecureRandom::bytes(16));
    // 16 random bytes make 32 hex digits, 33 bytes with the newline. A pipe takes so short a write
    // whole, so any other count means failure.
    const std::string password = session.password + "\n";
    if (::write(input[1], password.data(), password.size()) !=
        static_cast<ssize_t>(password.size())) {
        session.problem = "the session did not take its password";
        return session;
    }
    // The parent's copy of the write end is already closed, so a session that dies early gives end
    // of output here instead of a two-minute wait.
    const std::string line = readLine(output[0]);
    ::close(output[0]);
    if (line.empty()) {
        ::kill(child, SIGKILL);
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        return session;  // dbus-run-session is missing or could not start a bus
    }
    session.busStarted = true;
    // The bus runs but address stays empty, so InUse leaves the environment's bus in place and
    // connect answers nothing.
    if (line == "no-keyring") {
        session.problem = "gnome-keyring-daemon did not offer the Secret Service within 10 s";
        return session;
    }
    session.address = line;
    return session;
}

}  // namespace

KeyringSession::InUse::InUse(const KeyringSession& session) {
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before_ = value;
    if (!session.address.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);
}

KeyringSession::InUse::~InUse() {
    // A variable that was not set before is removed, not set to an empty text. The environment
    // belongs to the whole process, so nested uses must end in reverse order.
    if (before_)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", before_->c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

namespace {

// One call to the keyring's service object; its answer, or nothing when it failed.
GVariant* callService(GDBusConnection* bus, const char* interface, const char* method,
                      GVariant* parameters) {
    // The call takes over the floating parameters, so callers do not release them; a non-null
    // answer is theirs to release.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                       interface, method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
}

// A connection of its own to the session's bus; nothing without one.
GDBusConnection* connect(const std::string& address) {
    if (address.empty()) return nullptr;
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

}  // namespace

bool KeyringSession::setLocked(bool locked) const {
    // The daemon turns a request away while a prompt it has just seen ended is still
    // being closed, as a test's unanswered unlock is a moment after it gives up: asked
    // again shortly, it answers.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The limit is checked only after a failed try, so at least one is made. A session without an
    // address fails every try and takes the full 10 seconds to answer false.
    while (!trySetLocked(locked)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool KeyringSession::trySetLocked(bool locked) const {
    GDBusConnection* bus = connect(address);
    if (bus == nullptr) return false;
    bool done = false;
    if (GVariant* alias = callService(bus, "org.freedesktop.Secret.Service", "ReadAlias",
                                      g_variant_new("(s)", "default"))) {
        const gchar* collection = nullptr;
        // The & borrows the text from alias, so alias is released only after the last use of
        // collection.
        g_variant_get(alias, "(&o)", &collection);
        if (locked) {
            const gchar* objects[] = {collection, nullptr};
            GVariant* answer = callService(bus, "org.freedesktop.Secret.Service", "Lock",
                                           g_variant_new("(^ao)", objects));
            done = answer != nullptr;
            if (answer) g_variant_unref(answer);
        } else if (GVariant* opened =
                       callService(bus, "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")))) {
            // The password travels as the service's "plain" secret of that session.
            GVariant* output = nullptr;
            const gchar* sessionPath = nullptr;
            g_variant_get(opened, "(v&o)", &output, &sessionPath);
            GVariantBuilder noParameters;
            g_variant_builder_init(&noParameters, G_VARIANT_TYPE("ay"));
            // The order is session, parameters, value and content type; the parameters are empty
            // because the plain algorithm has none. The session belongs to the connection that
            // opened it, so the unlock goes over the same bus object.
            GVariant* secret = g_variant_new(
                "(o@ay@ays)", sessionPath, g_variant_builder_end(&noParameters),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                "text/plain");
            GVariant* answer = callService(
                bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", collection, secret));
            done = answer != nullptr;
            if (answer) g_variant_unref(answer);
            g_variant_unref(output);
            g_variant_unref(opened);
        }
        g_variant_unref(alias);
    }
    g_object_unref(bus);
    return done;
}

bool KeyringSession::setSilent(bool silent) const {
    GDBusConnection* bus = connect(address);
    if (bus == nullptr) return false;
    // The process that owns the service's name on this session's bus: the keyring.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    g_object_unref(bus);
    if (answer == nullptr) return false;
    guint32 process = 0;
    g_variant_get(answer, "(u)", &process);
    g_variant_unref(answer);
    // A stopped keyring keeps its name on the bus, so calls to it wait unanswered until SIGCONT.
    // Zero is ruled out because kill would then signal the caller's own process group.
    return process != 0 && ::kill(static_cast<pid_t>(process), silent ? SIGSTOP : SIGCONT) == 0;
}

namespace {

// Every call that reaches the connection is dropped unanswered.
GDBusMessage* dropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    // Only incoming calls are dropped: the replies to this connection's own RequestName calls must
    // still pass. A filter owns the message it is given, so it releases what it does not return.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

// Asks for the names the keyring opens its unlock window by; whether this connection
// now holds each of them (the first holder keeps a name).
bool holdPrompterNames(GDBusConnection* bus) {
    bool holding = true;
    for (const char* name :
         {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name, 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
        guint32 reply = 0;
        if (answer) {
            g_variant_get(answer, "(u)", &reply);
            g_variant_unref(answer);
        }
        // The request comes before this test, so both names are asked for even when the first is
        // refused. A failed call leaves reply at 0 and counts as not holding.
        holding = holding && reply == 1;  // now its primary owner
    }
    return holding;
}

// Every call that reaches the connection fails at once, as a window the person closed;
// each new prompt is counted.
GDBusMessage* failCalls(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                        gpointer shown) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    // GLib runs filters on its worker thread, hence the atomic counter.
    if (g_strcmp0(g_dbus_message_get_member(message), "BeginPrompting") == 0)
        static_cast<std::atomic<int>*>(shown)->fetch_add(1);
    // Made while message is still held, since the reply takes its serial and addressee from it. On
    // its way out it passes this same filter, which lets it through as it is not incoming.
    GDBusMessage* refusal = g_dbus_message_new_method_error(
        message, "org.freedesktop.DBus.Error.Failed", "%s", "the person cancelled");
    g_dbus_connection_send_message(bus, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(refusal);
    g_object_unref(message);
    return nullptr;
}

void closeConnection(void* connection) {
    if (connection == nullptr) return;
    auto* bus = static_cast<GDBusConnection*>(connection);
    // Once the connection is closed, the bus frees the names it held, so a later holder can take
    // them.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

KeyringSession::UnansweredPrompts::UnansweredPrompts(const KeyringSession& session) {
    GDBusConnection* bus = connect(session.address);
    if (bus == nullptr) return;
    bus_ = bus;
    // The filter goes in before the names are asked for, so no prompt can arrive ahead of it.
    g_dbus_connection_add_filter(bus, dropCalls, nullptr, nullptr);
    holding_ = holdPrompterNames(bus);
}

KeyringSession::UnansweredPrompts::~UnansweredPrompts() {
    closeConnection(bus_);
}

KeyringSession::CountedPrompts::CountedPrompts(const KeyringSession& session) {
    GDBusConnection* bus = connect(session.address);
    if (bus == nullptr) return;
    bus_ = bus;
    // The filter only borrows the counter, which must live until the destructor has closed the
    // connection.
    g_dbus_connection_add_filter(bus, failCalls, shown_.get(), nullptr);
    holding_ = holdPrompterNames(bus);
}

KeyringSession::CountedPrompts::~CountedPrompts() {
    closeConnection(bus_);
}

int KeyringSession::CountedPrompts::shown() const {
    return shown_->load();
}

const KeyringSession& KeyringSession::shared() {
    // The first caller starts the session, and others wait for it. A session returned with a
    // problem is kept as well and not started again.
    static const KeyringSession session = start();
    return session;
}

}  // namespace tandrel::testing
