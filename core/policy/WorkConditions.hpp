#pragma once
// Whether automatic work may go ahead on the present network and power, each rule
// with its refusal worded for the user. The caller reads the state from the system;
// the rules only judge it.

#include <optional>
#include <string>
#include <utility>

namespace tandrel {

// Copies to locations that are not on this machine.
namespace NetworkConditions {

struct State {
    bool isExpensive;    // the connection charges by the amount of data
    bool isConstrained;  // the user asked to save data on this connection

    // Nothing known yet: neither expensive nor constrained.
    static constexpr State unknown() { return {false, false}; }
    friend bool operator==(const State&, const State&) = default;
};

class Verdict {
public:
    enum class Kind { waiting, go };

    // Copies wait; the text says why.
    static Verdict waiting(std::string text) { return Verdict(Kind::waiting, std::move(text)); }
    static Verdict go() { return Verdict(Kind::go, {}); }

    Kind kind() const { return kind_; }
    // The text of `waiting`; nothing for `go`.
    std::optional<std::string> text() const;

    friend bool operator==(const Verdict&, const Verdict&) = default;

private:
    Verdict(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// Expensive connections first, then constrained ones, hold copies back.
Verdict shouldSendRemoteCopies(const State& state);

}  // namespace NetworkConditions

// Scheduled backups only; a backup the user asks for always starts.
namespace PowerConditions {

// Below this share of a full charge, on battery, scheduled backups wait.
inline constexpr double lowBattery = 0.3;

struct State {
    bool onBattery;
    std::optional<double> batteryFraction;  // 0 to 1; nothing without a reported charge
    bool lowPowerMode;
    bool userIsActive;  // carried for callers; no rule here reads it

    friend bool operator==(const State&, const State&) = default;
};

class Verdict {
public:
    enum class Kind { waitingForPower, go };

    static Verdict waitingForPower(std::string sentence) {
        return Verdict(Kind::waitingForPower, std::move(sentence));
    }
    static Verdict go() { return Verdict(Kind::go, {}); }

    Kind kind() const { return kind_; }
    // Why scheduled backups wait; nothing for `go`.
    std::optional<std::string> sentence() const;

    friend bool operator==(const Verdict&, const Verdict&) = default;

private:
    Verdict(Kind kind, std::string sentence) : kind_(kind), sentence_(std::move(sentence)) {}

    Kind kind_;
    std::string sentence_;
};

// Low Power Mode holds scheduled backups back on any power; a battery below
// `lowBattery` does so while the machine runs on it.
Verdict shouldStartScheduled(const State& state);

}  // namespace PowerConditions
}  // namespace tandrel
