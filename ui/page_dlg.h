#pragma once
// CPageDlg: the page keypad (IDD_PAGE), a small centred popup without a
// caption. The user types a zero-based page number with the digit buttons
// or the digit keys; OK or Enter ends the run with IDOK, X or Escape with
// IDCANCEL. Digits can only be appended; nothing deletes one.

#include <array>
#include <cstdint>

#include "ui/dialog.h"

class QLineEdit;
class QPushButton;

inline constexpr int IDC_DIGIT_7 = 1004;
inline constexpr int IDC_DIGIT_8 = 1005;
inline constexpr int IDC_DIGIT_9 = 1006;
inline constexpr int IDC_DIGIT_4 = 1007;
inline constexpr int IDC_DIGIT_5 = 1008;
inline constexpr int IDC_DIGIT_6 = 1009;
inline constexpr int IDC_DIGIT_1 = 1010;
inline constexpr int IDC_DIGIT_2 = 1011;
inline constexpr int IDC_DIGIT_3 = 1012;
inline constexpr int IDC_DIGIT_0 = 1013;

class CPageDlg : public CConfirmDialog {
 public:
  explicit CPageDlg(QWidget* parent = nullptr);
  ~CPageDlg() override;

  // m_nNumber = 0; the number field stays empty until the first digit.
  bool StartKeypad();

  // m_nNumber = m_nNumber * 10 + d (d in 0..9), shown in the number field. A
  // digit that would take the number past INT32_MAX is refused: the number
  // and the field stay as they were.
  void AppendDigit(int d);

  // The button with a control id of the template (IDOK, IDCANCEL,
  // IDC_DIGIT_0 .. IDC_DIGIT_9), or null.
  QPushButton* Button(int controlId) const;

  int32_t m_nNumber = 0;          // the number typed so far; read after IDOK
  QLineEdit* m_number = nullptr;  // IDC_NUMBER

 protected:
  bool OnInitDialog() override { return StartKeypad(); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct CButton {
    int controlId;
    QPushButton* button;
  };
  std::array<CButton, 12> m_buttons{};
};
