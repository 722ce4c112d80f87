/*
 * Turns a flat chapter list into a nested tree and reports the number of the chapter picked. The
 * constructor builds the controls once; StartContents, run by DoModal before the window is shown,
 * fills the tree. From then on m_items leads from a chapter number to its item, and the item's
 * data leads back. Double-click and Enter both end in ChooseItem.
 */
#include "ui/chapters_dlg.h"

#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>

#include "ui/dialog_units.h"
#include "ui/tree_dialog.h"

namespace {

// Each item keeps its chapter's number under this data role of column 0.
constexpr int CHAPTER_ROLE = Qt::UserRole;

}  // namespace

CChaptersDlg::CChaptersDlg(std::vector<CChapter> chapters, int current, QWidget* parent)
    : CDialog(parent), m_chapters(std::move(chapters)), m_nCurrent(current) {
  setWindowTitle(QStringLiteral("Contents"));
  // 426 x 477 pixels, which holds only without an owner: CoverOwner lifts the fixed size.
  setFixedSize(Units(0, 0, 142, 159).size());
  SetPlacement(EPlacement::CoverOwner);

  m_tree = new QTreeWidget(this);
  m_tree->setHeaderHidden(true);
  m_tree->setColumnCount(1);
  m_tree->setAccessibleName(QStringLiteral("Chapters"));
  m_tree->installEventFilter(this);

  // Enter belongs to the tree (it goes to the current chapter).
  m_btnClose = AddCloseBarOverTree(this, m_tree);
  m_btnClose->setAccessibleName(QStringLiteral("Close"));
  connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { ChooseItem(); });
}

CChaptersDlg::~CChaptersDlg() = default;

bool CChaptersDlg::StartContents() {
  m_nChosen = -1;
  m_tree->clear();
  // Clearing the tree deleted the items these pointers name.
  m_items.clear();
  // The open chapters by depth: a chapter goes under the nearest one before
  // it that is less deep (a book may skip a level).
  std::vector<std::pair<int, QTreeWidgetItem*>> open;
  for (size_t i = 0; i < m_chapters.size(); ++i) {
    // With depths 0, 2, 1 the third chapter drops the 2 from `open` and lands under the first; an
    // equal depth is dropped too, making siblings.
    const CChapter& chapter = m_chapters[i];
    while (!open.empty() && open.back().first >= chapter.depth) open.pop_back();
    auto* item =
        open.empty() ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(open.back().second);
    item->setText(0, QString::fromStdString(chapter.title));
    item->setToolTip(0, QStringLiteral("Page %1").arg(chapter.page));
    item->setData(0, CHAPTER_ROLE, static_cast<int>(i));
    open.emplace_back(chapter.depth, item);
    m_items.push_back(item);
  }
  m_tree->expandAll();
  // Null for -1 or a number out of range; the first chapter is then made current, so Enter has
  // something to choose.
  if (QTreeWidgetItem* current = Item(m_nCurrent)) {
    QFont font = current->font(0);
    font.setBold(true);
    current->setFont(0, font);
    current->setData(0, Qt::AccessibleDescriptionRole, QStringLiteral("Current chapter"));
    m_tree->setCurrentItem(current);
    m_tree->scrollToItem(current, QAbstractItemView::PositionAtCenter);
  } else if (!m_items.empty()) {
    m_tree->setCurrentItem(m_items.front());
  }
  m_tree->setFocus();
  return true;
}

QTreeWidgetItem* CChaptersDlg::Item(int chapter) const {
  if (chapter < 0 || static_cast<size_t>(chapter) >= m_items.size()) return nullptr;
  return m_items[static_cast<size_t>(chapter)];
}

void CChaptersDlg::ChooseItem() {
  const QTreeWidgetItem* item = m_tree->currentItem();
  if (item == nullptr) return;
  // Stored before accept(), because the caller reads it once the modal loop ends.
  m_nChosen = item->data(0, CHAPTER_ROLE).toInt();
  accept();
}

bool CChaptersDlg::eventFilter(QObject* watched, QEvent* event) {
  // Press and release arrive as separate events, so m_enter has to outlive each call.
  if (TreeEnterChooses(watched, event, m_tree, m_enter, [this] { ChooseItem(); })) return true;
  return CDialog::eventFilter(watched, event);
}
