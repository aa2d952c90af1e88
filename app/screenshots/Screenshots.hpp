#pragma once
// The documentation screenshot run: `tandrel --screenshots <folder>` draws the
// application's windows, panes and sheets with sample data into PNG files in that
// folder, prints one summary line and ends. Everything it shows is made in a fresh
// work folder that it removes at the end; the person's settings, keys and backups are
// never read or changed.

#include <string>

namespace tandrel::screenshots::Screenshots {

// Ends the process: 0 when every scene was drawn and no two pictures are alike, 1
// with one "qvshot: " line on standard error otherwise. Call it before any
// QApplication exists; it makes its own, off screen unless a platform is chosen.
[[noreturn]] void runAndExit(int argc, char** argv, const std::string& intoDirectory);

}  // namespace tandrel::screenshots::Screenshots
