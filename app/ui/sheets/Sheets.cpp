#include "app/ui/sheets/Sheets.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/setup/OnboardingSheet.hpp"
#include "app/ui/sheets/AnotherComputerSheet.hpp"
#include "app/ui/sheets/CompareSheet.hpp"
#include "app/ui/sheets/DiagnosticsSheet.hpp"
#include "app/ui/sheets/KeyCheckSheet.hpp"
#include "app/ui/sheets/NewLoginSheet.hpp"
#include "app/ui/sheets/ObjectStoreSheet.hpp"
#include "app/ui/sheets/RecoverySheet.hpp"
#include "app/ui/sheets/RestoreSheet.hpp"
#include "app/ui/sheets/SearchSheet.hpp"
#include "app/ui/window/WindowState.hpp"

#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;

// An entry presented by one of the window's own flags.
SheetEntry byWindowFlag(const char* name, bool WindowState::*flag,
                        std::function<QWidget*(const SheetContext&)> build) {
    return {name, [flag](Model&, const WindowState& state) { return state.*flag; },
            [flag](Model&, WindowState& state) { state.set(flag, false); }, std::move(build)};
}

}  // namespace

const std::vector<SheetEntry>& sheetTable() {
    static const std::vector<SheetEntry> table{
        byWindowFlag("restoreSheet", &WindowState::showingRestore,
                     [](const SheetContext& c) -> QWidget* {
                         return new RestoreSheet(c.model, c.dialogs, c.dismiss);
                     }),
        byWindowFlag("searchSheet", &WindowState::showingSearch,
                     [](const SheetContext& c) -> QWidget* {
                         return new SearchSheet(c.model, c.dialogs, c.dismiss);
                     }),
        // Its one way out is the model's: the introduction counts as seen.
        {"onboardingSheet",
         [](Model& model, const WindowState&) { return model.showingOnboarding(); },
         [](Model& model, WindowState&) { model.finishOnboarding(); },
         [](const SheetContext& c) -> QWidget* { return new OnboardingSheet(c.dismiss); }},
        byWindowFlag("recoverySheet", &WindowState::showingRecovery,
                     [](const SheetContext& c) -> QWidget* {
                         auto* sheet = new RecoverySheet(c.dismiss);
                         // Worded for the open backup: its key files say whether it has a
                         // passphrase, read again now that the guide is asked for.
                         auto& keys = c.model.keys();
                         const auto follow = [sheet, &keys] {
                             const auto& files = keys.keyFiles();
                             sheet->setHasPassphrase(
                                 std::any_of(files.begin(), files.end(), [](const KeyFile& file) {
                                     return file.method == KeyFile::Method::passphrase;
                                 }));
                         };
                         QObject::connect(&keys, &model::Keys::keyFilesChanged, sheet, follow);
                         follow();
                         keys.loadKeyFiles();
                         return sheet;
                     }),
        {"newLoginSheet",
         [](Model&, const WindowState& state) { return state.givingLogin.has_value(); },
         [](Model&, WindowState& state) {
             state.set(&WindowState::givingLogin, std::optional<RememberedBackup>());
         },
         [](const SheetContext& c) -> QWidget* {
             return new NewLoginSheet(c.model, *c.state.givingLogin, c.dismiss);
         }},
        byWindowFlag("openRemoteSheet", &WindowState::openingRemote,
                     [](const SheetContext& c) -> QWidget* {
                         auto* sheet = new ObjectStoreSheet(
                             c.model, ObjectStoreSheet::Purpose::openWhatIsThere, c.dismiss);
                         // An address typed as the backup's folder comes with it.
                         if (!c.state.serverAddress.empty())
                             sheet->chooseServer(QString::fromStdString(c.state.serverAddress));
                         return sheet;
                     }),
        // A new client each time, browsing while the sheet shows.
        byWindowFlag("anotherComputerSheet", &WindowState::showingAnotherComputer,
                     [](const SheetContext& c) -> QWidget* {
                         return new AnotherComputerSheet(c.model, c.dismiss,
                                                         c.model.locations().transferClient());
                     }),
        byWindowFlag("objectStoreSheet", &WindowState::showingObjectStore,
                     [](const SheetContext& c) -> QWidget* {
                         return new ObjectStoreSheet(
                             c.model, ObjectStoreSheet::Purpose::addAnotherCopy, c.dismiss);
                     }),
        byWindowFlag("serverSheet", &WindowState::showingServer,
                     [](const SheetContext& c) -> QWidget* {
                         auto* sheet = new ObjectStoreSheet(
                             c.model, ObjectStoreSheet::Purpose::addAnotherCopy, c.dismiss);
                         sheet->chooseServer(QString::fromStdString(c.state.serverAddress));
                         return sheet;
                     }),
        byWindowFlag(
            "compareSheet", &WindowState::showingComparison,
            [](const SheetContext& c) -> QWidget* { return new CompareSheet(c.model, c.dismiss); }),
        {"diagnosticsSheet",
         [](Model& model, const WindowState&) { return model.showingDiagnostics(); },
         [](Model& model, WindowState&) { model.setShowingDiagnostics(false); },
         [](const SheetContext& c) -> QWidget* {
             return new DiagnosticsSheet(c.model.diagnostics(), c.dismiss);
         }},
        {"keyCheckSheet",
         [](Model& model, const WindowState&) { return model.keys().askingAboutKey(); },
         // Escape and the close button end it as its buttons do: no key stays behind.
         [](Model& model, WindowState&) { model.keys().endKeyCheck(); },
         [](const SheetContext& c) -> QWidget* {
             return new KeyCheckSheet(c.model.keys(), c.dialogs, c.dismiss);
         }},
    };
    return table;
}

