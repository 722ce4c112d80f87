#pragma once
// CChaptersDlg: the book's table of contents (caption "Contents"), over the
// reader window as the document chooser is.
//
// The "X" bar on top, under it a tree of the chapters nested as the book
// nests them, the chapter at the reader's place current, in bold and shown.
// A double-click or Enter (on its release) on a chapter ends the run with IDOK and the chapter's
// number in m_nChosen; the "X" bar, Escape and the title bar's close end it with IDCANCEL.

#include <vector>

#include "document/book_facts.h"
#include "ui/dialog.h"
#include "ui/enter_guard.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CChaptersDlg : public CDialog {
 public:
  // `chapters` in text order (book_facts.h); `current` the chapter at the
  // reader's place, -1 for none.
  CChaptersDlg(std::vector<CChapter> chapters, int current, QWidget* parent = nullptr);
  ~CChaptersDlg() override;

  // Builds the tree; m_nChosen = -1.
  bool StartContents();
  // Ends the run with the tree's current chapter.
  void ChooseItem();
  // The tree item of chapter `chapter`.
  QTreeWidgetItem* Item(int chapter) const;

  int m_nChosen = -1;  // the chapter chosen, read after IDOK
  QTreeWidget* m_tree = nullptr;
  QPushButton* m_btnClose = nullptr;

 protected:
  bool OnInitDialog() override { return StartContents(); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<CChapter> m_chapters;
  int m_nCurrent;
  std::vector<QTreeWidgetItem*> m_items;  // by chapter
  CEnterGuard m_enter;                    // Enter on the tree, in this dialog
};
