#include "app/platform/FileDialogs.hpp"

#include "app/platform/FileManager.hpp"

#include <QAbstractItemView>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace tandrel::qtplatform {
namespace {

// A folder panel that lets a web address through as typed: a person who types a server's
// address where a folder is asked for means that server, which the caller then offers,
// rather than the panel's "Directory not found".
class FolderOrAddressPanel final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    const QString& address() const { return address_; }

    void accept() override {
        const auto* typed = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString text = typed ? typed->text().trimmed() : QString();
        if (FileDialogs::isWebAddress(text)) {
            address_ = text;
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }

private:
    QString address_;
};

}  // namespace

bool FileDialogs::isWebAddress(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^(https?|davs?|webdavs?)://"),
                                           QRegularExpression::CaseInsensitiveOption);
    return scheme.match(text.trimmed()).hasMatch();
}

FileDialogs FileDialogs::system() {
    FileDialogs dialogs;
    // Every panel starts where the last one ended, and the first in the home folder
    // (never in the program's working folder, which means nothing to the person).
    auto last = std::make_shared<QString>(QDir::homePath());
    dialogs.chooseFolder = [last](QWidget* parent,
                                  const QString& message) -> std::optional<QString> {
        const QString chosen =
            QFileDialog::getExistingDirectory(parent, message, *last, QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty()) return std::nullopt;
        *last = chosen;
        return chosen;
    };
    // What is saved is the recovery key: its panel starts in the home folder, never in
    // the last folder chosen, which is most often the backup's own.
    dialogs.saveFile = [](QWidget* parent, const QString& suggestedName,
                          const QString& message) -> std::optional<QString> {
        const QString chosen =
            QFileDialog::getSaveFileName(parent, message, QDir::home().filePath(suggestedName));
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    dialogs.confirm = [](QWidget* parent, const QString& title, const QString& message,
                         const QString& confirm) {
        // The question is the box's own text, where it wraps: a window's title bar cuts
        // a long one short ("Remove t… ey"), so the bar carries only the program's name.
        QMessageBox box(QMessageBox::Warning, QString(), title, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(message);
        QPushButton* yes = box.addButton(confirm, QMessageBox::DestructiveRole);
        // Return must never be what destroys: Cancel is the default.
        box.setDefaultButton(box.addButton(QMessageBox::Cancel));
        box.exec();
        return box.clickedButton() == yes;
    };
    dialogs.alert = [](QWidget* parent, const QString& sentence) {
        QMessageBox box(QMessageBox::Warning, QString(), sentence, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    dialogs.chooseFolderTo = [last](QWidget* parent, const QString& prompt,
                                    const QString& message) -> std::optional<QString> {
        // The message stands in the panel's title, where the desktop's panels show it.
        QFileDialog panel(parent, message, *last);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::Accept, prompt);
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
            return std::nullopt;
        *last = panel.selectedFiles().front();
        return *last;
    };
    dialogs.pickFolders = [last](QWidget* parent, const QString& prompt, bool several) {
        // The desktop's own panel cannot choose several folders; this one can.
        FolderOrAddressPanel panel(parent, QString(), *last);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        panel.setLabelText(QFileDialog::Accept, prompt);
        if (several)
            for (auto* list : panel.findChildren<QAbstractItemView*>())
                list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        std::vector<QString> chosen;
        if (panel.exec() != QDialog::Accepted) return chosen;
        if (!panel.address().isEmpty()) return std::vector<QString>{panel.address()};
        for (const QString& path : panel.selectedFiles())
            chosen.push_back(path);
        if (!chosen.empty()) *last = chosen.front();
        return chosen;
    };
    dialogs.reveal = [](const QString& path) {
        return FileManager::showItem(path, QDBusConnection::sessionBus());
    };
    dialogs.openFolder = [](const QString& path) {
        return FileManager::openFolder(path, QDBusConnection::sessionBus());
    };
    dialogs.openAddress = [](const QString& address) {
        const QUrl url(address);
        // Only the desktop's own settings pages; an address of another system does nothing.
        if (!url.isValid() || url.scheme().startsWith(QStringLiteral("x-apple"))) return false;
        return QDesktopServices::openUrl(url);
    };
    return dialogs;
}

}  // namespace tandrel::qtplatform
