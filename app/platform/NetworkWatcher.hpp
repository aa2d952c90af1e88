#pragma once
// The latest known state of the network, so that copies to places off this machine
// can wait for a cheaper connection. NetworkManager says whether the connection is
// metered: "yes" and "guess yes" make it expensive. Without NetworkManager, or before
// it answers, the state is unknown (neither expensive nor constrained), which lets
// copies go. The state is kept behind a lock, so a backup's worker thread may read it.

#include "core/policy/WorkConditions.hpp"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>

namespace tandrel::qtplatform {

class NetworkWatcher final : public QObject {
    Q_OBJECT
public:
    // Watches NetworkManager on the bus at `busAddress`, or on the system bus when it
    // is empty; starts at once.
    explicit NetworkWatcher(QString busAddress = {}, QObject* parent = nullptr);
    ~NetworkWatcher() override;

    // Safe from any thread.
    NetworkConditions::State seen() const;

    // NetworkManager's metered value (0 unknown, 1 yes, 2 no, 3 guess yes, 4 guess no).
    static NetworkConditions::State fromMetered(std::uint32_t metered);

Q_SIGNALS:
    void seenChanged();

private Q_SLOTS:
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    struct Bus;
    void take(NetworkConditions::State state);

    std::unique_ptr<Bus> bus_;
    mutable std::mutex lock_;
    NetworkConditions::State seen_ = NetworkConditions::State::unknown();
};

}  // namespace tandrel::qtplatform
