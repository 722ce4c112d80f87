#pragma once
// CDialog: the dialog base of the platform layer.
//
// A dialog is initialised once, after its controls exist and before it is
// shown (OnInitDialog), then run modally with QDialog::exec(), whose nested
// event loop keeps delivering the reading timer's ticks to the reader window.
// The outcome is the end code (IDOK, IDCANCEL) plus members the caller reads.

#include <QDialog>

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
