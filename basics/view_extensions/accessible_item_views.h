#pragma once

namespace tunestead {

/// Gives every item view of Qt's (a list, a tree, a table, a combo box's popup list) items that
/// report the focus only while their view has it. Qt 6.4 marks a view's current item focused
/// whatever the view's focus, so a reader meets two focused objects once the focus has left the
/// list; and a view that gets the focus back tells its current item as the focus, as Qt tells it
/// when the item changes. A combo box that cannot be edited also reads its choice as a text,
/// where Orca looks for it. All else they read stays Qt's. Call once, after the application object
/// exists.
void installForQtItemViews();

} // namespace tunestead
