#pragma once
// Puts a captured record back onto a restored item, attribute by attribute, and
// reports for each one whether it was applied, applied in part, not applicable, or
// not preserved and why. Every attribute is attempted whatever happened before.

#include "engine/fs/FileMetadata.hpp"

#include "engine/fs/PathError.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::MetadataApply {

// In the order they are applied: times after attributes and lists, flags after
// times, the mode last.
enum class Attribute {
    ownership,
    extendedAttributes,
    acl,
    modificationTime,
    creationTime,
    bsdFlags,
    mode
};
inline constexpr Attribute allAttributes[] = {
    Attribute::ownership,    Attribute::extendedAttributes,
    Attribute::acl,          Attribute::modificationTime,
    Attribute::creationTime, Attribute::bsdFlags,
    Attribute::mode};
std::string_view text(Attribute attribute);
std::optional<Attribute> attribute(std::string_view text);

class Outcome {
public:
    enum class Kind { unpreserved, partial, applied, notApplicable };
    static Outcome unpreserved(std::string reason) {
        return Outcome(Kind::unpreserved, std::move(reason));
    }
    static Outcome partial(std::string detail) { return Outcome(Kind::partial, std::move(detail)); }
    static Outcome applied() { return Outcome(Kind::applied, {}); }
    static Outcome notApplicable() { return Outcome(Kind::notApplicable, {}); }
    Kind kind() const { return kind_; }
    // Why nothing was preserved, or what was left out; empty otherwise.
    const std::string& text() const { return text_; }
    friend bool operator==(const Outcome&, const Outcome&) = default;

private:
    Outcome(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

struct AttributeOutcome {
    Attribute attribute;
    Outcome outcome;
    friend bool operator==(const AttributeOutcome&, const AttributeOutcome&) = default;
};

struct Report {
    std::vector<AttributeOutcome> outcomes;  // always seven, in attribute order
    std::optional<Outcome> outcome(Attribute attribute) const;
};

// "could not apply metadata to <path>: <reason>".
class Error : public PathError {
public:
    static Error pathUnavailable(std::string path, std::string reason) {
        return Error(std::move(path), std::move(reason));
    }

private:
    Error(std::string path, std::string reason)
        : PathError("could not apply metadata to ", std::move(path), std::move(reason)) {}
};

// Applies to the item at `path` itself, never following a final link. Throws Error,
// having changed nothing, only when the path cannot be examined.
Report apply(const FileMetadata& metadata, std::string_view path);
// Applies to an open descriptor, which stays open; never throws.
Report apply(const FileMetadata& metadata, int descriptor);

}  // namespace tandrel::MetadataApply
