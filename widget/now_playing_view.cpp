/*
 * Shows one entry at a time through a single child widget chosen by the entry's state and the
 * family. A new entry or family replaces the child in `rebuild()`, so a pointer from
 * `layoutView()` lasts only until then; a resize merely refits it.
 */
#include "widget/now_playing_view.h"

#include "widget/empty_state_view.h"
#include "widget/medium_track_view.h"
#include "widget/small_track_view.h"

namespace tunestead {

NowPlayingView::NowPlayingView(WidgetFamily family, QWidget *parent)
    : QWidget(parent)
    , m_family(family)
{
    rebuild();
}

void NowPlayingView::setFamily(WidgetFamily family)
{
    m_family = family;
    rebuild();
}

void NowPlayingView::setEntry(NowPlayingEntry entry)
{
    m_entry = std::move(entry);
    rebuild();
}

void NowPlayingView::rebuild()
{
    // The layouts keep no state: each entry gets a new one.
    delete m_layout;
    if (m_entry.isEmpty)
        m_layout = new EmptyStateView(this);
    else if (m_family == WidgetFamily::systemMedium)
        m_layout = new MediumTrackView(m_entry, this);
    else
        m_layout = new SmallTrackView(m_entry, this);
    m_layout->setGeometry(rect());
    // A child added to an already visible parent stays hidden until it is shown.
    m_layout->show();
}

void NowPlayingView::resizeEvent(QResizeEvent *)
{
    m_layout->setGeometry(rect());
}

} // namespace tunestead

#include "moc_now_playing_view.cpp"
