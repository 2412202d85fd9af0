/*
 * Weighs a post by walking its links from left to right, and maps a raw visibility text to its
 * enum value.
 */
#include "app/channels/activitypub/activity_pub_post_text.h"

#include "basics/string_extensions/text_characters.h"

#include <QRegularExpression>

namespace tunestead {

namespace {

constexpr int kLinkWeight = 23;

} // namespace

int activityPubCharacterCount(const QString &text)
{
    static const QRegularExpression link(
        QStringLiteral("https?://\\S+"), QRegularExpression::UseUnicodePropertiesOption);
    int total = 0;
    qsizetype from = 0;
    auto matches = link.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        total += graphemeCount(QStringView(text).sliced(from, match.capturedStart() - from)) + kLinkWeight;
        from = match.capturedEnd();
    }
    return total + graphemeCount(QStringView(text).sliced(from));
}

std::optional<ActivityPubPostVisibility> activityPubPostVisibility(const QString &rawText)
{
    return fromRawValue<ActivityPubPostVisibility>(rawText);
}

} // namespace tunestead
