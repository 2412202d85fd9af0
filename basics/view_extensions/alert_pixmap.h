#pragma once

#include <QPixmap>
#include <QStyle>

namespace tunestead {

/// The picture of an alert of `kind` (`QStyle::SP_MessageBoxWarning`, `…Information`,
/// `…Critical`, `…Question`) at `size` by `size`, sharp at `devicePixelRatio`: the icon
/// theme's when it has one for the kind, else drawn at that ratio. The style's own is a
/// 32-pixel bitmap, which a scaled screen shows blurred.
QPixmap alertPixmap(QStyle::StandardPixmap kind, int size, qreal devicePixelRatio);

} // namespace tunestead
