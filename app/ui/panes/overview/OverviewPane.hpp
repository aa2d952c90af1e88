#pragma once
// The overview of an open backup, the pane shown when nothing else is selected: how
// the backup stands, the rollback notice and the warnings that ask for a decision,
// then the cards of what is protected and of the protection score, above the back-up
// bar.

namespace tandrel::views {

class PaneBody;
struct PaneContext;

PaneBody* overviewPane(const PaneContext& context);

}  // namespace tandrel::views
