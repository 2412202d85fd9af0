/*
 * Exercises the HTML report as plain text: a test puts sections, filters, insights or log entries
 * together in memory, lets the generator render them for a fixed time, and searches the decoded
 * page for fragments. The file name tests ask DiagnosticsManager instead. Since the searches use
 * literal markup, a change to tags, attributes or escaping in the generator has to be matched
 * here.
 */
#include "basics/app_details/app_details.h"
#include "basics/diagnosing/diagnostics_manager.h"
#include "basics/diagnosing/diagnostics_report.h"
#include "testing/test_registry.h"

#include <QTest>

using namespace tunestead;

namespace {

// Serves both as the report's generation time and as the time of the log entries, so no test here
// passes in the current time.
const QDateTime kGenerated(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);

// Decoding as UTF-8 lets the tests search for characters outside ASCII, such as the 🔴 mark, in the
// same way as plain words.
QString page(const DiagnosticsReport &report)
{
    return QString::fromUtf8(report.html);
}

} // namespace

// Qt Test runs the private slots; one whose name ends in _data fills the table for its namesake,
// which then runs once per row.
class DiagnosticsReportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filenameHyphenation_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("filename");
        // A run of whitespace of whatever kind becomes one hyphen: space, line break and space
        // between two words still give "Tune-Stead". Whitespace in front is not trimmed, so "
        // Tunestead" starts with a hyphen.
        QTest::newRow("one word") << u"Tunestead"_qs << u"Tunestead-Diagnostics-Report.html"_qs;
        QTest::newRow("two words, two spaces") << u"Tune  Stead"_qs << u"Tune-Stead-Diagnostics-Report.html"_qs;
        QTest::newRow("tab") << u"Tune\tStead"_qs << u"Tune-Stead-Diagnostics-Report.html"_qs;
        QTest::newRow("line break and spaces") << u"Tune \n Stead"_qs << u"Tune-Stead-Diagnostics-Report.html"_qs;
        QTest::newRow("leading space") << u" Tunestead"_qs << u"-Tunestead-Diagnostics-Report.html"_qs;
    }

    void filenameHyphenation()
    {
        QFETCH(QString, appName);
        QFETCH(QString, filename);
        QCOMPARE(DiagnosticsManager::filenameFor(appName), filename);
    }

    void threeHyphensForTwoWordsWithADoubleSpace()
    {
        // One hyphen joins the two words and two come from "-Diagnostics-Report", which makes 3.
        // Replacing each space by itself would give 4.
        QCOMPARE(DiagnosticsManager::filenameFor(u"Tune  Stead"_qs).count(u'-'), 3);
    }

    void standardSectionsThenTheApplicationsInOrder()
    {
        // Counts the runs of both reporters together. Two reporters must give exactly 2, so a
        // generator that built a section twice, say once to measure and once to render, would
        // fail.
        int calls = 0;
        const QList<DiagnosticsReporter> sections{
            [&] {
                ++calls;
                return DiagnosticsReportSection{u"App Settings"_qs, {{u"Launch at login"_qs, u"false"_qs}}};
            },
            [&] {
                ++calls;
                return DiagnosticsReportSection{u"Channel: ActivityPub"_qs, {{u" Enabled"_qs, u"true"_qs}}};
            },
        };
        const auto report = DiagnosticsReportGenerator::generate(u"Diagnostics-Report.html"_qs, sections, std::nullopt,
                                                                 {}, {}, kGenerated);
        QCOMPARE(calls, 2);
        QCOMPARE(report.filename, u"Diagnostics-Report.html"_qs);
        const QString html = page(report);
        // The headings stand in their escaped form, "App &amp; System Details" for instance, and
        // the application's name is escaped the same way so that the test holds for a name with
        // special characters.
        const QStringList order{u"<h1>"_qs + AppDetails::name().toHtmlEscaped() + u" Diagnostics Report</h1>",
                                u"<h2>App &amp; System Details</h2>"_qs, u"<h2>Smart Insights</h2>"_qs,
                                u"<h2>Session Logs</h2>"_qs, u"<h2>App Settings</h2>"_qs,
                                u"<h2>Channel: ActivityPub</h2>"_qs};
        // Starting at -1 accepts a first heading at index 0. A heading that is missing also yields
        // -1, which is never greater than the position, so absence and wrong order are caught by
        // the same check.
        qsizetype position = -1;
        for (const QString &heading : order) {
            const qsizetype found = html.indexOf(heading);
            QVERIFY2(found > position, qPrintable(heading));
            position = found;
        }
    }

    void linesSortedByLabel()
    {
        const QList<DiagnosticsReporter> sections{[] {
            // The labels are given out of order on purpose. The space in front of " Enabled" sorts
            // before letters and so puts that line first; without it "Configured" would come
            // before it.
            return DiagnosticsReportSection{u"Channel: Maloja"_qs,
                                            {{u"Recent publishes"_qs, u"3"_qs},
                                             {u"Configured"_qs, u"true"_qs},
                                             {u" Enabled"_qs, u"false"_qs},
                                             {u"Last scrobble"_qs, u"today"_qs}}};
        }};
        const QString html = page(DiagnosticsReportGenerator::generate(u"r.html"_qs, sections, {}, {}, {}, kGenerated));
        const qsizetype enabled = html.indexOf(u"> Enabled<"_qs);
        const qsizetype configured = html.indexOf(u">Configured<"_qs);
        const qsizetype last = html.indexOf(u">Last scrobble<"_qs);
        const qsizetype recent = html.indexOf(u">Recent publishes<"_qs);
        // Only the first position needs a test against -1: the comparisons that follow demand ever
        // larger positions, so a later label that is missing fails them.
        QVERIFY(enabled >= 0);
        QVERIFY(enabled < configured);
        QVERIFY(configured < last);
        QVERIFY(last < recent);
    }

    void everyTextIsEscaped_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("section title") << u"title"_qs;
        QTest::newRow("label") << u"label"_qs;
        QTest::newRow("value") << u"value"_qs;
        QTest::newRow("log message") << u"log"_qs;
        QTest::newRow("log error text") << u"error"_qs;
        QTest::newRow("insight") << u"insight"_qs;
    }

    void everyTextIsEscaped()
    {
        QFETCH(QString, where);
        // The text ends in something that is already an entity. It must come out as "&amp;amp;",
        // so an escaper that leaves existing entities alone does not pass.
        const QString hostile = u"<script>alert(\"x\")</script>&amp;"_qs;
        DiagnosticsReportSection section{u"Section"_qs, {{u"Label"_qs, u"Value"_qs}}};
        if (where == u"title")
            section.title = hostile;
        if (where == u"label")
            section.body = {{hostile, u"v"_qs}};
        if (where == u"value")
            section.body = {{u"Handle"_qs, hostile}};
        QList<DiagnosticsLogEntry> log{{kGenerated, u"a.cpp:L1"_qs, u"plain"_qs, false, QString()}};
        if (where == u"log")
            log[0].message = hostile;
        // The whole entry is replaced, not just its text, because the error text belongs with the
        // flag that marks the entry as an error.
        if (where == u"error")
            log = {{kGenerated, u"a.cpp:L1"_qs, u"failed"_qs, true, hostile}};
        // Stays an empty function except in the insight row, so the other rows also require the
        // generator to work without a provider.
        SmartInsightsProvider insights;
        if (where == u"insight")
            insights = [&](const QList<DiagnosticsLogEntry> &) { return QMap<QString, QString>{{u"Hint"_qs, hostile}}; };

        const QString html = page(DiagnosticsReportGenerator::generate(
            u"r.html"_qs, {[&] { return section; }}, std::nullopt, insights, log, kGenerated));
        // Both checks are needed: the first finds markup that got through, the second finds text
        // that was dropped instead of escaped.
        QVERIFY(!html.contains(u"<script>"_qs));
        QVERIFY(html.contains(u"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;amp;"_qs));
    }

    void logEntriesAndErrorsAreShown()
    {
        const QList<DiagnosticsLogEntry> log{
            {kGenerated, u"recognizer.cpp:L40"_qs, u"Recognized a song"_qs, false, QString()},
            {kGenerated, u"lastfm.cpp:L7"_qs, u"🔴 Scrobble failed"_qs, true, u"HTTP 503"_qs},
        };
        const auto report = DiagnosticsReportGenerator::generate(u"r.html"_qs, {}, std::nullopt, {}, log, kGenerated);
        const QString html = page(report);
        QVERIFY(html.contains(u"recognizer.cpp:L40"_qs));
        QVERIFY(html.contains(u"Recognized a song"_qs));
        QVERIFY(html.contains(u"<tr class=\"error\">"_qs));
        // Message and error text share one cell, joined by a colon and a space.
        QVERIFY(html.contains(u"🔴 Scrobble failed: HTTP 503"_qs));
        // Two entries go in and only the second has its flag set, so the count is 1.
        QVERIFY(html.contains(u"<td class=\"label\">Errors in the log</td><td>1</td>"_qs));
    }

    void filtersRewriteEverySection()
    {
        // The filter receives its own copy of the section, changes the values in place and hands
        // the copy back; title and labels stay as they were.
        const QList<DiagnosticsReportFilter> filters{[](DiagnosticsReportSection section) {
            for (auto it = section.body.begin(); it != section.body.end(); ++it)
                it.value().replace(u"alice@example.org"_qs, u"a***@example.org"_qs);
            return section;
        }};
        const QList<DiagnosticsReporter> sections{
            [] { return DiagnosticsReportSection{u"Account"_qs, {{u"Mail"_qs, u"alice@example.org"_qs}}}; }};
        const QString html = page(DiagnosticsReportGenerator::generate(u"r.html"_qs, sections, filters, {}, {}, kGenerated));
        QVERIFY(!html.contains(u"alice@example.org"_qs));
        QVERIFY(html.contains(u"a***@example.org"_qs));
    }

    void insightsProviderAddsLines()
    {
        const SmartInsightsProvider provider = [](const QList<DiagnosticsLogEntry> &entries) {
            // The provider reports the size of the list it was given. With one entry logged, the
            // row must say 1, which shows both that the log reaches the provider and that its
            // answer reaches the page.
            return QMap<QString, QString>{{u"Entries seen"_qs, QString::number(entries.size())}};
        };
        const QList<DiagnosticsLogEntry> log{{kGenerated, u"a.cpp:L1"_qs, u"x"_qs, false, QString()}};
        const QString html = page(DiagnosticsReportGenerator::generate(u"r.html"_qs, {}, {}, provider, log, kGenerated));
        QVERIFY(html.contains(u"<td class=\"label\">Entries seen</td><td>1</td>"_qs));
    }
};

TUNESTEAD_TEST(DiagnosticsReportTest)
#include "diagnostics_report_test.moc"
