#pragma once

#include "widget/now_playing_entry.h"
#include "widget/now_playing_widget.h"

#include <QWidget>

namespace tunestead {

/// The content of every entry: the empty state, or the layout of the widget's family.
class NowPlayingView : public QWidget
{
    Q_OBJECT

public:
    explicit NowPlayingView(WidgetFamily family, QWidget *parent = nullptr);

    WidgetFamily family() const { return m_family; }
    void setFamily(WidgetFamily family);
    const NowPlayingEntry &entry() const { return m_entry; }
    void setEntry(NowPlayingEntry entry);

    /// The view of the entry now shown: an EmptyStateView, SmallTrackView or MediumTrackView.
    QWidget *layoutView() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    WidgetFamily m_family;
    NowPlayingEntry m_entry = NowPlayingEntry::makeEmpty({});
    QWidget *m_layout = nullptr;
};

} // namespace tunestead
