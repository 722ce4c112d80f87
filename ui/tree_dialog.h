#pragma once
// The layout of the dialogs that cover the reader with a tree (the document
// chooser, the table of contents): the "X" bar at 7, 7 and the tree below it
// from 7, 15, a margin of 7 units all round.

class QDialog;
class QPushButton;
class QTreeWidget;

// Lays `tree` out in `dialog` under a new "X" bar, which it returns: the bar
// rejects the dialog, comes after the tree in the tab order and is never the
// default button (Enter belongs to the tree).
QPushButton* AddCloseBarOverTree(QDialog* dialog, QTreeWidget* tree);
