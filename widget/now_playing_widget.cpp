/*
 * Answers with the widget's fixed texts, families, window sizes and family names.
 */
#include "widget/now_playing_widget.h"

using namespace Qt::StringLiterals;

namespace tunestead {

QString NowPlayingWidget::displayName()
{
    return u"Now Playing"_s;
}

QString NowPlayingWidget::description()
{
    return u"Shows the most recently recognized track."_s;
}

QList<WidgetFamily> NowPlayingWidget::supportedFamilies()
{
    return { WidgetFamily::systemSmall, WidgetFamily::systemMedium };
}

QSize NowPlayingWidget::size(WidgetFamily family)
{
    switch (family) {
    case WidgetFamily::systemSmall:
        return { 170, 170 };
    case WidgetFamily::systemMedium:
        return { 364, 170 };
    }
    // Reached only by a value outside the enumeration, which gets the small size.
    return { 170, 170 };
}

QString NowPlayingWidget::familyName(WidgetFamily family)
{
    return family == WidgetFamily::systemMedium ? u"medium"_s : u"small"_s;
}

std::optional<WidgetFamily> NowPlayingWidget::familyNamed(const QString &name)
{
    // Searching by `familyName()` keeps both directions in step. The match is exact, so "medium"
    // is found and "Medium" is not.
    for (const WidgetFamily family : supportedFamilies()) {
        if (familyName(family) == name)
            return family;
    }
    return std::nullopt;
}

} // namespace tunestead
