#pragma once
// What the settings tabs are built from: a grouped form (sections stacked in a scroll
// area, so a long footer never pushes the window larger) whose sections hold their rows
// on a rounded panel with a footer below, and the placeholder a tab about the open
// backup shows while none is open.

#include <QScrollArea>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <initializer_list>

class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

// One section of a grouped form: rows on a rounded panel, then the footer.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(QWidget* parent = nullptr);

    // A row with the label at the leading edge and the control at the trailing edge;
    // returned so that it can be hidden. The label names the control for
    // accessibility.
    QWidget* addRow(const QString& label, QWidget* control);
    // A row that is the control alone (a switch carries its own label).
    QWidget* addRow(QWidget* control);
    // The footer, a column below the panel.
    QVBoxLayout* footer() { return footer_; }

private:
    QVBoxLayout* rows_;
    QVBoxLayout* footer_;
};

// The sections stacked from the top in a scroll area without a frame.
QScrollArea* groupedForm(std::initializer_list<QWidget*> sections, QWidget* parent = nullptr);

// A tab about the open backup: its content while a backup is open, otherwise the
// message and "Show Your Backups", which asks for the main window.
class NeedsOpenBackup : public QStackedWidget {
    Q_OBJECT
public:
    NeedsOpenBackup(model::ProtectionModel& model, const QString& message, QWidget* content,
                    QWidget* parent = nullptr);
    bool showsContent() const;

Q_SIGNALS:
    void mainWindowRequested();

private:
    void refresh();

    model::ProtectionModel& model_;
    QWidget* placeholder_;
    QWidget* content_;
};

}  // namespace tandrel::views
