/*
 * Builds the stored presentation of an error and hashes it. The constructor that takes an error
 * delegates to a helper, which copies what the error says into a complete object, so the result no
 * longer depends on the error's lifetime.
 */
#include "core/wording/PresentedError.hpp"

#include "core/util/HashCombine.hpp"

namespace tandrel {
namespace {

// Each member read once, in the order the presentation lists them.
PresentedError present(const UserPresentableError& error, std::string category, Date at) {
    // Locals fix the order of these virtual calls, because C++ leaves the order in which function
    // arguments are evaluated unspecified.
    std::string sentence = error.sentence();
    std::optional<RecoveryAction> action = error.action();
    std::string technicalDetail = error.technicalDetail();
    const bool isTransient = error.isTransient();
    return PresentedError(UUID::random(), std::move(sentence), std::move(action),
                          std::move(technicalDetail), isTransient, at, std::move(category));
}

}  // namespace

PresentedError::PresentedError(UUID id, std::string sentence, std::optional<RecoveryAction> action,
                               std::string technicalDetail, bool isTransient, Date occurredAt,
                               std::string category)
    : id_(id),
      sentence_(std::move(sentence)),
      action_(std::move(action)),
      technicalDetail_(std::move(technicalDetail)),
      isTransient_(isTransient),
      occurredAt_(occurredAt),
      category_(std::move(category)) {}

PresentedError::PresentedError(const UserPresentableError& error, std::string category, Date at)
    : PresentedError(present(error, std::move(category), at)) {}

}  // namespace tandrel

std::size_t std::hash<tandrel::PresentedError>::operator()(
    const tandrel::PresentedError& error) const noexcept {
    // Equality is defaulted and picks up a new field by itself, but the hash covers only what is
    // listed here. Anything listed must also take part in equality, or equal errors could hash
    // differently.
    return tandrel::hashValues(error.id(), error.sentence(), error.action(),
                               error.technicalDetail(), error.isTransient(),
                               error.occurredAt().timeIntervalSinceReferenceDate, error.category());
}
