#pragma once

#include <functional>

class QAccessibleEvent;

namespace tunestead {

class TemplateTextView;

/// How a screen reader reads the template editor's text area: its chips are one object
/// character each in the document, which a reader would speak as "object replacement
/// character". The field's accessible text is `TemplateTextView::readableText()` instead, every
/// offset in it (caret, selection, changes, the text events Qt sends) counted in that text.
namespace template_text_accessible {

/// Makes every template text view read so. Each call also puts the event translation back in
/// front of an update handler installed after it (a test's recorder), which it then feeds.
void install();

/// Hands `deliver` the event a screen reader is to be told for `event`: as it is for any object
/// but a template text view; for a view, its caret and selection in readable offsets, and a change
/// as what the readable text gained or lost since the last one (nothing when it reads the same).
void translate(QAccessibleEvent *event, const std::function<void(QAccessibleEvent *)> &deliver);

/// Keeps what the view reads after each change: the text Qt's next change event is told against.
void remember(TemplateTextView *view);

} // namespace template_text_accessible

} // namespace tunestead
