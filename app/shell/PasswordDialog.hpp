#pragma once
// The password prompt of the application lock: PAM's question, the reason, a hidden
// field and Cancel. The typed text is handed over once and the field is cleared.

#include <optional>
#include <string>

class QWidget;

namespace tandrel::shell::PasswordDialog {

// Nothing when the user cancelled.
std::optional<std::string> ask(QWidget* parent, const std::string& message,
                               const std::string& reason);

}  // namespace tandrel::shell::PasswordDialog
