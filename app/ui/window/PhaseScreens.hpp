#pragma once
// The full-window screens shown while Tandrel works (a spinner, a title and, while
// backing up, what is being read) and when creating or opening a backup failed.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tandrel::views {

class ElidedLine;
class Sentence;

class BusyScreen final : public QWidget {
    Q_OBJECT
public:
    explicit BusyScreen(QWidget* parent = nullptr);
    // Absent texts (and an empty path) take no space; Stop shows only with `canStop`.
    void present(const QString& title, const std::optional<QString>& detail = std::nullopt,
                 const std::optional<QString>& rate = std::nullopt,
                 const std::optional<QString>& path = std::nullopt, bool canStop = false);

Q_SIGNALS:
    void stopRequested();

private:
    QProgressBar* spinner_;
    QLabel* title_;
    Sentence* detail_;
    Sentence* rate_;
    ElidedLine* path_;
    QPushButton* stop_;
};

class FailureScreen final : public QWidget {
    Q_OBJECT
public:
    explicit FailureScreen(QWidget* parent = nullptr);
    void present(const QString& sentence);

Q_SIGNALS:
    void tryAgain();

private:
    Sentence* sentence_;
};

}  // namespace tandrel::views
