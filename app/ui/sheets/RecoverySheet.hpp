#pragma once
// What happens if this computer is lost or wiped, told before anything goes wrong: the
// numbered steps of getting everything back, each marked as done by the system's own
// installer or by Tandrel, and what comes back beside what the person does themselves.
// It reads the recovery guide and changes nothing.
//
// At its natural height the guide shows whole; in a shorter window it scrolls, and the
// Done row stays below it.

#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tandrel::views {

class RecoverySheet final : public QWidget {
    Q_OBJECT
public:
    explicit RecoverySheet(std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int width = 620;

    QScrollArea* guideArea() const { return guideArea_; }
    // Words the steps for a backup with or without a passphrase; without one until told.
    void setHasPassphrase(bool hasPassphrase);

private:
    void guide(QVBoxLayout* column);
    QWidget* columns();
    QWidget* list(const QString& title, const std::vector<std::string>& entries, const char* symbol,
                  const QColor& tint, const char* name);

    std::function<void()> dismiss_;
    QScrollArea* guideArea_;
    // Each step's title and detail, in the steps' order.
    std::vector<std::pair<QLabel*, QLabel*>> stepTexts_;
};

}  // namespace tandrel::views
