/*
 * Converts signals and reports to and from JSON and hashes them. A signal's position in its
 * variant ties everything together: it equals the Kind value and the index into caseNames, so
 * encode gets the key from it and decode gets the kind back from the key. Reports encode their
 * signals through the same code. Reordering the variant, the enum or the name table without the
 * others would write or read signals as the wrong kind.
 */
#include "core/policy/AnomalySignal.hpp"

#include "core/util/HashCombine.hpp"
#include "core/util/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace tandrel {
namespace {

// Case names in declaration order, which is also the order of Kind.
constexpr std::array<std::string_view, 4> caseNames = {"massModification", "entropyIncrease",
                                                       "massDeletion", "massExtensionRename"};

}  // namespace

JSON AnomalySignal::encode(const JSONEncoding& encoding) const {
    // The variant's index picks the key, and the switch picks the label and type of the payload.
    // Both must agree with what decode expects.
    const std::string name(caseNames[value_.index()]);
    switch (kind()) {
        case Kind::massModification:
            return JSON{
                {name,
                 {{"fraction", encoding.encode(std::get<MassModification>(value_).fraction)}}}};
        case Kind::entropyIncrease:
            return JSON{
                {name,
                 {{"fractionOfModified",
                   encoding.encode(std::get<EntropyIncrease>(value_).fractionOfModified)}}}};
        case Kind::massDeletion:
            return JSON{
                {name, {{"fraction", encoding.encode(std::get<MassDeletion>(value_).fraction)}}}};
        case Kind::massExtensionRename:
            return JSON{
                {name, {{"count", encoding.encode(std::get<MassExtensionRename>(value_).count)}}}};
    }
    return JSON::object();
}

AnomalySignal AnomalySignal::decode(const JSONDecoding& decoding) {
    decoding.expect(JSON::value_t::object, "an object");
    // Counts the known names instead of stopping at the first, so that an object with two of them
    // is rejected rather than read as one.
    std::size_t found = 0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        if (decoding.json().contains(caseNames[i])) {
            ++found;
            index = i;
        }
    }
    // index is only meaningful when exactly one name was found: it stays 0 when there is none,
    // which would otherwise be read as massModification.
    if (found != 1) {
        decoding.fail(DecodingError::Kind::typeMismatch,
                      "Invalid number of keys found, expected one.");
    }
    const JSONDecoding payload = decoding[caseNames[index]];
    // Position in caseNames becomes the Kind. For {"massDeletion":{"fraction":0.25}} the index is
    // 2, so the payload's "fraction" is read as a double and given to massDeletion.
    switch (static_cast<Kind>(index)) {
        case Kind::massModification:
            return massModification(payload.decode<double>("fraction"));
        case Kind::entropyIncrease:
            return entropyIncrease(payload.decode<double>("fractionOfModified"));
        case Kind::massDeletion:
            return massDeletion(payload.decode<double>("fraction"));
        case Kind::massExtensionRename:
            return massExtensionRename(payload.decode<std::int64_t>("count"));
    }
    decoding.dataCorrupted("Unknown anomaly signal.");
}

JSON AnomalyReport::encode(const JSONEncoding& encoding) const {
    return JSON{
        {"detectedAt", encoding.encode(detectedAt)},
        {"signals", encoding.encode(signals)},
        {"modifiedFileCount", encoding.encode(modifiedFileCount)},
        {"deletedFileCount", encoding.encode(deletedFileCount)},
        {"trackedFileCount", encoding.encode(trackedFileCount)},
        {"acknowledged", encoding.encode(acknowledged)},
    };
}

// The keys and types must match those encode writes; the constructor takes the values by position,
// and the three counts share one type, so a swapped pair would still compile.
AnomalyReport AnomalyReport::decode(const JSONDecoding& decoding) {
    return AnomalyReport(
        decoding.decode<Date>("detectedAt"), decoding.decode<std::vector<AnomalySignal>>("signals"),
        decoding.decode<std::uint64_t>("modifiedFileCount"),
        decoding.decode<std::uint64_t>("deletedFileCount"),
        decoding.decode<std::uint64_t>("trackedFileCount"), decoding.decode<bool>("acknowledged"));
}

}  // namespace tandrel

std::size_t std::hash<tandrel::AnomalySignal>::operator()(
    const tandrel::AnomalySignal& signal) const noexcept {
    using tandrel::AnomalySignal;
    // Starting from the variant's index separates kinds with equal payloads:
    // massModification(0.25) starts from 0 and massDeletion(0.25) from 2.
    std::size_t seed = signal.value().index();
    std::visit(
        [&seed](const auto& payload) {
            using Payload = std::decay_t<decltype(payload)>;
            // The branches are chosen at compile time because the payloads name their fields
            // differently. The last one serves both types with a fraction field; a new payload
            // type without one would not compile until it gets its own branch.
            if constexpr (std::is_same_v<Payload, AnomalySignal::EntropyIncrease>) {
                tandrel::hashCombineValue(seed, payload.fractionOfModified);
            } else if constexpr (std::is_same_v<Payload, AnomalySignal::MassExtensionRename>) {
                tandrel::hashCombineValue(seed, payload.count);
            } else {
                tandrel::hashCombineValue(seed, payload.fraction);
            }
        },
        signal.value());
    return seed;
}

std::size_t std::hash<tandrel::AnomalyReport>::operator()(
    const tandrel::AnomalyReport& report) const noexcept {
    std::size_t seed =
        tandrel::hashValues(report.detectedAt, report.modifiedFileCount, report.deletedFileCount,
                            report.trackedFileCount, report.acknowledged);
    // Signals are mixed in one after another on top of the other fields, so every field that
    // equality compares also reaches the hash.
    for (const auto& signal : report.signals)
        tandrel::hashCombineValue(seed, signal);
    return seed;
}
