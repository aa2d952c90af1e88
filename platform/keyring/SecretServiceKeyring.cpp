#include "platform/keyring/SecretServiceKeyring.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {
namespace {

// How long a call given up on is still waited for, so that the keyring can close the
// prompt it had open and the library let go of the call; past it the call is left.
constexpr auto settleTime = std::chrono::milliseconds(500);

// Where one step's callback leaves its result. It is on the heap because a step left
// behind still names it; nothing runs that step's context again, so it is then never
// read nor freed.
struct Completion {
    GAsyncResult* result = nullptr;
};

void completed(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean setFlag(gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// One call to the keyring, in steps begun on a main context of this thread's own and
// waited for there. Once the timeout passes or `stop` is asked to stop, the steps are
// cancelled, and a step still running after `settleTime` is left behind: the library
// cancels a prompt by asking the keyring to close it and then waits for the keyring's
// word that it did, which a keyring that hangs, or waits on a prompt window of its own,
// may never give. Only this thread ever runs the context, and only inside wait(), so a
// step left behind never calls back.
class Call {
public:
    Call(std::chrono::milliseconds timeout, std::stop_token stop)
        : timeout_(timeout), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
        g_main_context_push_thread_default(context_);
        if (timeout <= std::chrono::milliseconds::zero())
            timedOut_ = true;
        else
            deadline_ = timer(timeout, &timedOut_);
        stopping_.emplace(std::move(stop), [this] {
            stopped_.store(true);
            g_main_context_wakeup(context_);
        });
    }
    ~Call() {
        stopping_.reset();
        for (GSource* source : {deadline_, settled_}) {
            if (source == nullptr) continue;
            g_source_destroy(source);
            g_source_unref(source);
        }
        g_main_context_pop_thread_default(context_);
        // Kept alive by a step left behind, as long as the library holds that step.
        g_main_context_unref(context_);
        g_object_unref(cancellable_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    // A new step's callback and its data, for the library's asynchronous call.
    static constexpr GAsyncReadyCallback callback = completed;
    Completion* step() { return new Completion; }

    // The step's result, to be finished and then released by the caller; throws
    // KeyringError when the step was left behind.
    GAsyncResult* wait(Completion* step) {
        while (step->result == nullptr) {
            if (!gaveUp_ && (timedOut_ || stopped_.load())) {
                gaveUp_ = true;
                g_cancellable_cancel(cancellable_);
                settled_ = timer(settleTime, &settleOver_);
                continue;
            }
            if (settleOver_) throw KeyringError(G_IO_ERROR_TIMED_OUT, reason());
            g_main_context_iteration(context_, TRUE);
        }
        GAsyncResult* result = step->result;
        delete step;
        return result;
    }

    // Throws the error of a finished step, if any: said as a keyring not answering in
    // time when the call was given up on.
    void check(GError* error) {
        if (error == nullptr) return;
        calledAtOldAddress_ = !gaveUp_ && atOldAddress(error);
        const int code = error->code;
        std::string message = error->message != nullptr ? error->message : "";
        g_error_free(error);
        if (gaveUp_) message = reason();
        throw KeyringError(code, std::move(message));
    }

    // Runs `attempt`, a step of the library's own connection to the keyring, and once
    // more over a new connection when the first met a keyring that is no longer where
    // that connection calls it. The connection follows the keyring's name on the bus only
    // on the context that made it, which nothing runs once its call has ended: a keyring
    // that went away and was started again by the bus would otherwise be called at its
    // old address, or with its old session, for the life of the process.
    template <class Attempt>
    auto twice(Attempt attempt) -> decltype(attempt()) {
        try {
            return attempt();
        } catch (const KeyringError&) {
            if (!calledAtOldAddress_) throw;
            calledAtOldAddress_ = false;
            secret_service_disconnect();
            return attempt();
        }
    }

private:
    // An answer from the bus that no one is at the address called, or from the keyring
    // that it knows nothing of the session or object named.
    static bool atOldAddress(const GError* error) {
        if (error->domain == G_DBUS_ERROR)
            return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                   error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                   error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
                   error->code == G_DBUS_ERROR_UNKNOWN_METHOD;
        return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_DBUS_ERROR;
    }
    GSource* timer(std::chrono::milliseconds after, bool* flag) {
        GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
        g_source_set_callback(source, setFlag, flag, nullptr);
        g_source_attach(source, context_);
        return source;
    }
    std::string reason() const {
        if (stopped_.load() && !timedOut_) return "the keyring call was given up";
        return "the keyring did not answer within " + std::to_string(timeout_.count()) + " ms";
    }

    std::chrono::milliseconds timeout_;
    GMainContext* context_;
    GCancellable* cancellable_;
    GSource* deadline_ = nullptr;
    GSource* settled_ = nullptr;
    bool timedOut_ = false;
    bool settleOver_ = false;
    bool gaveUp_ = false;
    bool calledAtOldAddress_ = false;
    std::atomic<bool> stopped_{false};
    std::optional<std::stop_callback<std::function<void()>>> stopping_;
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

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using SessionBus = std::unique_ptr<GDBusConnection, ObjectRelease>;
using Result = std::unique_ptr<GAsyncResult, ObjectRelease>;

// The session bus, connected here before the keyring call and held through it. A
// connection that libsecret began itself and that a cancelling then failed would stay
// behind, failed, as the process's one session bus, and every later call would fail
// with it.
SessionBus connect(Call& call) {
    Completion* step = call.step();
    g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), Call::callback, step);
    const Result result(call.wait(step));
    GError* error = nullptr;
    SessionBus bus(g_bus_get_finish(result.get(), &error));
    call.check(error);
    return bus;
}

// One method of the keyring's own objects, called over `bus`; its answer, to be released
// by the caller.
GVariant* callKeyring(Call& call, GDBusConnection* bus, const char* object, const char* interface,
                      const char* method, GVariant* parameters, const GVariantType* answer,
                      std::chrono::milliseconds timeout) {
    Completion* step = call.step();
    g_dbus_connection_call(bus, "org.freedesktop.secrets", object, interface, method, parameters,
                           answer, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()),
                           call.cancellable(), Call::callback, step);
    const Result result(call.wait(step));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, result.get(), &error);
    call.check(error);
    return reply;
}

// The service's own search for the items of the schema with the attributes: its answer
// holds the unlocked ones and the locked ones apart, and unlocks and prompts nothing.
GVariant* searchItems(Call& call, GDBusConnection* bus, const std::string& schemaName,
                      const SecretServiceKeyring::Attributes& attributes,
                      std::chrono::milliseconds timeout) {
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : attributes)
        g_variant_builder_add(&query, "{ss}", name.c_str(), value.c_str());
    g_variant_builder_add(&query, "{ss}", "xdg:schema", schemaName.c_str());
    return callKeyring(call, bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                       "SearchItems", g_variant_new("(a{ss})", &query), G_VARIANT_TYPE("(aoao)"),
                       timeout);
}

