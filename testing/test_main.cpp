// One main for every folder's test executable: sets test mode, the offscreen platform and a
// private data folder, then runs each registered QtTest class.
//
// TUNESTEAD_TEST_CLASS=Name runs one class only; other arguments go to QtTest as usual.
#include "testing/test_registry.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace tunestead::testing {

namespace {
std::vector<std::pair<QByteArray, TestFactory>> &tests()
{
    static std::vector<std::pair<QByteArray, TestFactory>> list;
    return list;
}
} // namespace

int registerTest(const char *name, TestFactory factory)
{
    tests().emplace_back(QByteArray(name), std::move(factory));
    return int(tests().size());
}

} // namespace tunestead::testing

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);

    QTemporaryDir dataDir;
    qputenv("TUNESTEAD_DATA_DIR", dataDir.path().toUtf8());

    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("TunesteadTests"));
    app.setApplicationName(QStringLiteral("Tunestead"));

    const QByteArray only = qgetenv("TUNESTEAD_TEST_CLASS");
    int failures = 0;
    for (auto &[name, factory] : tunestead::testing::tests()) {
        if (!only.isEmpty() && only != name)
            continue;
        std::unique_ptr<QObject> test(factory());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
