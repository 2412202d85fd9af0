#pragma once

#include "app/persistence/database/channel_instance_id.h"
#include "app/persistence/database/channel_type.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace tunestead {

/// Why the registry refused a change of its instances.
class ChannelRegistryError : public std::exception
{
public:
    enum class Case
    {
        /// A type that allows one instance already has it.
        singletonAlreadyExists,
        /// The identifier is not among the loaded instances.
        instanceNotFound,
        /// Raised by no operation of the registry; kept for callers that name a type by text.
        unsupportedChannelType,
    };

    static ChannelRegistryError singletonAlreadyExists(ChannelType type);
    static ChannelRegistryError instanceNotFound(ChannelInstanceID instanceID);
    static ChannelRegistryError unsupportedChannelType(QString text);

    Case errorCase() const { return m_case; }
    std::optional<ChannelType> channelType() const { return m_type; }
    std::optional<ChannelInstanceID> instanceID() const { return m_instanceID; }
    QString text() const { return m_text; }

    /// "singletonAlreadyExists(lastfm)", "instanceNotFound(lbCompatible:0A1B)", ...
    QString description() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const ChannelRegistryError &other) const
    {
        return m_case == other.m_case && m_type == other.m_type && m_instanceID == other.m_instanceID
            && m_text == other.m_text;
    }

private:
    explicit ChannelRegistryError(Case errorCase);

    Case m_case;
    std::optional<ChannelType> m_type;
    std::optional<ChannelInstanceID> m_instanceID;
    QString m_text;
    QByteArray m_what;
};

} // namespace tunestead
