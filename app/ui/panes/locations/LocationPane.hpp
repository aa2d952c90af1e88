#pragma once
// The pane of a copy location: the section of every place that keeps a copy, then,
// under a divider, the section on receiving backups from other devices. Whichever
// location is selected, the pane is the same.

#include <QWidget>

#include <functional>
#include <string>

namespace tandrel::views {

struct PaneContext;
class LocationsSection;
class ReceivingSection;

class LocationPane final : public QWidget {
    Q_OBJECT
public:
    // `computerName` names this computer to the devices that pair with it; nothing
    // takes the host's name.
    explicit LocationPane(const PaneContext& context,
                          std::function<std::string()> computerName = {},
                          QWidget* parent = nullptr);

    LocationsSection* locationsSection() const { return locations_; }
    ReceivingSection* PhoneSection() const { return receiving_; }

private:
    LocationsSection* locations_;
    ReceivingSection* receiving_;
};

}  // namespace tandrel::views
