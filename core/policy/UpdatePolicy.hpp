#pragma once
// The rules for software updates: when a background check is due, that a downloaded
// update installs only while the application is idle, and the sentence saying where
// updating stands. The sentence reads the clock it is given for its "checked ..." part.

#include "core/util/Clock.hpp"
#include "core/util/Date.hpp"

#include <optional>
#include <string>
#include <variant>

namespace tandrel {

struct UpdatePolicy {
    enum class Activity { idle, backingUp, restoring, verifying, pruning };

    class Standing {
    public:
        struct UpToDate {
            Date checked;
            friend bool operator==(const UpToDate&, const UpToDate&) = default;
        };
        struct Available {
            std::string version;
            friend bool operator==(const Available&, const Available&) = default;
        };
        struct Installing {
            std::string version;
            friend bool operator==(const Installing&, const Installing&) = default;
        };
        struct ReadyToInstall {
            std::string version;
            friend bool operator==(const ReadyToInstall&, const ReadyToInstall&) = default;
        };
        struct WaitingUntilIdle {
            std::string version;
            Activity because;
            friend bool operator==(const WaitingUntilIdle&, const WaitingUntilIdle&) = default;
        };
        struct CouldNotCheck {
            std::string reason;
            std::optional<Date> lastSuccessful;
            friend bool operator==(const CouldNotCheck&, const CouldNotCheck&) = default;
        };
        struct NeverChecked {
            friend bool operator==(const NeverChecked&, const NeverChecked&) = default;
        };
        struct HandledByTheAppStore {
            friend bool operator==(const HandledByTheAppStore&,
                                   const HandledByTheAppStore&) = default;
        };
        enum class Kind {
            upToDate,
            available,
            installing,
            readyToInstall,
            waitingUntilIdle,
            couldNotCheck,
            neverChecked,
            handledByTheAppStore
        };

        static Standing upToDate(Date checked) { return Standing(UpToDate{checked}); }
        static Standing available(std::string version) {
            return Standing(Available{std::move(version)});
        }
        static Standing installing(std::string version) {
            return Standing(Installing{std::move(version)});
        }
        static Standing readyToInstall(std::string version) {
            return Standing(ReadyToInstall{std::move(version)});
        }
        static Standing waitingUntilIdle(std::string version, Activity because) {
            return Standing(WaitingUntilIdle{std::move(version), because});
        }
        static Standing couldNotCheck(std::string reason, std::optional<Date> lastSuccessful) {
            return Standing(CouldNotCheck{std::move(reason), lastSuccessful});
        }
        static Standing neverChecked() { return Standing(NeverChecked{}); }
        static Standing handledByTheAppStore() { return Standing(HandledByTheAppStore{}); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        template <class T>
        const T& as() const {
            return std::get<T>(value_);
        }

        // True only for upToDate.
        bool isKnownCurrent() const { return kind() == Kind::upToDate; }
        // The sentence the main window shows; "checked {when}" is worded against `clock`.
        std::string sentence(const Clock& clock = Clock::system()) const;

        friend bool operator==(const Standing&, const Standing&) = default;

    private:
        using Value =
            std::variant<UpToDate, Available, Installing, ReadyToInstall, WaitingUntilIdle,
                         CouldNotCheck, NeverChecked, HandledByTheAppStore>;
        explicit Standing(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // The interval of background checks the updater uses.
    static constexpr double checkInterval = 86'400;

    // True only for idle: nothing installs in the middle of work.
    static bool mayInstall(Activity activity) { return activity == Activity::idle; }
    // Due when never checked, when the last check lies after `now` (a clock set back),
    // or when at least `interval` seconds have passed.
    static bool shouldCheck(std::optional<Date> lastChecked, Date now, double interval);
    // The activity as a noun phrase for the waiting sentence ("your backup").
    static std::string describe(Activity activity);
};

}  // namespace tandrel
