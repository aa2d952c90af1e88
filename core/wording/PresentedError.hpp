#pragma once
// An error as the user sees it: what happened in one sentence, the one thing to offer,
// detail for support, and whether trying again later may work.

#include <optional>
#include <string>

#include "core/policy/RecoveryAction.hpp"
#include "core/util/Date.hpp"
#include "platform/uuid/UUID.hpp"

namespace tandrel {

// Adopted by exception types (alongside std::exception) that can present themselves.
class UserPresentableError {
public:
    virtual ~UserPresentableError() = default;

    // One full sentence saying what happened.
    virtual std::string sentence() const = 0;
    // The one thing to offer, or nothing.
    virtual std::optional<RecoveryAction> action() const = 0;
    // For diagnostics and support, never the main message.
    virtual std::string technicalDetail() const = 0;
    // Whether the condition may pass by itself, so trying again later can succeed.
    virtual bool isTransient() const = 0;
};

// One presentation of an error, stamped with an identity, a moment and a category.
// Equality and hashing take every field, the identity and moment included.
class PresentedError {
public:
    PresentedError(UUID id, std::string sentence, std::optional<RecoveryAction> action,
                   std::string technicalDetail, bool isTransient, Date occurredAt,
                   std::string category);
    // Reads the error's four members once each, in order, under a fresh random id.
    PresentedError(const UserPresentableError& error, std::string category, Date at);

    const UUID& id() const { return id_; }
    const std::string& sentence() const { return sentence_; }
    const std::optional<RecoveryAction>& action() const { return action_; }
    const std::string& technicalDetail() const { return technicalDetail_; }
    bool isTransient() const { return isTransient_; }
    Date occurredAt() const { return occurredAt_; }
    // The caller's name for the area in which the error happened.
    const std::string& category() const { return category_; }

    friend bool operator==(const PresentedError&, const PresentedError&) = default;

private:
    UUID id_;
    std::string sentence_;
    std::optional<RecoveryAction> action_;
    std::string technicalDetail_;
    bool isTransient_;
    Date occurredAt_;
    std::string category_;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::PresentedError> {
    std::size_t operator()(const tandrel::PresentedError& error) const noexcept;
};
