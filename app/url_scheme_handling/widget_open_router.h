#pragma once

#include "app/url_scheme_handling/routable.h"
#include "app/url_scheme_handling/url_scheme_router.h"
#include "kit/settings/setting_key.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tunestead {

/// The host "widget" of the application's scheme: a click on the widget arrives as
/// "/open?trackID=<UUID>" and opens the track's page at the service the user chose under
/// `widgetClickAction`.
class WidgetOpenRouter : public Routable
{
public:
    struct TrackOpenParameters
    {
        QString trackID;
        static TrackOpenParameters decode(const QueryItemContainer &container);
    };

    /// The process's router, made on first use and kept until exit.
    static std::shared_ptr<WidgetOpenRouter> shared();
    /// A router of its own, for tests.
    static std::shared_ptr<WidgetOpenRouter> create();

    URLSchemeRouter &router() override { return m_router; }

    /// Opens the link of the track for the channel type named by `widgetClickAction`: its
    /// Last.fm, ListenBrainz or Deezer page, or its Apple Music URL. Only web pages are opened.
    /// Failures are logged only; the user sees nothing.
    static QCoro::Task<void> handleOpen(QString trackID);

    /// "widgetClickAction": nothing, or the raw value of a channel type.
    static SettingKey<std::optional<QString>> widgetClickAction();

private:
    WidgetOpenRouter();

    URLSchemeRouter m_router;
};

} // namespace tunestead
