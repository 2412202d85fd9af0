#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace tunestead {

/// The sizes the widget comes in.
enum class WidgetFamily
{
    systemSmall,
    systemMedium,
};

/// The widget's declaration: its names and families. Its kind, "NowPlayingWidget", is the
/// record's `widgetKind()`.
struct NowPlayingWidget
{
    /// "Now Playing".
    static QString displayName();
    /// "Shows the most recently recognized track."
    static QString description();
    /// Small, then medium.
    static QList<WidgetFamily> supportedFamilies();

    /// The size of a family's window.
    static QSize size(WidgetFamily family);
    /// "small" and "medium", as the command line names them.
    static QString familyName(WidgetFamily family);
    static std::optional<WidgetFamily> familyNamed(const QString &name);
};

} // namespace tunestead
