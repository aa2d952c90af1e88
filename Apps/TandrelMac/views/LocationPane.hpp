#pragma once
// The pane of a copy location: the section of every place that keeps a copy, then,
// under a divider, the section on receiving backups from other devices. Whichever
// location is selected, the pane is the same.

#include <QWidget>

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class LocationPane final : public QWidget {
    Q_OBJECT
public:
    explicit LocationPane(model::ProtectionModel& model, QWidget* parent = nullptr);

    // The two sections' frames, each a column 8 apart, for their content to fill.
    QWidget* locationsSection() const { return locations_; }
    QWidget* iPhoneSection() const { return receiving_; }

private:
    model::ProtectionModel& model_;
    QWidget* locations_;
    QWidget* receiving_;
};

}  // namespace tandrel::views
