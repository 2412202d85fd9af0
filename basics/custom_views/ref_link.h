#pragma once

#include "basics/custom_views/link_label.h"
#include "basics/opening/opening.h"

#include <QUrl>

#include <functional>

namespace tunestead {

/// A link whose address tells the visited site where the visit came from: the query item
/// "ref" = the application's identifier is appended to `url` (after any items it has).
/// Clicking it opens the address in the default browser through the opening client, which
/// tells the user when the desktop cannot.
class RefLink : public LinkLabel
{
    Q_OBJECT

public:
    /// `url` must be an absolute address; any other text leaves the link disabled (and logged).
    RefLink(const QString &title, const QString &url, QWidget *parent = nullptr);

    QUrl url() const { return m_url; }

    /// The address with the "ref" item appended; an invalid URL for text that is not absolute.
    static QUrl referredURL(const QString &url);

private:
    void open() const;

    QUrl m_url;
    OpeningClient m_opening;
};

} // namespace tunestead
