#pragma once
// CDialog: the base of the reader window and its dialogs.
//
// A dialog is initialised once, after its controls exist and before it is
// shown (OnInitDialog), then run modally with QDialog::exec(), whose nested
// event loop keeps delivering the reading timer's ticks to the reader window.
// The outcome is the end code (IDOK, IDCANCEL) plus members the caller reads.
//
// Where a dialog with an owner opens is its placement, applied just before it
// is shown; left to itself, Qt would centre a dialog of unknown frame on the
// owner and miss it by the height of a title bar.

#include <QDialog>
#include <QKeyEvent>

#include "ui/enter_guard.h"

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CDialog : public QDialog {
 public:
  explicit CDialog(QWidget* parent = nullptr) : QDialog(parent) {}

  // Runs OnInitDialog, then the modal loop; returns IDOK or IDCANCEL.
  int DoModal() {
    OnInitDialog();
    Place();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  }

  enum class EPlacement {
    Default,     // as Qt places it
    CoverOwner,  // the owner window's place and size exactly
    CentreOnOwner,
  };

 protected:
  void SetPlacement(EPlacement placement) { m_placement = placement; }

  // The dialog's initialisation (StartReader, StartChooser, ...).
  virtual bool OnInitDialog() { return true; }

 private:
  // Client rectangles in desktop coordinates: the window manager puts the
  // frame round them, the same frame for windows of the same kind.
  void Place() {
    const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (owner == nullptr || m_placement == EPlacement::Default) return;
    const QRect area = owner->geometry();
    if (m_placement == EPlacement::CoverOwner) {
      // Resizable like the owner, so that the window manager gives it the
      // same frame (a fixed size loses the resize handle along the bottom).
      setMinimumSize(0, 0);
      setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      setGeometry(area);
    } else {
      QRect rect(QPoint(), size());
      rect.moveCenter(area.center());
      setGeometry(rect);
    }
  }

  EPlacement m_placement = EPlacement::Default;
};

// A dialog that Enter confirms (IDOK), on its release: were it to close on
// the press, the release would reach the reader window, where a key-up of
// Enter starts or stops reading.
class CConfirmDialog : public CDialog {
 public:
  using CDialog::CDialog;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (IsEnter(event)) {
      m_enter.Acts(true, event->isAutoRepeat());
      return;
    }
    CDialog::keyPressEvent(event);
  }
  void keyReleaseEvent(QKeyEvent* event) override {
    if (IsEnter(event) && m_enter.Acts(false, event->isAutoRepeat())) {
      accept();
      return;
    }
    CDialog::keyReleaseEvent(event);
  }

 private:
  static bool IsEnter(const QKeyEvent* event) {
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  }
  CEnterGuard m_enter;  // Enter in this dialog
};
