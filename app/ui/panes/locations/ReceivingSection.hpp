#pragma once
// "From another device": switching on receiving backups from paired phones, tablets
// and other computers; while on, the pairing code with its time left (or "Pair a
// Device"), each paired device with what it has sent and "Forget", what this computer
// cannot do with what it stores, and the last thing that happened. Times come from the
// model's minute tick, never from the clock. It keeps nothing of its own.

#include "app/ui/widgets/RedrawnColumn.hpp"

#include <functional>
#include <string>

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class ReceivingSection final : public RedrawnColumn {
    Q_OBJECT
public:
    // `computerName` names this computer to devices that pair with it.
    explicit ReceivingSection(model::ProtectionModel& model,
                              std::function<std::string()> computerName = hostName,
                              QWidget* parent = nullptr);

    // The host's name, else "This computer".
    static std::string hostName();
    // Switches receiving on (beside the open backup) or off; the switch then shows
    // whether it really is on.
    void setReceiving(bool on);

private:
    void draw(QVBoxLayout* column);
    QWidget* codePanel();

    model::ProtectionModel& model_;
    std::function<std::string()> computerName_;
};

}  // namespace tandrel::views
