#pragma once
// The sheet that describes a bucket in S3-compatible object storage or a folder on a
// WebDAV server, to add it as a further copy of the open backup or to open a backup
// that already lives there. It refuses an address that would carry keys or a login in
// the clear (anything but https, except on this computer's own loopback), one naming
// no server, and one with a login or fragment written into it, before anything is
// saved or sent. The secret is masked unless asked for, and goes only to the model,
// which keeps it in the keyring.

#include "app/ui/sheets/AddLocationSheet.hpp"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;

class ObjectStoreSheet final : public AddLocationSheet {
    Q_OBJECT
public:
    enum class Purpose { addAnotherCopy, openWhatIsThere };
    // In the order the picker lists them.
    enum class Provider { backblaze, cloudflare, wasabi, amazon, other, webdav };

    struct ProviderTexts {
        std::string_view rawValue;
        std::string_view name;
        std::string_view addressPlaceholder;
        std::string_view regionPlaceholder;  // empty for WebDAV, which has no region
    };
    static const std::vector<Provider>& providers();
    static const ProviderTexts& texts(Provider provider);
    // Nothing for any other string.
    static std::optional<Provider> provider(std::string_view rawValue);

    static QString heading(Purpose purpose, bool webdav);
    static QString explanation(Purpose purpose);
    static QString keyringNote(Purpose purpose, bool webdav);
    static QString verb(Purpose purpose);
    static QString addressRefusal(Provider provider);
    // The address to use: `typed` without spaces and tabs at either end, when it is an
    // absolute https address naming a server (plain http only on a loopback address),
    // with no user name, password or fragment in it; nothing otherwise.
    static std::optional<std::string> acceptedAddress(std::string_view typed);

    // `dismiss` closes the sheet.
    ObjectStoreSheet(model::ProtectionModel& model, Purpose purpose, std::function<void()> dismiss,
                     QWidget* parent = nullptr);
    ~ObjectStoreSheet() override;

    static constexpr int width = 520;

    Provider chosenProvider() const { return provider_; }
    void choose(Provider provider);
    bool isComplete() const;
    bool working() const { return busy_; }
    // What the add under way is doing, as shown; empty while none runs.
    QString step() const;
    // A server's folder: WebDAV chosen, with the address already typed elsewhere (a
    // "davs://" or "dav://" address is written as the https or http one it stands for).
    void chooseServer(const QString& address);
    // Shows a refusal as if the last try had met it; for pictures of the sheet.
    void showRefusal(QString refusal);
    bool revealingSecret() const { return revealingSecret_; }
    // The primary button's action: checks the address, then opens or adds.
    void addIt();

protected:
    void leaving() override;

private:
    void refresh();
    void finishAdding();

    model::ProtectionModel& model_;
    Purpose purpose_;
    Provider provider_ = Provider::backblaze;
    bool revealingSecret_ = false;

    Sentence* heading_;
    QComboBox* picker_;
    QLabel* endpointLabel_;
    QLineEdit* endpoint_;
    std::vector<QWidget*> bucketRows_;
    QLineEdit* bucket_;
    QLineEdit* region_;
    QLineEdit* prefix_;
    QLabel* keyIDLabel_;
    QLineEdit* keyID_;
    QLabel* secretLabel_;
    QLineEdit* secret_;
    QToolButton* reveal_;
    Sentence* keyringNote_;
    // While an add runs: what it is doing now.
    Sentence* step_;
    QWidget* refusalLine_;
    Sentence* refusalText_;
};

}  // namespace tandrel::views