SheetPresenter::SheetPresenter(model::ProtectionModel& model, WindowState& state,
                               const qtplatform::FileDialogs& dialogs, QWidget* window)
    : QObject(window),
      model_(model),
      state_(state),
      dialogs_(dialogs),
      window_(window),
      shown_(sheetTable().size()) {
    connect(&state_, &WindowState::changed, this, &SheetPresenter::refresh);
    for (auto signal : {&Model::showingOnboardingChanged, &Model::showingDiagnosticsChanged})
        connect(&model_, signal, this, &SheetPresenter::refresh);
    connect(&model_.keys(), &model::Keys::askingAboutKeyChanged, this, &SheetPresenter::refresh);
}

QDialog* SheetPresenter::shown(std::string_view name) const {
    const auto& table = sheetTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return shown_[i];
    return nullptr;
}

void SheetPresenter::refresh() {
    // Dismissing from inside a sheet changes a flag, which comes back here.
    if (refreshing_) return;
    refreshing_ = true;
    const auto& table = sheetTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SheetEntry& entry = table[i];
        QPointer<QDialog>& dialog = shown_[i];
        const bool wanted = entry.presented(model_, state_);
        if (!wanted && dialog) {
            // Closed because its flag turned false: nothing more to clear.
            QDialog* closing = dialog;
            dialog = nullptr;
            closing->disconnect(this);
            closing->done(QDialog::Accepted);
            closing->deleteLater();
        } else if (wanted && !dialog) {
            // Opened over a hidden window it would stack beneath it, or nowhere, and
            // still block the window: it opens once the window shows.
            if (waitForWindow()) continue;
            dialog = present(i);
        }
    }
    refreshing_ = false;
}

bool SheetPresenter::waitForWindow() {
    QWidget* top = window_->window();
    if (watched_ != top) {
        if (watched_) watched_->removeEventFilter(this);
        top->installEventFilter(this);
        watched_ = top;
    }
    return !top->isVisible();
}

bool SheetPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != watched_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Show:
            // Once the window has its native window, so the sheet can stand above it.
            QTimer::singleShot(0, this, &SheetPresenter::refresh);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            // A sheet belongs to its window: it follows it (as when the window is
            // first fitted onto its screen).
            for (const auto& sheet : shown_)
                if (sheet) centre(*sheet);
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void SheetPresenter::centre(QDialog& sheet) const {
    const QWidget* top = window_->window();
    sheet.move(top->frameGeometry().center() - sheet.rect().center());
}

QDialog* SheetPresenter::present(std::size_t i) {
    const SheetEntry& entry = sheetTable()[i];
    auto* sheet = new QDialog(window_);
    sheet->setObjectName(QString::fromLatin1(entry.name));
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    const SheetContext context{model_, state_, dialogs_,
                               [this, i] { sheetTable()[i].dismiss(model_, state_); }};
    layout->addWidget(entry.build(context));
    // Closed by other means (Escape, the window's close button): clear the flag.
    connect(sheet, &QDialog::finished, this, [this, i] {
        if (shown_[i]) {
            shown_[i]->deleteLater();
            shown_[i] = nullptr;
            sheetTable()[i].dismiss(model_, state_);
        }
    });
    sheet->adjustSize();
    // Centred on the window's frame, whatever the window manager does by itself.
    centre(*sheet);
    sheet->open();
    sheet->raise();
    sheet->activateWindow();
    return sheet;
}

}  // namespace tandrel::views
