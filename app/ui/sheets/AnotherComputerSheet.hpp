#pragma once
// The sheet that adds another computer of the user's as a copy location: it looks for
// computers receiving backups on the local network while it is shown, lets the user
// pick one and type the six-symbol code that computer shows, pairs with it, and hands
// the pairing secret to the model, which keeps it in the keyring and makes the first
// copy there.
//
// A pairing outlives the sheet: closed while it runs, the sheet still lets the computer
// be added, but closes nothing more; a sheet opened again since is another
// presentation, and only the presentation a pairing started from may close.

#include "app/ui/sheets/AddLocationSheet.hpp"
#include "transfer/ServiceDiscovery.hpp"
#include "transfer/TransferClient.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;

class AnotherComputerSheet final : public AddLocationSheet {
    Q_OBJECT
public:
    using FoundComputer = TransferClient::FoundComputer;

    // `dismiss` closes the sheet. `foundForScreenshot`, when given, is listed instead of
    // what a search finds, and no search is made.
    AnotherComputerSheet(
        model::ProtectionModel& model, std::function<void()> dismiss,
        std::shared_ptr<TransferClient> client,
        std::optional<std::vector<FoundComputer>> foundForScreenshot = std::nullopt,
        std::optional<FoundComputer> chosen = std::nullopt, QWidget* parent = nullptr);
    ~AnotherComputerSheet() override;

    static constexpr int width = 460;

    const std::vector<FoundComputer>& found() const { return found_; }
    const std::optional<FoundComputer>& chosen() const { return chosen_; }
    bool pairing() const { return busy_; }
    bool searching() const { return browser_ != nullptr; }
    bool isComplete() const;
    // A row's action.
    void choose(const FoundComputer& mac);
    // The pair button's action.
    void pair();

protected:
    void showEvent(QShowEvent* event) override;
    void stopShowing() override;
    void leaving() override;

private:
    struct Relay;
    void start();
    void stopSearching();
    void takeFound(std::vector<FoundComputer> found);
    void refresh();
    void drawList();
    // What came of a pairing started from this presentation.
    void paired(std::optional<QString> refusal);

    model::ProtectionModel& model_;
    std::shared_ptr<TransferClient> client_;
    std::optional<std::vector<FoundComputer>> foundForScreenshot_;
    std::vector<FoundComputer> found_;
    std::optional<FoundComputer> chosen_;
    bool started_ = false;
    std::shared_ptr<Relay> relay_;
    std::unique_ptr<ServiceDiscovery::Handle> browser_;

    QWidget* looking_;
    // Why no search runs, when it could not start; empty while one runs.
    Sentence* cannotLook_;
    QWidget* list_;
    QVBoxLayout* rows_;
    QWidget* codeRow_;
    QLineEdit* code_;
    Sentence* refusalText_;
};

}  // namespace tandrel::views
