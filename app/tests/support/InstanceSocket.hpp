#pragma once
// Where a running instance listens in one of its folders: a test knows the program is up
// once that socket is there.

#include <QString>
#include <QSysInfo>

namespace tandrel::testing {

// The instance's socket in `folder`, a folder of its claim ("<home>/.tandrel",
// "<runtime>/tandrel", ...).
inline QString instanceSocketIn(const QString& folder) {
    return folder + QStringLiteral("/instance-") + QSysInfo::machineHostName() +
           QStringLiteral(".socket");
}

}  // namespace tandrel::testing
