#pragma once

#include <QString>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace tunestead::label_text {

/// What a screen reader says for a text of the program's own: the words without the marks drawn
/// beside them (a check mark, an arrow), which a reader would spell out by their Unicode names.
QString spoken(const QString &shown);

/// The text that `text` shows in `label`'s text format (Markdown rendered, markup dropped).
QString shownText(const QLabel *label, const QString &text);

/// Shows `text` in `label`, in the label's text format. The label is named by what it shows, and
/// the Tab key reaches each of its links; a label without links is no stop.
void setText(QLabel *label, const QString &text);

/// Shows `markdown` in `label` as `setText` does, but an address written out stays text: it is an
/// example to type, not a page to visit (the label's Markdown would make it a link).
void setMarkdownKeepingAddresses(QLabel *label, const QString &markdown);

/// As `setText`, for a text of the program's own with a mark: named without the mark.
void setMarkedText(QLabel *label, const QString &text);

/// Shows `text` on `button`, named without its marks.
void setMarkedText(QAbstractButton *button, const QString &text);

/// Shows `example` in the empty `field` as what to type, and tells a reader it is an example:
/// Qt hands the placeholder on as the field's description, which a reader says after the name as
/// if it were what the field holds.
void setExample(QLineEdit *field, const QString &example);

/// The description that names `example` as one.
QString exampleDescription(const QString &example);

} // namespace tunestead::label_text
