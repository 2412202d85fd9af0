#pragma once

#include "app/persistence/database/channel_type.h"

#include <QHashFunctions>
#include <QString>

#include <optional>
#include <utility>

namespace tunestead {

/// The identifier of one configured channel instance: the kind's raw value for a single-instance
/// kind, or the raw value, a colon and four lowercase hex digits ("lbCompatible:07be").
/// Any text is accepted; equality is by exact text.
struct ChannelInstanceID
{
    QString rawValue;

    ChannelInstanceID() = default;
    explicit ChannelInstanceID(QString text)
        : rawValue(std::move(text))
    {
    }

    QString description() const { return rawValue; }

    /// The kind named by the text before the first colon (or the whole text); none when unknown.
    std::optional<ChannelType> channelType() const;

    /// A fresh identifier of the second form; no uniqueness check is made.
    static ChannelInstanceID generate(ChannelType type);

    bool operator==(const ChannelInstanceID &) const = default;
};

inline size_t qHash(const ChannelInstanceID &id, size_t seed = 0) noexcept
{
    return ::qHash(id.rawValue, seed);
}

} // namespace tunestead
