#pragma once
// What happens if this computer is lost or wiped, told before anything goes wrong: the
// numbered steps of getting everything back, each marked as done by the system's own
// installer or by Tandrel, and what comes back beside what the person does themselves.
// It reads the recovery guide and changes nothing.
//
// At its natural height the guide shows whole; in a shorter window it scrolls, and the
// Done row stays below it.

#include "Apps/TandrelMac/views/VerticalScroll.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tandrel::views {

class RecoverySheet final : public QWidget {
    Q_OBJECT
public:
    explicit RecoverySheet(std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int width = 620;

    VerticalScroll* guideArea() const { return guideArea_; }

private:
    QWidget* guide();
    QWidget* columns();
    QWidget* list(const QString& title, const std::vector<std::string>& entries, const char* symbol,
                  const QColor& tint, const char* name);

    std::function<void()> dismiss_;
    VerticalScroll* guideArea_;
};

}  // namespace tandrel::views
