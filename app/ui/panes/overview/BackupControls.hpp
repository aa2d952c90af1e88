#pragma once
// The overview's card of what the open backup protects: the folders with add and
// remove, or instead the whole computer read from a snapshot (with the snapshot
// helper's standing and full disk access), the first backup's estimate, the left-out
// section, and the notes on stale phone backups, a Photos library and a refused folder.
// It keeps nothing of its own and is drawn afresh from the model when a fact it shows
// changes.

#include "app/ui/widgets/RedrawnColumn.hpp"

namespace tandrel::views {

struct PaneContext;

class BackupControls final : public RedrawnColumn {
    Q_OBJECT
public:
    explicit BackupControls(const PaneContext& context, QWidget* parent = nullptr);
};

// The part that stands in for the folder list while the whole computer is protected.
QWidget* wholeComputerRow(const PaneContext& context);

}  // namespace tandrel::views
