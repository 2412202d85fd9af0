#pragma once

#include "basics/diagnosing/diagnostics_manager.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tunestead::testing {

/// The diagnostics-log messages written from one place after the capture began.
class DiagnosticsLogCapture
{
public:
    /// `location` is what the entries' locations hold before ":L": a source file's name
    /// ("track_store.cpp"), or the name a logging helper writes in its place.
    explicit DiagnosticsLogCapture(QString location)
        : m_prefix(std::move(location) + QStringLiteral(":L"))
    {
        setUp();
        m_mark = DiagnosticsManager::logger()->entries().size();
    }

    /// A diagnostics log in the test run's own data folder, which lives as long as the process
    /// (the folders of single tests do not); made once.
    static void setUp()
    {
        if (!DiagnosticsManager::logger())
            DiagnosticsManager::create({}, std::nullopt, {}, QStringLiteral("support@tunestead.org"));
    }

    QStringList messages() const
    {
        QStringList texts;
        const auto entries = DiagnosticsManager::logger()->entries();
        for (qsizetype i = m_mark; i < entries.size(); ++i) {
            if (entries[i].location.startsWith(m_prefix))
                texts << entries[i].message;
        }
        return texts;
    }

private:
    QString m_prefix;
    qsizetype m_mark = 0;
};

} // namespace tunestead::testing
