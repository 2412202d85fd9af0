#pragma once

#include <QLabel>

namespace tunestead {

/// A symbol drawn as text, in light weight: it takes its size and colour from the surrounding
/// font and palette. Names follow the symbol names the interface uses ("sparkles",
/// "laurel.leading"); a name without a glyph shows nothing.
class Symbol : public QLabel
{
    Q_OBJECT

public:
    explicit Symbol(const QString &systemName, QWidget *parent = nullptr);

    QString systemName() const { return m_systemName; }

    /// The character drawn for a symbol name; empty when there is none.
    static QString glyph(const QString &systemName);

private:
    QString m_systemName;
};

} // namespace tunestead
