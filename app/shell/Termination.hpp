#pragma once
// A desktop session ends its programs with SIGTERM (and an interrupted terminal with
// SIGINT): the application then quits through its event loop, as from the menu,
// instead of dying in the middle of whatever it was doing.

namespace tandrel::shell {

// Installs the handlers; the running QCoreApplication quits on either signal.
void quitOnTermination();

}  // namespace tandrel::shell
