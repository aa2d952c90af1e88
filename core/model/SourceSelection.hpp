#pragma once
// The folders one backup protects, each with a short label for the screen. A folder
// joins only when it is neither chosen already, nor inside a chosen folder, nor
// holding one, so that no file is read twice in one backup.

#include "core/util/JSONCodable.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct SourceSelection {
    struct Source {
        std::string path;   // absolute and standardized
        std::string label;  // unique within the selection

        friend bool operator==(const Source&, const Source&) = default;
        JSON encode(const JSONEncoding&) const;
        static Source decode(const JSONDecoding& decoding);
    };

    // Why a folder was not added; `label` names the source it clashes with.
    struct Refusal {
        enum class Kind { alreadyChosen, insideAnother, containsAnother };

        static Refusal alreadyChosen(std::string label) {
            return {Kind::alreadyChosen, std::move(label)};
        }
        static Refusal insideAnother(std::string label) {
            return {Kind::insideAnother, std::move(label)};
        }
        static Refusal containsAnother(std::string label) {
            return {Kind::containsAnother, std::move(label)};
        }

        Kind kind;
        std::string label;

        // The refusal in one sentence for the user.
        std::string sentence() const;
        friend bool operator==(const Refusal&, const Refusal&) = default;
    };

    // In the order they were added.
    std::vector<Source> sources;

    // Standardizes the folder path and adds it with a fresh label (`preferredLabel` when
    // given and not taken), or leaves the list unchanged and says why not.
    std::optional<Refusal> add(std::string_view path, std::string_view preferredLabel = {});
    // Removes every source whose stored path is exactly `path`.
    void remove(std::string_view path);

    friend bool operator==(const SourceSelection&, const SourceSelection&) = default;
    JSON encode(const JSONEncoding&) const;
    static SourceSelection decode(const JSONDecoding& decoding);

private:
    std::string label(std::string_view standardPath) const;
    bool hasLabel(std::string_view label) const;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::SourceSelection::Source> {
    std::size_t operator()(const tandrel::SourceSelection::Source& source) const noexcept {
        return std::hash<std::string>()(source.path) * 31 + std::hash<std::string>()(source.label);
    }
};
