#pragma once

#include "testing/accessibility_check.h"

#include <QTest>

namespace tunestead::testing {

/// The accessibility problems of what a window holds, leaving out the window's own role: that
/// comes from the rule that gives every top-level window its role, tested with that rule.
inline QStringList contentProblems(QWidget *window)
{
    QStringList problems = accessibilityProblems(window);
    problems.removeIf([](const QString &problem) { return problem.contains(u"the window reads as "); });
    return problems;
}

} // namespace tunestead::testing

/// Fails the test with every accessibility problem of what `window` holds.
#define TUNESTEAD_VERIFY_CONTENT_ACCESSIBLE(window)                                                                    \
    do {                                                                                                               \
        const QStringList tunesteadProblems = ::tunestead::testing::contentProblems(window);                           \
        QVERIFY2(tunesteadProblems.isEmpty(),                                                                          \
            ::tunestead::testing::problemReport(QStringLiteral("screen reader"), tunesteadProblems).constData());      \
    } while (false)
