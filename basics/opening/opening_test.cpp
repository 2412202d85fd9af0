/*
 * Checks which URLs leave `Opening`, in their encoded form where that matters, and when the user
 * is told of a failure. Except where the absent client is the subject, a test makes a
 * `RecordingDesktop`, sets its client in a `DependencyScope`, calls `Opening` and compares what
 * the recorder's lists hold. The link, store and folder calls return nothing, so those lists are
 * their only visible result, while mail tasks are waited for. Log lines that a test provokes are
 * announced before the call, and Qt Test fails the test when one does not come.
 */
#include "basics/app_details/app_details.h"
#include "basics/opening/opening.h"
#include "basics/url_extensions/url_extensions.h"
#include "kit/async/spawn.h"
#include "kit/deps/dependencies.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QTest>

using namespace tunestead;
using tunestead::testing::waitForTask;

namespace {

// Stands in for the desktop and the alert. The client's functions hold a pointer to this object,
// so it must outlive the scope the client is set in; the tests declare it before the
// `DependencyScope`, which is therefore destroyed first.
struct RecordingDesktop
{
    QList<QUrl> opened;
    QVersionNumber systemVersion{15, 6, 1};
    /// Whether the desktop has a program for what it is asked to open.
    bool opens = true;
    QList<QUrl> told;
    /// The note each alert was to carry.
    QStringList notes;

