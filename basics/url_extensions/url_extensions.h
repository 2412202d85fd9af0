#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace tunestead {

/// Query items to add, in the order they are appended.
using QueryParameters = QList<std::pair<QString, QString>>;

/// Returns `url` with one query item per entry appended after its existing items (which keep
/// their places). Names and values are put in Unicode composed form (NFC) and percent-encoded.
/// A URL that cannot be split or rebuilt comes back unchanged.
QUrl addDictionaryAsQueryParameters(const QUrl &url, const QueryParameters &parameters);

/// The query items as a map: an item without a value maps to the empty text, a repeated name
/// keeps its last value. Nothing when the URL is invalid or has no query items.
std::optional<QMap<QString, QString>> queryParameters(const QUrl &url);

} // namespace tunestead
