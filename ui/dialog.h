#pragma once
// CDialog: the dialog base of the platform layer.
//
// A dialog is initialised once, after its controls exist and before it is
// shown (OnInitDialog), then run modally with QDialog::exec(), whose nested
// event loop keeps delivering the reading timer's ticks to the reader window.
// The outcome is the end code (IDOK, IDCANCEL) plus members the caller reads.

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
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
  }

 protected:
  // The dialog's initialisation (StartReader, StartChooser, ...).
  virtual bool OnInitDialog() { return true; }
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
