/*
 * Fetches the widget's record anew on each load(): it checks that the suite file exists, takes the
 * JSON under the record's storage key and decodes it. A step that finds nothing ends the load with
 * an empty optional.
 */
#include "widget/shared_widget_data_reader.h"

#include "kit/settings/shared_suite.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace tunestead {

namespace {
Q_LOGGING_CATEGORY(lcReader, TUNESTEAD_BUNDLE_ID ".widget.SharedWidgetDataReader", QtInfoMsg)
}

SharedWidgetDataReader::SharedWidgetDataReader(QString suiteFilePath)
    : m_suiteFilePath(std::move(suiteFilePath))
{
}

std::optional<NowPlayingWidgetData> SharedWidgetDataReader::load()
{
    if (!QFileInfo::exists(m_suiteFilePath)) {
        if (!m_reportedMissing)
            qCInfo(lcReader).noquote() << "No shared suite at" << m_suiteFilePath
                                       << "yet; showing the empty state until the application writes it";
        m_reportedMissing = true;
        return std::nullopt;
    }
    // Cleared once the file is there, so a suite that disappears again later is reported again.
    m_reportedMissing = false;
    const std::optional<QByteArray> json = SharedSuite(m_suiteFilePath).jsonData(NowPlayingWidgetData::storageKey());
    if (!json)
        return std::nullopt;
    return NowPlayingWidgetData::fromJson(*json);
}

} // namespace tunestead
