#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QIcon;

namespace tunestead {

/// One entry of an exported menu and the entries under it: `(ia{sv}av)`.
struct DBusMenuLayout
{
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};

/// An entry's properties, as `ItemsPropertiesUpdated` and `GetGroupProperties` carry them: `(ia{sv})`.
struct DBusMenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};

/// The names of an entry's properties that went back to their defaults: `(ias)`.
struct DBusMenuItemRemovedProperties
{
    int id = 0;
    QStringList names;
};

/// One event of `EventGroup`: `(isvu)`.
struct DBusMenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

/// One picture of a StatusNotifierItem: width, height, ARGB32 in network byte order: `(iiay)`.
struct DBusImage
{
    int width = 0;
    int height = 0;
    QByteArray data;
};

/// A StatusNotifierItem's tool tip: icon name, pictures, title, description: `(sa(iiay)ss)`.
struct DBusToolTip
{
    QString iconName;
    QList<DBusImage> image;
    QString title;
    QString description;
};

using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuItemRemovedPropertiesList = QList<DBusMenuItemRemovedProperties>;
using DBusMenuEventList = QList<DBusMenuEvent>;
using DBusImageList = QList<DBusImage>;

/// The pictures of `icon` at the sizes panels draw, for `IconPixmap`.
DBusImageList dbusImages(const QIcon &icon);

/// Registers the types above with Qt D-Bus; safe to call more than once.
void registerDBusTrayTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayout &layout);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayout &layout);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemRemovedProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemRemovedProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusImage &image);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusImage &image);
QDBusArgument &operator<<(QDBusArgument &argument, const DBusToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, DBusToolTip &toolTip);

} // namespace tunestead

Q_DECLARE_METATYPE(tunestead::DBusMenuLayout)
Q_DECLARE_METATYPE(tunestead::DBusMenuItemProperties)
Q_DECLARE_METATYPE(tunestead::DBusMenuItemRemovedProperties)
Q_DECLARE_METATYPE(tunestead::DBusMenuEvent)
Q_DECLARE_METATYPE(tunestead::DBusImage)
Q_DECLARE_METATYPE(tunestead::DBusToolTip)
