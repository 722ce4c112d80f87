#include "ui/page_dlg.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "ui/dialog_units.h"

namespace {

struct CKeypadButton {
  int controlId;
  int digit;  // -1 for OK and X
  const char* caption;
  int x, y;  // dialog units; every button is 15 x 15
};

// Template order (the tab order follows the screen instead): OK first, the number field
// last. On screen: 6 7 8 9 / 2 3 4 5 / 0 1 OK X under the number field.
constexpr CKeypadButton KEYPAD_BUTTONS[] = {
    {IDOK, -1, "OK", 30, 45},      {IDCANCEL, -1, "X", 45, 45},   {IDC_DIGIT_7, 7, "7", 15, 15},
    {IDC_DIGIT_8, 8, "8", 30, 15}, {IDC_DIGIT_9, 9, "9", 45, 15}, {IDC_DIGIT_4, 4, "4", 30, 30},
    {IDC_DIGIT_5, 5, "5", 45, 30}, {IDC_DIGIT_6, 6, "6", 0, 15},  {IDC_DIGIT_1, 1, "1", 15, 45},
    {IDC_DIGIT_2, 2, "2", 0, 30},  {IDC_DIGIT_3, 3, "3", 15, 30}, {IDC_DIGIT_0, 0, "0", 0, 45},
};
constexpr int KEYPAD_BUTTON_UNITS = 15;

}  // namespace

CPageDlg::CPageDlg(QWidget* parent) : CConfirmDialog(parent) {
  // A popup with a frame and no title bar, centred on its owner.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
  setFixedSize(Units(0, 0, 61, 60).size());
  SetPlacement(EPlacement::CentreOnOwner);
  // No title bar shows it; assistive technology names the popup by it.
  setWindowTitle(QStringLiteral("Go to page"));

  size_t slot = 0;
  for (const CKeypadButton& spec : KEYPAD_BUTTONS) {
    auto* button = new QPushButton(QString::fromLatin1(spec.caption), this);
    button->setGeometry(Units(spec.x, spec.y, KEYPAD_BUTTON_UNITS, KEYPAD_BUTTON_UNITS));
    // Enter is the dialog's (keyReleaseEvent), whichever button has the
    // focus: no button takes it as a click.
    button->setAutoDefault(false);
    if (spec.controlId == IDOK) {
      button->setAccessibleDescription(QStringLiteral("Goes to the page typed; key Enter"));
      connect(button, &QPushButton::clicked, this, &QDialog::accept);
    } else if (spec.controlId == IDCANCEL) {
      button->setAccessibleName(QStringLiteral("Cancel"));  // its caption, X, says nothing
      button->setAccessibleDescription(QStringLiteral("Key Escape"));
      connect(button, &QPushButton::clicked, this, &QDialog::reject);
    } else {
      connect(button, &QPushButton::clicked, this,
              [this, digit = spec.digit] { AppendDigit(digit); });
    }
    m_buttons[slot++] = {spec.controlId, button};
  }

  m_number = new QLineEdit(this);
  m_number->setGeometry(Units(0, 0, 60, 15));
  m_number->setReadOnly(true);
  m_number->setFrame(true);
  m_number->setAccessibleName(QStringLiteral("Page number"));
  m_number->setAccessibleDescription(QStringLiteral("Counted from 0; type the digits"));

  // Tab goes the way the keys lie, row by row from the number field down,
  // rather than in the template's order.
  std::vector<QWidget*> order = {m_number};
  for (const CButton& entry : m_buttons) order.push_back(entry.button);
  std::stable_sort(order.begin() + 1, order.end(), [](const QWidget* a, const QWidget* b) {
    return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
  });
  for (size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

CPageDlg::~CPageDlg() = default;

bool CPageDlg::StartKeypad() {
  m_nNumber = 0;
  m_number->clear();
  Button(IDOK)->setFocus();
  return true;
}

void CPageDlg::AppendDigit(int d) {
  if (d < 0 || d > 9) return;
  if (m_nNumber > (std::numeric_limits<int32_t>::max() - d) / 10) return;
  m_nNumber = m_nNumber * 10 + d;
  m_number->setText(QString::number(m_nNumber));
}

QPushButton* CPageDlg::Button(int controlId) const {
  for (const CButton& entry : m_buttons) {
    if (entry.controlId == controlId) return entry.button;
  }
  return nullptr;
}

void CPageDlg::keyPressEvent(QKeyEvent* event) {
  // The digits of the main row and of the number pad type; Enter and Escape
  // go on to the dialog's own confirm and cancel.
  const int key = event->key();
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier && key >= Qt::Key_0 && key <= Qt::Key_9) {
    AppendDigit(key - Qt::Key_0);
    return;
  }
  CConfirmDialog::keyPressEvent(event);
}
