#pragma once
// Now and then, whether the person still has the open backup's recovery key. Three
// answers: yes (noted as confirmed), never ask again, or it is lost, which makes a new
// key and shows it once, with the key files that open the backup and a way to remove
// one. The sheet keeps nothing of its own: what it shows and changes is the model's.
//
// Each key file is named by what it is and how it opens the backup. Removing one asks
// first, saying what stops working. The model refuses the
// file of the key on the screen (it may not be written down yet) and the last file a
// recovery key or passphrase opens; its sentence shows in orange under the list. A
// removal another writer's lock holds back shows as waiting, with what it waits for. The
// new key's button says "Saved" once the key was written to a file, however often the
// sheet is drawn again.

#include "app/platform/FileDialogs.hpp"
#include "app/ui/widgets/FittedSheet.hpp"
#include "app/ui/widgets/RedrawnColumn.hpp"
#include "crypto/KeyFile.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace tandrel::model {
class Keys;
}

namespace tandrel::views {

class RedrawnColumn;

class KeyCheckSheet final : public FittedSheet {
    Q_OBJECT
public:
    // `dismiss` closes the sheet by clearing the model's askingAboutKey.
    KeyCheckSheet(model::Keys& model, qtplatform::FileDialogs dialogs,
                  std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int width = 520;

    // Asks, naming the key and what stops working, then has the model remove it; the model
    // refuses the file of the key on the screen without asking.
    void remove(const KeyFile& file);

private:
    void draw(QVBoxLayout* column);
    void asking(QVBoxLayout* column);
    void made(QVBoxLayout* column, const std::string& key);
    void keyFileList(QVBoxLayout* column);

    model::Keys& model_;
    qtplatform::FileDialogs dialogs_;
    std::function<void()> dismiss_;
    RedrawnColumn* content_;
    // The key the new-key state last appeared with: its key files are read once per key.
    std::optional<std::string> shownKey_;
};

}  // namespace tandrel::views
