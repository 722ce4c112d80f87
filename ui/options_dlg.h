#pragma once
// COptionsDlg: the options dialog (IDD_OPTIONS, caption "Options"): the
// version text and literal reading, and below them the listening settings
// of this system: the reading speed and the sleep timer. Its OK button and Enter end the run
// with IDOK; Escape and the title bar's close are a cancel.

#include <cstdint>

#include "ui/dialog.h"

class QCheckBox;
class QComboBox;
class QPushButton;

class COptionsDlg : public CConfirmDialog {
 public:
  explicit COptionsDlg(QWidget* parent = nullptr);
  ~COptionsDlg() override;

  // Sets the check box from m_bLiteral.
  bool StartOptions();

  // The check box was clicked: m_bLiteral = 1 when it is now checked, else 0.
  void UpdateLiteral();

  int32_t m_bLiteral = 0;          // BOOL; the caller fills it in before the run
  QCheckBox* m_literal = nullptr;  // IDC_LITERAL
  QPushButton* m_btnOk = nullptr;  // IDOK

  // --- Listening settings, below the template's controls. ---
  int m_nSpeedPercent = 100;  // the caller fills it in; the choice after IDOK
  QComboBox* m_speed = nullptr;
  int m_nSleepLength = 0;    // minutes or SLEEP_END_OF_PAGE, likewise
  bool m_bChapters = false;  // the caller's document has chapters: say so
  QComboBox* m_sleep = nullptr;

 protected:
  bool OnInitDialog() override { return StartOptions(); }
  void resizeEvent(QResizeEvent* event) override;
};
