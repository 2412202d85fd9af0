#include "widget/widget_link_opener.h"

#include "basics/opening/opening_test_support.h"
#include "kit/async/spawn.h"
#include "testing/test_registry.h"
#include "testing/wait_for_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace tunestead;
using namespace tunestead::testing;
using namespace Qt::StringLiterals;

class WidgetLinkOpenerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without the application beside it, the click goes to the desktop: a link nothing opened
    // is told to the user with its address.
    void aClickNothingOpenedIsTold()
    {
        // The same path that live() looks at; with the program there, the test would start it
        // instead of asking the desktop.
        if (QFileInfo(QDir(QCoreApplication::applicationDirPath()).filePath(u"tunestead"_s)).isExecutable())
            QSKIP("the application is beside the test program");
        QList<QUrl> asked;
        QList<QUrl> told;
        DependencyScope scope;
        refuseToOpenURLs(scope, asked, told);
        const QUrl link(u"tunestead://widget/open?trackID=6f1d7c3a-6a43-4a52-9b59-0d1f3c3e7a11"_s);
        // Announced before the click, because Qt Test fails the test if the expected warning does
        // not come.
        QTest::ignoreMessage(QtWarningMsg, "The desktop opened no tunestead address");
        QVERIFY(WidgetLinkOpener::live().open(link));
        // open() returns before the refusal is handled, so the lists are read only after the tasks
        // are idle.
        waitForTask(waitUntilIdle());
        QCOMPARE(asked, QList<QUrl> { link });
        QCOMPARE(told, QList<QUrl> { link });
    }
};

TUNESTEAD_TEST(WidgetLinkOpenerTest)
#include "widget_link_opener_test.moc"
