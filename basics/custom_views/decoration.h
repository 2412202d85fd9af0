#pragma once

#include <QLabel>

namespace tunestead {

/// A text that only decorates (a separator between links, a glyph in a picture of a post): a
/// screen reader passes over it, as a sighted reader does.
class DecorationLabel : public QLabel
{
    Q_OBJECT

public:
    explicit DecorationLabel(const QString &text, QWidget *parent = nullptr);
};

} // namespace tunestead
