#pragma once

#include "basics/widget_data/now_playing_widget_data.h"

#include <QString>

#include <optional>

namespace tunestead {

/// Reads the widget's record from the shared suite file. A missing or unreadable suite reads as
/// no record and is logged (the suite's own reader logs what it cannot read); the widget then
/// shows its empty state and goes on watching.
class SharedWidgetDataReader
{
public:
    explicit SharedWidgetDataReader(QString suiteFilePath);

    QString suiteFilePath() const { return m_suiteFilePath; }

    /// The stored record; none when the suite is missing or unreadable, or holds no record that
    /// decodes.
    std::optional<NowPlayingWidgetData> load();

private:
    QString m_suiteFilePath;
    // A missing suite is logged once until it appears; folder changes would repeat it.
    bool m_reportedMissing = false;
};

} // namespace tunestead
