#pragma once
// The layout of the dialogs that cover the reader with a tree (the document
// chooser, the table of contents): the "X" bar at 7, 7 and the tree below it
// from 7, 15, a margin of 7 units all round.

#include <functional>

class CEnterGuard;
class QDialog;
class QEvent;
class QObject;
class QPushButton;
class QTreeWidget;

// Lays `tree` out in `dialog` under a new "X" bar, which it returns: the bar
// rejects the dialog, comes after the tree in the tab order and is never the
// default button (Enter belongs to the tree).
QPushButton* AddCloseBarOverTree(QDialog* dialog, QTreeWidget* tree);

// For the dialog's event filter on `tree`: true when `event` is Enter on it
// (press or release), which the tree then keeps; `choose` runs when `enter`
// lets it act, on the release, since a dialog that closed on the press would
// let the release reach the reader window, where a key-up of Enter starts
// reading.
bool TreeEnterChooses(QObject* watched, QEvent* event, const QTreeWidget* tree, CEnterGuard& enter,
                      const std::function<void()>& choose);
