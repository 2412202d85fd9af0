#pragma once

#include <QObject>

namespace tunestead {

/// The QObject side of every `Store`: views connect to `changed()` and re-render.
class StoreBase : public QObject
{
    Q_OBJECT

public:
    explicit StoreBase(QObject *parent = nullptr);
    ~StoreBase() override;

Q_SIGNALS:
    /// The state changed. Emitted once the action that changed it, and the actions its
    /// effects sent back at once, have been reduced.
    void changed();
};

} // namespace tunestead
