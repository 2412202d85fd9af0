#pragma once

#include <QLabel>

namespace tunestead {

/// The title at the top of a channel's settings page: plain text in a bold title font, with room
/// above it and at its leading edge.
class ChannelConfigHeader : public QLabel
{
    Q_OBJECT

public:
    explicit ChannelConfigHeader(const QString &title = {}, QWidget *parent = nullptr);

    QString title() const { return text(); }
    void setTitle(const QString &title) { setText(title); }

    static constexpr int topPadding = 12;
    static constexpr int leadingPadding = 20;
};

} // namespace tunestead