    OpeningClient client()
    {
        // Nothing is awaited in here, and a QCoro task starts running when it is called, so the
        // URL is recorded and the answer ready by the time the call returns.
        return {[this](const QUrl &url) -> QCoro::Task<bool> {
                    opened << url;
                    co_return opens;
                },
                [this] { return systemVersion; },
                [this](const QUrl &url, const QString &note) {
                    told << url;
                    notes << note;
                }};
    }
};

// Percent-encodes a query value the way the expected URLs spell it. The listed characters stay as
// they are, while `&`, `=`, `#` and line breaks are escaped, so "couldn't be" becomes
// "couldn't%20be" and an ampersand %26.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$'()*,;:@/?"));
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in `_data` fills the table for its
// namesake, which then runs once per row.
class OpeningTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openURLAppendsRef_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain page") << u"https://tunestead.org/help"_qs << u"org.tunestead.Tunestead"_qs
                                    << u"https://tunestead.org/help?ref=org.tunestead.Tunestead"_qs;
        QTest::newRow("existing query") << u"https://tunestead.org/p?lang=en&tab=2"_qs << u"settings"_qs
                                        << u"https://tunestead.org/p?lang=en&tab=2&ref=settings"_qs;
        // Appending must not overwrite an item that the page's own address already carries.
        QTest::newRow("existing ref gets a second one") << u"https://tunestead.org/?ref=old"_qs << u"new"_qs
                                                        << u"https://tunestead.org/?ref=old&ref=new"_qs;
    }

    void openURLAppendsRef()
    {
        QFETCH(QString, address);
        QFETCH(QString, ref);
        QFETCH(QString, expected);
        RecordingDesktop desktop;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        Opening::openURL(address, ref);
        // Counted without waiting: although the opening is spawned, it has to reach the client
        // before `openURL` returns. A change that delays the start would fail here first.
        QCOMPARE(desktop.opened.size(), 1);
        QCOMPARE(desktop.opened.first().toString(QUrl::FullyEncoded), expected);
    }

    void openURLWithoutRefUsesTheIdentifier()
    {
        RecordingDesktop desktop;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        Opening::openURL(u"https://tunestead.org/"_qs);
        Opening::openStore();
        QCOMPARE(desktop.opened.size(), 2);
        QCOMPARE(queryParameters(desktop.opened[0])->value(u"ref"_qs), AppDetails::idString());
        // Only the beginning is compared, because the "ref" item follows the store's address.
        QVERIFY(desktop.opened[1].toString().startsWith(Opening::storePage()));
        QCOMPARE(queryParameters(desktop.opened[1])->value(u"ref"_qs), AppDetails::idString());
    }

    void unusableAddressIsLoggedAndNotOpened_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << u"not a url"_qs;
        // This one has a scheme, so only the validity check can refuse it; the bracket of the host
        // is never closed.
        QTest::newRow("broken host") << u"http://[::1"_qs;
        // Parses as a valid relative path, so it is the check for relative URLs that refuses it.
        QTest::newRow("no scheme") << u"tunestead.org/help"_qs;
    }

    void unusableAddressIsLoggedAndNotOpened()
    {
        QFETCH(QString, address);
        RecordingDesktop desktop;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        // The text must match the whole message; for the empty address it therefore ends in the
        // space after "URL".
        QTest::ignoreMessage(QtCriticalMsg, qUtf8Printable(u"Unable to open URL " + address));
        Opening::openURL(address, u"x"_qs);
        QVERIFY(desktop.opened.isEmpty());
    }

    void feedbackMail_data()
    {
        QTest::addColumn<QString>("additional");
        QTest::addColumn<QVersionNumber>("systemVersion");
        QTest::addColumn<QString>("block");
        const QString app = AppDetails::name() + u' ' + AppDetails::versionWithBuild();
        QTest::newRow("no additional text: two lines") << QString() << QVersionNumber(15, 6, 1)
                                                       << app + u"\nLinux 15.6.1";
        QTest::newRow("additional text as the third line")
            << u"Opted to not save diagnostic report"_qs << QVersionNumber(6, 1, 0)
            << app + u"\nLinux 6.1.0\nOpted to not save diagnostic report";
        // The version has two parts here, so the row also covers the missing patch number being
        // written as 0: 6.1 gives "6.1.0".
        QTest::newRow("leading spaces stay, trailing breaks go")
            << u"  indented\n\n"_qs << QVersionNumber(6, 1) << app + u"\nLinux 6.1.0\n  indented";
    }

    void feedbackMail()
    {
        QFETCH(QString, additional);
        QFETCH(QVersionNumber, systemVersion);
        QFETCH(QString, block);
        RecordingDesktop desktop;
        desktop.systemVersion = systemVersion;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        waitForTask(Opening::openMail(additional));
        QCOMPARE(desktop.opened.size(), 1);

        const QString body = u"\n\n\n------\n" + block + u"\n\n↑↑↑ Please leave this part in, thanks!\n------";
        const QString expected = u"mailto:" TUNESTEAD_FEEDBACK_EMAIL "?subject=" + encoded(AppDetails::name())
            + u"%20feedback&body=" + encoded(body) + u"&ref=" + encoded(AppDetails::idString());
        QCOMPARE(desktop.opened.first().toString(QUrl::FullyEncoded), expected);
    }

    // The whole URL for one fixed case, byte for byte.
    void feedbackMailURLExactly()
    {
        RecordingDesktop desktop;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        waitForTask(Opening::openMail(u"Diagnostics report couldn't be written to Desktop"_qs));
        // The literal URL below spells out the name and identifier, so it can hold only for a
        // build that uses these two.
        if (AppDetails::name() != u"Tunestead" || AppDetails::idString() != u"org.tunestead.Tunestead")
            QSKIP("built with another name or identifier");
        // The version is spliced in because it changes from build to build; the rest is written
        // out by hand, without `encoded`, so a mistake in that helper cannot hide here. Each arrow
        // is three UTF-8 bytes, %E2%86%91.
        const QString version = encoded(AppDetails::versionWithBuild());
        QCOMPARE(desktop.opened.first().toString(QUrl::FullyEncoded),
                 u"mailto:" TUNESTEAD_FEEDBACK_EMAIL "?subject=Tunestead%20feedback"
                 "&body=%0A%0A%0A------%0ATunestead%20"
                 + version
                 + u"%0ALinux%2015.6.1%0ADiagnostics%20report%20couldn't%20be%20written%20to%20Desktop"
                   "%0A%0A%E2%86%91%E2%86%91%E2%86%91%20Please%20leave%20this%20part%20in,%20thanks!%0A------"
                   "&ref=org.tunestead.Tunestead");
    }

    // Tests that forget to set a client open nothing; the call is reported instead.
    void withoutAClientNothingOpens()
    {
        // No scope sets a client in this test, so the calls land on the test value.
        // `systemVersion` is not among the reports because only the feedback mail asks for it.
        IssueCapture capture;
        QTest::ignoreMessage(QtWarningMsg, "The desktop opened no https address");
        Opening::openURL(u"https://tunestead.org/"_qs, u"x"_qs);
        // Answered "not opened", so the alert is asked for too.
        QCOMPARE(capture.descriptions(), (QStringList{u"OpeningClient.openURL"_qs, u"OpeningClient.showUnopened"_qs}));
    }

    // When the desktop has nothing to open a link, folder or mail with, the user is told, with
    // the address as it was handed over; what opened is not mentioned.
    void whatTheDesktopCannotOpenIsTold_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("nothing opens it") << false;
        QTest::newRow("opened") << true;
    }

    void whatTheDesktopCannotOpenIsTold()
    {
        QFETCH(bool, opens);
        RecordingDesktop desktop;
        desktop.opens = opens;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        if (!opens) {
            // The log names the kind of address only: a folder's path or a mail's text stays out.
            for (const char *scheme : {"https", "file", "mailto"})
                QTest::ignoreMessage(QtWarningMsg, qPrintable(u"The desktop opened no %1 address"_qs.arg(QLatin1String(scheme))));
        }
        // The order of the three calls fixes the indexes used below: link, folder, mail.
        Opening::openURL(u"https://tunestead.org/docs/"_qs, u"x"_qs);
        const QUrl folder = QUrl::fromLocalFile(u"/home/someone/Music/Exports"_qs);
        Opening::open(folder);
        const bool mailOpened = waitForTask(Opening::openMail(QString(), u"The report is on the Desktop."_qs));
        QCOMPARE(mailOpened, opens);
        // The link and the folder were opened by spawned tasks, which waiting for the mail does
        // not cover; their alerts must be in before the lists are compared.
        waitForTask(waitUntilIdle());
        QCOMPARE(desktop.opened.size(), 3);
        QCOMPARE(desktop.opened[0], QUrl(u"https://tunestead.org/docs/?ref=x"_qs));
        // A folder goes through `open`, which adds no "ref", so it arrives exactly as given.
        QCOMPARE(desktop.opened[1], folder);
        QCOMPARE(desktop.opened[2].scheme(), u"mailto"_qs);
        // With nothing opening, the alerts must name the same URLs in the same order, the "ref"
        // item included.
        QCOMPARE(desktop.told, opens ? QList<QUrl>{} : desktop.opened);
        // The mail's alert carries the caller's note; the others none.
        QCOMPARE(desktop.notes, opens ? QStringList{} : (QStringList{QString(), QString(), u"The report is on the Desktop."_qs}));
    }

    void feedbackMailItemsInOrder()
    {
        RecordingDesktop desktop;
        DependencyScope scope;
        scope.set<OpeningClient>(desktop.client());
        waitForTask(Opening::openMail(u"Opted to not save diagnostic report"_qs));
        const QUrl url = desktop.opened.first();
        QCOMPARE(url.scheme(), u"mailto"_qs);
        QCOMPARE(url.path(), Opening::feedbackAddress());
        QStringList names;
        // Split while still encoded: an ampersand inside a value is %26 there, so each piece is
        // one whole item. The name is what stands before the first equals sign.
        for (const QString &item : url.query(QUrl::FullyEncoded).split(u'&'))
            names << item.section(u'=', 0, 0);
        QCOMPARE(names, (QStringList{u"subject"_qs, u"body"_qs, u"ref"_qs}));
        QCOMPARE(queryParameters(url)->value(u"subject"_qs), AppDetails::name() + u" feedback");
    }
};

// The class with `Q_OBJECT` is defined in a .cpp file, so its generated moc code has to be
// included after it; without that include the meta-object would be undefined at link time.
TUNESTEAD_TEST(OpeningTest)
#include "opening_test.moc"
