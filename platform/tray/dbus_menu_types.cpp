/*
 * Turns icons into raw pictures and moves the tray's structures in and out of D-Bus messages. Each
 * type has a writer and a reader that must name the same fields in the same order, because a D-Bus
 * structure carries positions and types but no field names. `registerDBusTrayTypes` makes these
 * operators known to Qt D-Bus, and has to run before such a value travels inside a QVariant, as
 * the nested menu layouts do.
 */
#include "platform/tray/dbus_menu_types.h"

#include <QDBusMetaType>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

namespace tunestead {

// A null icon gives an empty list. QIcon may return a smaller pixmap than asked for, so width and
// height come from the picture itself, and the same size can appear more than once.
DBusImageList dbusImages(const QIcon &icon)
{
    DBusImageList images;
    if (icon.isNull())
        return images;
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        const QImage picture = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (picture.isNull())
            continue;
        DBusImage image { picture.width(), picture.height(), {} };
        // Four bytes a pixel: 16 by 16 takes 1024 bytes. The cast comes first so that the product
        // is computed as qsizetype, not int.
        image.data.resize(qsizetype(picture.width()) * picture.height() * 4);
        auto *out = reinterpret_cast<quint32 *>(image.data.data());
        for (int y = 0; y < picture.height(); ++y) {
            // ARGB32 pixels are host-order integers; the swap makes 0x80FF0000 leave as the bytes
            // 80 FF 00 00 on any machine.
            const auto *line = reinterpret_cast<const quint32 *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        images.append(image);
    }
    return images;
}

void registerDBusTrayTypes()
{
    // The initialiser of a local static runs once, even with several threads calling; later calls
    // do nothing.
    static const bool registered = [] {
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        // A list is a type of its own to Qt D-Bus: registering its element does not cover it.
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemRemovedProperties>();
        qDBusRegisterMetaType<DBusMenuItemRemovedPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<DBusImage>();
        qDBusRegisterMetaType<DBusImageList>();
        qDBusRegisterMetaType<DBusToolTip>();
        return true;
    }();
    Q_UNUSED(registered)
}

// D-Bus signatures cannot recurse, so each child is wrapped in a variant, and writing that variant
// comes back to this operator through the registered type. An entry without children writes an
// empty array, which still needs its element type.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayout &layout)
{
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // The children are variants, each holding a layout of its own.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayout &child : layout.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayout &layout)
{
    // Children are appended below, so a reused target would otherwise keep its old ones.
    layout = {};
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenuLayout item;
        // Qt leaves a structure inside a variant as an unread QDBusArgument; extracting it calls
        // this operator again, one level down, until a layout has no children.
        child.variant().value<QDBusArgument>() >> item;
        layout.children.append(item);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemRemovedProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemRemovedProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

// `data` is a QDBusVariant, so it goes out as `v` whatever type it holds.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.data;
    argument.endStructure();
    return argument;
}

// The pictures go through the DBusImage operator one by one; no pictures make an empty array, so
// the structure keeps its four fields.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.image << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.image >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

} // namespace tunestead
