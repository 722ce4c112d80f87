#include "ui/options_dlg.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "ui/reader_dlg.h"

namespace {

// Template positions are in dialog units; one unit is this many pixels.
constexpr int DIALOG_UNIT_PX = 3;

QRect Units(int x, int y, int width, int height) {
  return {x * DIALOG_UNIT_PX, y * DIALOG_UNIT_PX, width * DIALOG_UNIT_PX, height * DIALOG_UNIT_PX};
}

}  // namespace

COptionsDlg::COptionsDlg(QWidget* parent) : CDialog(parent) {
  setWindowTitle(QStringLiteral("Options"));
  setFixedSize(Units(0, 0, 141, 159).size());
  SetPlacement(EPlacement::CoverOwner);  // in the reader window's place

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

void COptionsDlg::resizeEvent(QResizeEvent* event) {
  // OK keeps the template's corner: 7 units in from the right and the bottom.
  const QRect ok = Units(84, 138, 50, 14);
  const QSize margin = Units(0, 0, 141, 159).size() - QSize(ok.right() + 1, ok.bottom() + 1);
  m_btnOk->move(width() - margin.width() - ok.width(), height() - margin.height() - ok.height());
  CDialog::resizeEvent(event);
}

void COptionsDlg::UpdateLiteral() { m_bLiteral = m_literal->isChecked() ? 1 : 0; }

void COptionsDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (!event->isAutoRepeat()) m_bEnterDown = true;
    return;
  }
  CDialog::keyPressEvent(event);
}

void COptionsDlg::keyReleaseEvent(QKeyEvent* event) {
  // Enter confirms on its release: were the dialog to close on the press, the
  // release would reach the reader window, where a key-up of Enter starts or
  // stops reading.
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat() && m_bEnterDown) {
    m_bEnterDown = false;
    accept();
    return;
  }
  CDialog::keyReleaseEvent(event);
}

void CReaderDlg::ShowOptions() {
  COptionsDlg options(this);
  options.m_bLiteral = m_bLiteral;
  if (options.DoModal() != IDOK) return;  // the box's changes are dropped
  m_bLiteral = options.m_bLiteral;
  // Reloaded even when nothing changed; reading goes on from m_nCursor of the
  // re-read page, now voiced with or without the rewriting.
  if (m_bLoaded == 1) LoadPage();
}
