#include "ui/options_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "ui/dialog_units.h"

namespace {

}  // namespace

COptionsDlg::COptionsDlg(QWidget* parent) : CConfirmDialog(parent) {
  setWindowTitle(QStringLiteral("Options"));
  setFixedSize(Units(0, 0, 141, 159).size());

  m_literal = new QCheckBox(QStringLiteral("Буквальное чтение"), this);
  m_literal->setGeometry(Units(7, 18, 117, 19));
  connect(m_literal, &QCheckBox::clicked, this, &COptionsDlg::UpdateLiteral);

  auto* version = new QLabel(QStringLiteral("Slogo ver1.13"), this);
  version->setGeometry(Units(7, 7, 80, 15));
  version->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // Stands in for the shell's Done button of the title bar, which a desktop
  // window does not have: the only way to end the dialog with IDOK.
  m_btnOk = new QPushButton(QStringLiteral("OK"), this);
  m_btnOk->setGeometry(Units(84, 138, 50, 14));
  m_btnOk->setAutoDefault(false);  // Enter is the dialog's (keyReleaseEvent)
  connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

COptionsDlg::~COptionsDlg() = default;

bool COptionsDlg::StartOptions() {
  m_literal->setChecked(m_bLiteral != 0);
  m_literal->setFocus();
  return true;
}

void COptionsDlg::UpdateLiteral() { m_bLiteral = m_literal->isChecked() ? 1 : 0; }
