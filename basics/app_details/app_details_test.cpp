/*
 * Tests AppDetails in two ways: its rules with made-up sources, and its live accessors against the
 * macros of this build. The rule tests depend on nothing outside their arguments, so they can
 * cover missing values and sandboxes that the test process itself does not have. The live
 * accessors cache their values for the whole process, so their test can check just the one state
 * the build provides.
 */
#include "basics/app_details/app_details.h"
#include "testing/test_registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tunestead;

namespace {

QProcessEnvironment environmentWith(const QStringList &assignments)
{
    // Starts empty and does not inherit the variables of the test process, so a row's outcome
    // depends on its own entries.
    QProcessEnvironment environment;
    for (const QString &assignment : assignments) {
        // Splits at the first "=", so "A=b=c" sets A to "b=c" and "A=" sets it to an empty value.
        // An entry needs at least one "=".
        const qsizetype equals = assignment.indexOf(u'=');
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return environment;
}

} // namespace

class AppDetailsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // sources follows the field order of Sources: identifier, name, version, build. expected adds
    // the combined version as a fifth element.
    void factsFallBackWhenTheBuildCarriesNothing_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("everything given")
            << QStringList{u"org.tunestead.Tunestead"_qs, u"Tunestead"_qs, u"2.1.0"_qs, u"812"_qs}
            << QStringList{u"org.tunestead.Tunestead"_qs, u"Tunestead"_qs, u"2.1.0"_qs, u"812"_qs, u"2.1.0 (812)"_qs};
        QTest::newRow("no identifier")
            << QStringList{QString(), u"Tunestead"_qs, u"2.1.0"_qs, u"812"_qs}
            << QStringList{u"notABundle"_qs, u"Tunestead"_qs, u"2.1.0"_qs, u"812"_qs, u"2.1.0 (812)"_qs};
        QTest::newRow("no name")
            << QStringList{u"org.tunestead.Tunestead"_qs, QString(), u"2.1.0"_qs, u"812"_qs}
            << QStringList{u"org.tunestead.Tunestead"_qs, u"unknown"_qs, u"2.1.0"_qs, u"812"_qs, u"2.1.0 (812)"_qs};
        // Shows that the combined text is made from the fallbacks and not from the empty sources.
        QTest::newRow("no version and no build")
            << QStringList{u"org.tunestead.Tunestead"_qs, u"Tunestead"_qs, QString(), QString()}
            << QStringList{u"org.tunestead.Tunestead"_qs, u"Tunestead"_qs, u"0.0.0"_qs, u"0"_qs, u"0.0.0 (0)"_qs};
    }

    void factsFallBackWhenTheBuildCarriesNothing()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, expected);
        // Aggregate initialisation goes by position, so the four strings must stay in the order
        // the struct declares them.
        const auto facts = AppDetails::factsFrom({sources[0], sources[1], sources[2], sources[3]});
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas.
        QCOMPARE((QStringList{facts.idString, facts.name, facts.version, facts.build, facts.versionWithBuild}),
                 expected);
    }

    void detailsNameIdentifierVersionAndProcess()
    {
        // Both identifier and name are missing, yet only "notABundle" shows up in the text, as the
        // name is no part of it.
        const auto facts = AppDetails::factsFrom({QString(), QString(), u"1.2.3"_qs, u"45"_qs});
        QCOMPARE(AppDetails::detailsFrom(facts, 4242), u"notABundle / 1.2.3 (45) / PID: 4242"_qs);
    }

    void liveFactsComeFromTheBuild()
    {
        // These comparisons need non-empty macros; an empty one would come back as its fallback
        // and not match.
        QCOMPARE(AppDetails::idString(), QStringLiteral(TUNESTEAD_BUNDLE_ID));
        QCOMPARE(AppDetails::name(), QStringLiteral(TUNESTEAD_APP_NAME));
        QCOMPARE(AppDetails::versionWithBuild(),
                 QStringLiteral(TUNESTEAD_VERSION " (" TUNESTEAD_BUILD_NUMBER ")"));
        QVERIFY(AppDetails::details().endsWith(u" / PID: " + QString::number(QCoreApplication::applicationPid())));
        QVERIFY(AppDetails::buildDate().isValid());
        // Holds even where the file system records no birth time, because the fallback taken on
        // the first call is kept.
        QCOMPARE(AppDetails::buildDate(), AppDetails::buildDate());
    }

    void previewOnlyForExactlyOne_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << QStringList{} << false;
        QTest::newRow("1") << QStringList{u"XCODE_RUNNING_FOR_PREVIEWS=1"_qs} << true;
        QTest::newRow("true") << QStringList{u"XCODE_RUNNING_FOR_PREVIEWS=true"_qs} << false;
        // Has the numeric value 1 but a different text, so it shows that the comparison is made on
        // the text.
        QTest::newRow("01") << QStringList{u"XCODE_RUNNING_FOR_PREVIEWS=01"_qs} << false;
        QTest::newRow("empty") << QStringList{u"XCODE_RUNNING_FOR_PREVIEWS="_qs} << false;
    }

    void previewOnlyForExactlyOne()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, expected);
        QCOMPARE(AppDetails::isPreviewEnvironment(environmentWith(environment)), expected);
    }

    // A plain desktop session is not sandboxed, whatever /tmp holds.
    void sandboxedOnlyInsideFlatpakOrSnap_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("flatpakInfo");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain session") << QStringList{u"HOME=/home/someone"_qs} << false << false;
        QTest::newRow("flatpak info file") << QStringList{} << true << true;
        QTest::newRow("FLATPAK_ID") << QStringList{u"FLATPAK_ID=org.tunestead.Tunestead"_qs} << false << true;
        // Together with the row above, this shows that the variable's content matters and not its
        // mere presence.
        QTest::newRow("empty FLATPAK_ID") << QStringList{u"FLATPAK_ID="_qs} << false << false;
        QTest::newRow("SNAP") << QStringList{u"SNAP=/snap/tunestead/12"_qs} << false << true;
    }

    void sandboxedOnlyInsideFlatpakOrSnap()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, flatpakInfo);
        QFETCH(bool, expected);
        // Stands in for "/", so a .flatpak-info in the real root of the test machine has no
        // influence. The directory is deleted when the object goes out of scope.
        QTemporaryDir root;
        if (flatpakInfo) {
            QFile info(root.filePath(u".flatpak-info"_qs));
            // Opening for writing creates the file. It can stay empty, as the rule checks for
            // existence and not for content.
            QVERIFY(info.open(QIODevice::WriteOnly));
        }
        QCOMPARE(AppDetails::isSandboxedEnvironment(environmentWith(environment), root.path()), expected);
    }

    void buildDateFallsBackWhenTheFileCannotTell()
    {
        const QDateTime fallback(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        QCOMPARE(AppDetails::buildDateOf(u"/nonexistent/tunestead"_qs, fallback), fallback);
        // An empty path is what an executable that cannot be located would give.
        QCOMPARE(AppDetails::buildDateOf(QString(), fallback), fallback);
        const QString self = QCoreApplication::applicationFilePath();
        const QDateTime born = QFileInfo(self).birthTime();
        // Whether a birth time exists depends on the file system, so the expected value is worked
        // out by the same rule rather than fixed.
        QCOMPARE(AppDetails::buildDateOf(self, fallback), born.isValid() ? born : fallback);
    }
};

TUNESTEAD_TEST(AppDetailsTest)
#include "app_details_test.moc"
