#pragma once

#include "kit/settings/setting_key.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

namespace tunestead {

class Settings;

/// Query items in the order they are sent.
using ServiceQuery = QList<std::pair<QString, QString>>;

/// A host setting's address: trimmed, without slashes at its end; the key's default when blank.
QString hostSetting(const Settings &settings, const SettingKey<QString> &key);

/// The address of `path` (already percent-encoded, starting with "/") below a service's base URL.
/// White space around the base and slashes at its end are dropped, so "https://host/" and
/// "https://host" name the same requests. Query names and values are percent-encoded in full
/// ("+" and "&" included, which servers would otherwise read as a space or a separator). The path
/// is sent normalised: "." and ".." segments, also percent-encoded ones, are resolved. A base
/// that is no `isServiceBaseAddress` gives an invalid URL, which is never sent.
QUrl serviceURL(const QString &baseURL, const QString &path, const ServiceQuery &query = {});

/// Whether a server address as typed can have an endpoint's path put after it: it carries no
/// query and no fragment ("?" or "#"), behind which the path and the token would go elsewhere.
bool isServiceBaseAddress(const QString &baseURL);

/// What keeps a channel from sending to the server address it has (blank, a query or fragment
/// in it, or no http(s) address with a host), as the outbox shows it; none when it can be used.
/// Such an address stays as it is until the user changes it, so its listens wait for that.
std::optional<QString> serverAddressRequirement(const QString &baseURL);

/// A value put into a URL path: every character but the unreserved ones percent-encoded, "/"
/// included, so a user name can never reach another route.
QString encodedPathSegment(const QString &value);

/// The base URL as error tracking may see it: scheme and host only ("https://host", an IPv6
/// address in brackets), never a path, a port, a query or user information; empty when it names
/// no host.
QString reportableOrigin(const QString &baseURL);

/// A base URL as log lines may show it: without user information, query or fragment.
QString loggableURL(const QString &baseURL);

/// Whether an address from outside data may be opened or fetched: http or https with a host.
bool isWebAddress(const QUrl &url);

/// Seconds since 1970 with the fraction cut off (toward zero); 0 for an invalid date.
qint64 secondsSince1970(const QDateTime &date);
/// Whole milliseconds of a duration in seconds (cut toward zero); none when absent or not finite.
std::optional<qint64> wholeMilliseconds(std::optional<double> seconds);
/// Whole seconds of a duration in seconds (cut toward zero); none when absent or not finite.
std::optional<qint64> wholeSeconds(std::optional<double> seconds);

/// The text a rejected status stands for: "Response status code was unacceptable: 404."
QString unacceptableStatusText(int status);

/// What the user reads when a service's address answers with a web page instead of its API.
QString webPageAnswerMessage();
/// The plain form of that failure in log lines, with the answer's `summary` (see `answerSummary`).
QString webPageAnswerPlainForm(const QString &summary);

} // namespace tunestead
