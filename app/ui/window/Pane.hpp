#pragma once
// What the sidebar of an open backup has selected: the overview, one copy location (by
// its identifier), the restore pane or the history. No selection counts as the
// overview.

#include "platform/uuid/UUID.hpp"

#include <cstddef>
#include <functional>
#include <optional>

namespace tandrel::views {

class Pane {
public:
    enum class Kind { overview, location, restore, history };

    static Pane overview() { return Pane(Kind::overview, UUID(UUID::Bytes{})); }
    static Pane location(const UUID& id) { return Pane(Kind::location, id); }
    static Pane restore() { return Pane(Kind::restore, UUID(UUID::Bytes{})); }
    static Pane history() { return Pane(Kind::history, UUID(UUID::Bytes{})); }

    Kind kind() const { return kind_; }
    // The location's identifier; all zero for the other panes.
    const UUID& locationID() const { return id_; }

    // The case, and for a location its identifier.
    friend bool operator==(const Pane&, const Pane&) = default;

private:
    Pane(Kind kind, UUID id) : kind_(kind), id_(id) {}
    Kind kind_;
    UUID id_{UUID::Bytes{}};
};

// The pane a selection shows: the overview when nothing is selected.
inline Pane shownPane(const std::optional<Pane>& selection) {
    return selection.value_or(Pane::overview());
}

}  // namespace tandrel::views

template <>
struct std::hash<tandrel::views::Pane> {
    std::size_t operator()(const tandrel::views::Pane& pane) const noexcept {
        return std::hash<tandrel::UUID>()(pane.locationID()) * 31u +
               static_cast<std::size_t>(pane.kind());
    }
};
