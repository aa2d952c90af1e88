#pragma once
// PAM through libpam-wrapper: a service "tandrel" that knows one user, "ann", with the
// password "secret-word", and the environment a child test process needs to reach it
// (the wrapper must be loaded before everything else, so PAM is only tried in a child).

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tandrel::testing {

class PamWrapper {
public:
    static constexpr const char* password = "secret-word";

    PamWrapper() {
        const QString services = folder_.path() + QStringLiteral("/services");
        QDir().mkpath(services);
        const QString passdb = folder_.path() + QStringLiteral("/passdb");
        QFile file(passdb);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ann:secret-word:tandrel\n");
        QFile service(services + QStringLiteral("/tandrel"));
        EXPECT_TRUE(service.open(QIODevice::WriteOnly));
        const QByteArray module = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
        service.write("auth required " + module + " passdb=" + passdb.toUtf8() + "\n" +
                      "account required " + module + " passdb=" + passdb.toUtf8() + "\n");
        services_ = services;
    }

    // This process's environment with the wrapper preloaded and `childSwitch` set.
    QProcessEnvironment childEnvironment(const char* childSwitch) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childSwitch), QStringLiteral("1"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libpam_wrapper.so"));
        env.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
        env.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), services_);
        // The sanitizers cannot load libraries bound deeply; the wrapper can do without.
        // Debian's wrapper reads the switch under this name.
        env.insert(QStringLiteral("UID_WRAPPER_DISABLE_DEEPBIND"), QStringLiteral("1"));
        // The sanitizer runtime need not come first when the wrapper is preloaded.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) +
                       QStringLiteral(":verify_asan_link_order=0:detect_leaks=0"));
        return env;
    }

private:
    QTemporaryDir folder_;
    QString services_;
};

}  // namespace tandrel::testing