// The paths of the items of the schema with the attributes, unlocked ones and locked ones.
std::vector<std::string> itemsOf(Call& call, GDBusConnection* bus, const std::string& schemaName,
                                 const SecretServiceKeyring::Attributes& attributes,
                                 std::chrono::milliseconds timeout) {
    GVariant* answer = searchItems(call, bus, schemaName, attributes, timeout);
    std::vector<std::string> paths;
    for (gsize list = 0; list < 2; ++list) {
        GVariant* found = g_variant_get_child_value(answer, list);
        for (gsize i = 0; i < g_variant_n_children(found); ++i) {
            const gchar* path = nullptr;
            g_variant_get_child(found, i, "&o", &path);
            paths.emplace_back(path);
        }
        g_variant_unref(found);
    }
    g_variant_unref(answer);
    return paths;
}

}  // namespace

SecretServiceKeyring::SecretServiceKeyring(std::string schemaName,
                                           std::chrono::milliseconds timeout)
    : schemaName_(std::move(schemaName)), timeout_(timeout) {}

void SecretServiceKeyring::store(const Attributes& attributes, const std::string& label,
                                 std::span<const std::uint8_t> secret, std::stop_token stop) const {
    const auto schema = schemaFor(schemaName_, attributes, false);
    const HashTable table = attributeTable(attributes);
    Call call(timeout_, std::move(stop));
    const SessionBus bus = connect(call);
    call.twice([&] {
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "text/plain");
        Completion* step = call.step();
        secret_password_storev_binary(schema.get(), table.get(), SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value, call.cancellable(), Call::callback,
                                      step);
        secret_value_unref(value);
        const Result result(call.wait(step));
        GError* error = nullptr;
        secret_password_store_finish(result.get(), &error);
        call.check(error);
    });
}

