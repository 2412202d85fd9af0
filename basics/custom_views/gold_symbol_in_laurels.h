#pragma once

#include <QWidget>

namespace tunestead {

/// A symbol between two laurel branches in a gold gradient with a soft shadow, 36 points high.
class GoldSymbolInLaurels : public QWidget
{
    Q_OBJECT

public:
    GoldSymbolInLaurels(const QString &systemName, const QString &label, QWidget *parent = nullptr);

    QString systemName() const { return m_systemName; }
    /// What the symbol stands for.
    QString label() const { return m_label; }

    QSize sizeHint() const override;

    static constexpr int symbolHeight = 36;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont symbolFont() const;

    QString m_systemName;
    QString m_label;
};

} // namespace tunestead
