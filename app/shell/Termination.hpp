#pragma once
// A desktop session ends its programs with SIGTERM (and an interrupted terminal with
// SIGINT): the application then quits through its event loop, as from the menu,
// instead of dying in the middle of whatever it was doing.

namespace tandrel::shell {

// Installs the handlers. Until quitFromNowOn() is called (a start still reading its
// settings) either signal ends the program at once; from then on the QCoreApplication
// quits on it once its event loop runs.
void quitOnTermination();
void quitFromNowOn();

}  // namespace tandrel::shell