std::optional<std::vector<std::uint8_t>> SecretServiceKeyring::lookup(const Attributes& attributes,
                                                                      std::stop_token stop) const {
    const auto schema = schemaFor(schemaName_, attributes, false);
    const HashTable table = attributeTable(attributes);
    Call call(timeout_, std::move(stop));
    const SessionBus bus = connect(call);
    SecretValue* value = call.twice([&] {
        Completion* step = call.step();
        secret_password_lookupv(schema.get(), table.get(), call.cancellable(), Call::callback,
                                step);
        const Result result(call.wait(step));
        GError* error = nullptr;
        SecretValue* found = secret_password_lookup_binary_finish(result.get(), &error);
        call.check(error);
        return found;
    });
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value, &length));
    std::vector<std::uint8_t> secret(bytes, bytes + length);
    secret_value_unref(value);
    return secret;
}

SecretServiceKeyring::Presence SecretServiceKeyring::presence(const Attributes& attributes,
                                                              std::stop_token stop) const {
    Call call(timeout_, std::move(stop));
    const SessionBus bus = connect(call);
    // Asked of the service itself, which answers with the unlocked and the locked items
    // apart; nothing is unlocked, nothing prompted, and no cached state is trusted.
    GVariant* answer = searchItems(call, bus.get(), schemaName_, attributes, timeout_);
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

void SecretServiceKeyring::clear(const Attributes& attributes, bool ofAnySchema,
                                 std::stop_token stop) const {
    const auto schema = schemaFor(schemaName_, attributes, ofAnySchema);
    const HashTable table = attributeTable(attributes);
    Call call(timeout_, std::move(stop));
    const SessionBus bus = connect(call);
    call.twice([&] {
        Completion* step = call.step();
        secret_password_clearv(schema.get(), table.get(), call.cancellable(), Call::callback, step);
        const Result result(call.wait(step));
        GError* error = nullptr;
        secret_password_clear_finish(result.get(), &error);
        call.check(error);
    });
}

void SecretServiceKeyring::clearOutsideDefault(const Attributes& attributes,
                                               std::stop_token stop) const {
    Call call(timeout_, std::move(stop));
    const SessionBus bus = connect(call);
    GVariant* alias =
        callKeyring(call, bus.get(), "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                    "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), timeout_);
    const gchar* path = nullptr;
    g_variant_get(alias, "(&o)", &path);
    const std::string collection = path;
    g_variant_unref(alias);
    // With no default collection no store was made, and every item is kept.
    if (collection == "/") return;
    const std::string within = collection + "/";
    for (const std::string& item : itemsOf(call, bus.get(), schemaName_, attributes, timeout_)) {
        if (item.starts_with(within)) continue;
        // A deletion that asks for a prompt is not followed: that item stays.
        g_variant_unref(callKeyring(call, bus.get(), item.c_str(), "org.freedesktop.Secret.Item",
                                    "Delete", nullptr, G_VARIANT_TYPE("(o)"), timeout_));
    }
}

}  // namespace tandrel
