#include "platform/keyring/SecretServiceKeyring.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tandrel {
namespace {

// Cancels the call in flight once the timeout passes; a zero timeout cancels at once.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
        if (timeout <= std::chrono::milliseconds::zero()) {
            expire();
            return;
        }
        watchdog_ = std::jthread([this, timeout](const std::stop_token& stop) {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, stop, timeout, [] { return false; }) &&
                !stop.stop_requested())
                expire();
        });
    }
    ~Deadline() {
        if (watchdog_.joinable()) {
            watchdog_.request_stop();
            watchdog_.join();
        }
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool expired() const { return expired_.load(); }

private:
    void expire() {
        expired_.store(true);
        g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_;
    std::atomic<bool> expired_{false};
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread watchdog_;
};

struct HashTableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableRelease>;

struct SchemaRelease {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};

// Keys and values point into `attributes`, which outlives the table.
HashTable attributeTable(const SecretServiceKeyring::Attributes& attributes) {
    HashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()),
                            const_cast<char*>(value.c_str()));
    }
    return table;
}

std::unique_ptr<SecretSchema, SchemaRelease> schemaFor(
    const std::string& name, const SecretServiceKeyring::Attributes& attributes, bool ofAnySchema) {
    HashTable types(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& entry : attributes) {
        g_hash_table_insert(types.get(), const_cast<char*>(entry.first.c_str()),
                            GINT_TO_POINTER(SECRET_SCHEMA_ATTRIBUTE_STRING));
    }
    return std::unique_ptr<SecretSchema, SchemaRelease>(secret_schema_newv(
        name.c_str(), ofAnySchema ? SECRET_SCHEMA_DONT_MATCH_NAME : SECRET_SCHEMA_NONE,
        types.get()));
}

// Throws the error of a failed call, if any.
void check(GError* error, const Deadline& deadline, std::chrono::milliseconds timeout) {
    if (error == nullptr) return;
    const int code = error->code;
    std::string message = error->message != nullptr ? error->message : "";
    g_error_free(error);
    if (deadline.expired()) {
        message = "the keyring did not answer within " + std::to_string(timeout.count()) + " ms";
    }
    throw KeyringError(code, std::move(message));
}

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SessionBus = std::unique_ptr<GDBusConnection, ObjectRelease>;

// The session bus, connected here, synchronously, before the keyring call and held
// through it. A connection that libsecret began itself and that the deadline then
// cancelled would stay behind, failed, as the process's one session bus, and every
// later call would fail with it.
SessionBus connect(const Deadline& deadline, std::chrono::milliseconds timeout) {
    GError* error = nullptr;
    SessionBus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error));
    check(error, deadline, timeout);
    return bus;
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring(std::string schemaName,
                                           std::chrono::milliseconds timeout)
    : schemaName_(std::move(schemaName)), timeout_(timeout) {}

void SecretServiceKeyring::store(const Attributes& attributes, const std::string& label,
                                 std::span<const std::uint8_t> secret) const {
    const auto schema = schemaFor(schemaName_, attributes, false);
    const HashTable table = attributeTable(attributes);
    const Deadline deadline(timeout_);
    const SessionBus bus = connect(deadline, timeout_);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    secret_password_storev_binary_sync(schema.get(), table.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, deadline.cancellable(), &error);
    secret_value_unref(value);
    check(error, deadline, timeout_);
}

std::optional<std::vector<std::uint8_t>> SecretServiceKeyring::lookup(
    const Attributes& attributes) const {
    const auto schema = schemaFor(schemaName_, attributes, false);
    const HashTable table = attributeTable(attributes);
    const Deadline deadline(timeout_);
    const SessionBus bus = connect(deadline, timeout_);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema.get(), table.get(),
                                                             deadline.cancellable(), &error);
    check(error, deadline, timeout_);
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    std::vector<std::uint8_t> secret(bytes, bytes + length);
    secret_value_unref(value);
    return secret;
}

SecretServiceKeyring::Presence SecretServiceKeyring::presence(const Attributes& attributes) const {
    const Deadline deadline(timeout_);
    const SessionBus bus = connect(deadline, timeout_);
    // Asked of the service itself, which answers with the unlocked and the locked items
    // apart; nothing is unlocked, nothing prompted, and no cached state is trusted.
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes)
        g_variant_builder_add(&query, "{ss}", name.c_str(), value.c_str());
    g_variant_builder_add(&query, "{ss}", "xdg:schema", schemaName_.c_str());
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "SearchItems", g_variant_new("(a{ss})", &query),
        G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout_.count()),
        deadline.cancellable(), &error);
    check(error, deadline, timeout_);
    GVariant* unlocked = nullptr;
    GVariant* locked = nullptr;
    g_variant_get(answer, "(@ao@ao)", &unlocked, &locked);
    Presence presence;
    presence.locked = g_variant_n_children(locked) > 0;
    presence.found = presence.locked || g_variant_n_children(unlocked) > 0;
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(answer);
    return presence;
}

void SecretServiceKeyring::clear(const Attributes& attributes, bool ofAnySchema) const {
    const auto schema = schemaFor(schemaName_, attributes, ofAnySchema);
    const HashTable table = attributeTable(attributes);
    const Deadline deadline(timeout_);
    const SessionBus bus = connect(deadline, timeout_);
    GError* error = nullptr;
    secret_password_clearv_sync(schema.get(), table.get(), deadline.cancellable(), &error);
    check(error, deadline, timeout_);
}

}  // namespace tandrel
