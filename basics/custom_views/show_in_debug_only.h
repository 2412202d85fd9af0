#pragma once

#include <QWidget>

namespace tunestead {

/// Wraps a view that only developers see: in a delivered (release) build it shows nothing and
/// takes no space; in a debug build it shows the view.
class ShowInDebugOnly : public QWidget
{
    Q_OBJECT

public:
#ifdef NDEBUG
    static constexpr bool isDeliveredBuild = true;
#else
    static constexpr bool isDeliveredBuild = false;
#endif

    /// Takes ownership of `content`.
    explicit ShowInDebugOnly(QWidget *content, QWidget *parent = nullptr, bool deliveredBuild = isDeliveredBuild);

    QWidget *content() const
    {
        return m_content;
    }

private:
    QWidget *m_content;
};

} // namespace tunestead
