#include "ui/options_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "reader/reading_speed.h"
#include "reader/sleep_timer.h"
#include "sounds/unit_speed.h"
#include "ui/dialog_units.h"

COptionsDlg::COptionsDlg(QWidget* parent) : CConfirmDialog(parent) {
  setWindowTitle(QStringLiteral("Options"));
  setFixedSize(Units(0, 0, 141, 159).size());
  SetPlacement(EPlacement::CoverOwner);  // in the reader window's place

  m_literal = new QCheckBox(QStringLiteral("Буквальное чтение"), this);
  m_literal->setGeometry(Units(7, 18, 117, 19));
  connect(m_literal, &QCheckBox::clicked, this, &COptionsDlg::UpdateLiteral);
  m_literal->setAccessibleDescription(QStringLiteral("Reads every word as written; key Space"));

  auto* version = new QLabel(QStringLiteral("Slogo ver1.13"), this);
  version->setGeometry(Units(7, 7, 80, 15));
  version->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // The listening settings, in the free space under literal reading.
  auto* speedLabel = new QLabel(QStringLiteral("Скорость"), this);
  speedLabel->setGeometry(Units(7, 44, 60, 14));
  m_speed = new QComboBox(this);
  m_speed->setGeometry(Units(70, 44, 64, 14));
  for (int percent = SPEED_LEAST; percent <= SPEED_MOST; percent += SPEED_STEP) {
    m_speed->addItem(QString::fromStdString(SpeedText(percent)), percent);
  }
  speedLabel->setBuddy(m_speed);
  m_speed->setAccessibleName(QStringLiteral("Reading speed"));
  m_speed->setAccessibleDescription(
      QStringLiteral("Times the normal pace, the pitch kept; keys [ and ]"));
  connect(m_speed, &QComboBox::currentIndexChanged, this,
          [this] { m_nSpeedPercent = m_speed->currentData().toInt(); });

  auto* sleepLabel = new QLabel(QStringLiteral("Таймер сна"), this);
  sleepLabel->setGeometry(Units(7, 62, 60, 14));
  m_sleep = new QComboBox(this);
  m_sleep->setGeometry(Units(70, 62, 64, 14));
  sleepLabel->setBuddy(m_sleep);
  m_sleep->setAccessibleName(QStringLiteral("Sleep timer"));
  m_sleep->setAccessibleDescription(QStringLiteral("Reading stops after this, faded; key S"));
  connect(m_sleep, &QComboBox::currentIndexChanged, this,
          [this] { m_nSleepLength = m_sleep->currentData().toInt(); });

  // Stands in for the shell's Done button of the title bar, which a desktop
  // window does not have: the only way to end the dialog with IDOK.
  m_btnOk = new QPushButton(QStringLiteral("OK"), this);
  m_btnOk->setGeometry(Units(84, 138, 50, 14));
  m_btnOk->setAutoDefault(false);  // Enter is the dialog's (keyReleaseEvent)
  connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
  m_btnOk->setAccessibleDescription(QStringLiteral("Keeps the change; key Enter, Escape drops it"));
}

COptionsDlg::~COptionsDlg() = default;

bool COptionsDlg::StartOptions() {
  m_literal->setChecked(m_bLiteral != 0);
  m_speed->setCurrentIndex(std::max(0, m_speed->findData(SpeedStep(m_nSpeedPercent / 100.0))));
  // The first item becomes current as it is added; that is not a choice, and
  // must not overwrite the length the dialog was given.
  const QSignalBlocker filling(m_sleep);
  for (const int length : SLEEP_LENGTHS) {
    m_sleep->addItem(
        length == 0 ? QStringLiteral("Выкл")
        : length == SLEEP_END_OF_PAGE
            ? (m_bChapters ? QStringLiteral("Конец главы") : QStringLiteral("Конец страницы"))
            : QStringLiteral("%1 мин").arg(length),
        length);
  }
  m_sleep->setCurrentIndex(std::max(0, m_sleep->findData(m_nSleepLength)));
  m_nSleepLength = m_sleep->currentData().toInt();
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
