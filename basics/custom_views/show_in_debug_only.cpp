#include "basics/custom_views/show_in_debug_only.h"

#include <QVBoxLayout>

namespace tunestead {

ShowInDebugOnly::ShowInDebugOnly(QWidget *content, QWidget *parent, bool deliveredBuild)
    : QWidget(parent)
    , m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (deliveredBuild) {
        // Never shown: the content is not even put in the layout.
        m_content->setParent(this);
        m_content->hide();
        setVisible(false);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setFixedSize(0, 0);
        return;
    }
    layout->addWidget(m_content);
}

} // namespace tunestead

#include "moc_show_in_debug_only.cpp"
