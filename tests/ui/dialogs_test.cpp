// The reader's three dialogs, the document chooser, the page keypad and the
// options dialog, and the handlers that run them (Open, the page button,
// Options). Modal runs are answered from a timer, with real clicks and keys.

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <cstring>

#include "document/settings.h"
#include "platform/qt_platform.h"
#include "reader/reading_speed.h"
#include "reader/sleep_timer.h"
#include "sounds/unit_speed.h"
#include "tests/ui/reader_fixture.h"
#include "ui/files_dlg.h"
#include "ui/images.h"
#include "ui/options_dlg.h"
#include "ui/page_dlg.h"

namespace {

namespace fs = std::filesystem;

// Device paths are UTF-16. As UTF-8 they can be compared with narrow literals, and a failed check
// prints them readably.
std::string Utf8(std::u16string_view s) {
  return QString::fromUtf16(s.data(), qsizetype(s.size())).toStdString();
}

// Takes the whole page buffer by its length, padding included, so a zero byte would not cut it
// short. Expected values therefore have to be 380 bytes long too.
std::string PageBytes(const CReaderDlg& reader) {
  return std::string(reinterpret_cast<const char*>(reader.Reader().State().m_page), PAGE_SIZE);
}

// Runs `answer` on the next modal dialog once it is up. A dialog the answer
// leaves open is cancelled after a while and the test fails, so that a wrong
// answer cannot hang the run.
void AnswerModal(std::function<void(QDialog&)> answer, int triesLeft = 200) {
  // The timer fires inside the event loop that the dialog itself runs, so this has to be called
  // before the call that opens the dialog, which does not return until the dialog ends. It looks
  // again every 10 ms, about two seconds in all with the default count. The answer is copied into
  // each timer because the calling function has long returned by then.
  QTimer::singleShot(10, [answer, triesLeft] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (modal == nullptr) {
      if (triesLeft > 0) {
        AnswerModal(answer, triesLeft - 1);
      } else {
        ADD_FAILURE() << "no modal dialog came up";
      }
      return;
    }
    // A QPointer turns null when its object is destroyed. The check three seconds later often
    // comes after the dialog is gone and must not touch it.
    QPointer<QDialog> open = modal;
    answer(*modal);
    // Set only after the answer has returned, so the time a slow answer takes does not count.
    // Rejecting the dialog lets the blocked call return and the test go on to its end.
    QTimer::singleShot(3000, [open] {
      if (open && open->isVisible()) {
        ADD_FAILURE() << "the answer left the dialog open";
        open->reject();
      }
    });
  });
}

// Where a key goes: the dialog's focus widget.
QWidget* Focus(QDialog& dialog) {
  // A dialog in which no child has taken the focus gives null here; the key then goes to the
  // dialog itself.
  QWidget* focus = dialog.focusWidget();
  return focus != nullptr ? focus : &dialog;
}

// Enter pressed in `dialog`, released where the keyboard focus is then: in the
// dialog while it is open, otherwise in the reader window's text.
void PressAndReleaseEnter(QDialog& dialog, CReaderDlg& reader) {
  QTest::keyPress(Focus(dialog), Qt::Key_Return);
  // Visibility is asked after the press, because the press may already have ended the dialog. The
  // dialog object itself must still exist at this point, hidden or not.
  QTest::keyRelease(dialog.isVisible() ? Focus(dialog) : reader.m_edit, Qt::Key_Return);
}

// A value outside the three gives "?", so a wrong image shows up as a difference in the dumped
// tree.
const char* ImageName(int image) {
  switch (ETreeImage(image)) {
    case ETreeImage::Folder:
      return "folder";
    case ETreeImage::Document:
      return "document";
    case ETreeImage::Card:
      return "card";
  }
  return "?";
}

// Writes the item before its children and indents by two spaces a level, so a document one folder
// down reads "    a.txt (document)" at depth 2.
void DumpItem(const QTreeWidgetItem* item, int depth, std::string& out) {
  out += std::string(size_t(2 * depth), ' ') + item->text(0).toStdString() + " (" +
         ImageName(item->data(0, TREE_IMAGE_ROLE).toInt()) + ")\n";
  for (int i = 0; i < item->childCount(); ++i) DumpItem(item->child(i), depth + 1, out);
}

// The tree, one line per item: indented by depth, its text, its image.
std::string Dump(const QTreeWidget& tree) {
  std::string out;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) DumpItem(tree.topLevelItem(i), 0, out);
  return out;
}

// The item under top-level item `root` (0 handheld, 1 card) reached by the
// texts in `below`; "name#n" is the n-th item of that text (from 0).
QTreeWidgetItem* FindItem(const QTreeWidget& tree, int root,
                          const std::vector<std::string>& below) {
  // An index with no top-level item, such as 1 when there is no card root, gives null, and null is
  // what the caller then gets.
  QTreeWidgetItem* item = tree.topLevelItem(root);
  for (const std::string& step : below) {
    if (item == nullptr) return nullptr;
    // Only the last # counts, and a number has to follow it. "x.txt#1" splits into the text
    // "x.txt" and occurrence 1, the second child of that text, which tells a document from a
    // folder of the same name.
    const size_t hash = step.rfind('#');
    const std::string text = hash == std::string::npos ? step : step.substr(0, hash);
    int occurrence = hash == std::string::npos ? 0 : std::stoi(step.substr(hash + 1));
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < item->childCount() && found == nullptr; ++i) {
      // The count goes down only on a child whose text matches, because && stops before it
      // otherwise. For occurrence 1 the first match lowers it from 1 to 0 and the second is taken.
      if (item->child(i)->text(0).toStdString() == text && occurrence-- == 0)
        found = item->child(i);
    }
    // A step that matches nothing leaves null here, which ends the search at the next step or is
    // returned, so callers have to check the result.
    item = found;
  }
  return item;
}

void DoubleClick(QTreeWidget* tree, QTreeWidgetItem* item) {
  // An item in a collapsed branch has no visible rectangle to click. Only its parents are
  // expanded, never the item itself, so a test can still see whether the double-click expands a
  // folder.
  for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent()) {
    parent->setExpanded(true);
  }
  // Scrolling comes before the rectangle is read, since that rectangle is in viewport coordinates
  // and moves with the scroll position.
  tree->scrollToItem(item);
  // What a mouse sends: press, release, the double-click, release.
  const QPoint at = tree->visualItemRect(item).center();
  // Item views receive the mouse on their viewport, and the point is in its coordinates; sent to
  // the tree widget the events would not reach the item.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
}

// The style is asked where the indicator lies and the click goes there. A check box can be much
// wider than its label, and its middle may then be blank space where a click does nothing.
void ClickCheckBox(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

// Compares the whole text, so "1" does not find a longer label, and gives null when no button has
// it.
QPushButton* ButtonWithText(QDialog& dialog, const QString& text) {
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// Adds to the window fixture ways to put files on the device and to answer the chooser and the
// keypad. An answer is always set up first and the dialog run second, because the run blocks until
// the answer has ended it.
class Dialogs : public CReaderWindowFixture {
 protected:
  // Makes the files (and the folders on their way) under the device root;
  // a name ending in "/" is a folder. Names are host bytes.
  void Make(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      const fs::path host = m_root / name;
      // Reads the last character, so a name must not be empty.
      if (name.back() == '/') {
        fs::create_directories(host);
      } else {
        // The folders on the way are made here, so "My Documents/Zeta/a.txt" needs no entry of its
        // own for Zeta.
        fs::create_directories(host.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before anything lists or opens it.
        std::ofstream(host, std::ios::binary) << "text";
      }
    }
  }

  // Answers the chooser by double-clicking the document at `below` of root 0.
  void OpenByDoubleClick(std::vector<std::string> below) {
    // The path is captured by copy because the answer runs later, from within OpenDocument. It
    // must name at least one step, as the failure message uses the last one.
    AnswerModal([below](QDialog& dialog) {
      auto& chooser = dynamic_cast<CFilesDlg&>(dialog);
      QTreeWidgetItem* item = FindItem(*chooser.m_tree, 0, below);
      if (item == nullptr) {
        ADD_FAILURE() << "no item " << below.back();
        // Without this the chooser would stay open until the time limit, with OpenDocument waiting
        // in it.
        dialog.reject();
        return;
      }
      DoubleClick(chooser.m_tree, item);
    });
    // Returns only after the dialog has ended and the choice has been acted on, so callers can
    // check the reader's state right away.
    m_reader->OpenDocument();
  }

  // Types `keys` in the keypad: a digit clicks its button, 'K' clicks OK, 'X'
  // clicks X, '\r' is Enter and '\x1b' Escape, both as keys.
  void AnswerKeypad(std::string keys) {
    CReaderDlg* reader = m_reader.get();
    AnswerModal([keys, reader](QDialog& dialog) {
      // The key that ends the keypad has to come last, since every character is sent to the dialog
      // whether or not it is still open. "2K" clicks 2 and then OK.
      for (char key : keys) {
        if (key == '\r') {
          PressAndReleaseEnter(dialog, *reader);
        } else if (key == '\x1b') {
          QTest::keyClick(Focus(dialog), Qt::Key_Escape);
        } else {
          const QString text = key == 'K' ? "OK" : key == 'X' ? "X" : QString(QChar(key));
          QTest::mouseClick(ButtonWithText(dialog, text), Qt::LeftButton);
        }
      }
    });
  }
};

// --- The chooser's tree ---------------------------------------------------

TEST_F(Dialogs, ChooserListsOneFolderLevelInFileManagerOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool handheldMissing;
    const char* tree;
  };
  // The first case holds the listing rules. Extensions match in any letter case, so notes.TXT and
  // Book.FB2 appear, while e.zip, Readme.md and a file named just txt do not. Folders come before
  // documents, an empty folder is still listed, and Deep is left out because it lies a level too
  // far down. A folder whose name ends in .txt is also listed as a document: x.txt appears twice
  // at the top, and Deep.txt once inside Zeta.
  const Case cases[] = {
      {"handheld documents, no card: no card root",
       {"My Documents/Zeta/B.txt", "My Documents/Zeta/a.txt", "My Documents/Zeta/c.doc",
        "My Documents/Zeta/Deep/inner.txt", "My Documents/Zeta/Deep.txt/", "My Documents/apple/",
        "My Documents/x.txt/inside.txt", "My Documents/Книги/Сказка.TXT", "My Documents/notes.TXT",
        "My Documents/Readme.md", "My Documents/b.txt", "My Documents/txt", "Other/o.txt",
        "My Documents/Book.FB2", "My Documents/c.fb2.zip", "My Documents/d.Epub",
        "My Documents/e.zip", "My Documents/f.fb2.txt.gz"},
       false,
       "My Documents (folder)\n"
       "  apple (folder)\n"
       "  x.txt (folder)\n"
       "    inside.txt (document)\n"
       "  Zeta (folder)\n"
       "    a.txt (document)\n"
       "    B.txt (document)\n"
       "    Deep.txt (document)\n"
       "  Книги (folder)\n"
       "    Сказка.TXT (document)\n"
       "  b.txt (document)\n"
       "  Book.FB2 (document)\n"
       "  c.fb2.zip (document)\n"
       "  d.Epub (document)\n"
       "  notes.TXT (document)\n"
       "  x.txt (document)\n"},
      {"card documents",
       {"Storage Card/My Documents/Books/x.txt", "Storage Card/My Documents/top.txt",
        "Storage Card/elsewhere.txt"},
       false,
       "My Documents (folder)\n"
       "My Documents (card)\n"
       "  Books (folder)\n"
       "    x.txt (document)\n"
       "  top.txt (document)\n"},
      {"no folders at all", {}, true, "My Documents (folder)\n"},
      {"a card with nothing on it",
       {"Storage Card/"},
       false,
       "My Documents (folder)\nMy Documents (card)\n"},
  };
  for (const Case& c : cases) {
    // Each case starts from an emptied root, otherwise the files of the case before would still be
    // listed.
    fs::remove_all(m_root);
    fs::create_directories(m_root / "My Documents");
    // The handheld's root item is expected even without its folder, whereas the card's appears
    // only when Storage Card exists.
    if (c.handheldMissing) fs::remove_all(m_root / "My Documents");
    Make(c.files);
    CFilesDlg chooser(m_platform);
    // Fills the tree without running the dialog, so it can be read at once. Listing alone must not
    // count as a choice.
    EXPECT_TRUE(chooser.StartChooser()) << c.name;
    EXPECT_EQ(Dump(*chooser.m_tree), c.tree) << c.name;
    EXPECT_EQ(chooser.m_bChosen, 0) << c.name;
  }
}

TEST_F(Dialogs, ChooserMarksTheDocumentsWithAKeptPlace) {
  Make({"My Documents/b.txt", "My Documents/Zeta/a.txt", "My Documents/Zeta/c.txt",
        "Storage Card/My Documents/b.txt"});
  CFilesDlg chooser(m_platform);
  // The places are keyed by the full device path and handed over before StartChooser builds the
  // tree. Page 0 is a kept place like any other, so b.txt must be marked as well.
  chooser.SetSavedPlaces({{u"\\My Documents\\Zeta\\a.txt", 7}, {u"\\My Documents\\b.txt", 0}});
  chooser.StartChooser();
  struct Case {
    int root;
    std::vector<std::string> below;
    const char* toolTip;  // nullptr: not marked
  };
  const Case cases[] = {
      {0, {"Zeta", "a.txt"}, "Reading stopped on page 7"},
      {0, {"b.txt"}, "Reading stopped on page 0"},
      {0, {"Zeta", "c.txt"}, nullptr},
      {1, {"b.txt"}, nullptr},  // the same name on the card is another document
  };
  for (const Case& c : cases) {
    const QTreeWidgetItem* item = FindItem(*chooser.m_tree, c.root, c.below);
    ASSERT_NE(item, nullptr) << c.below.back();
    // A mark is a bold font together with a tooltip. An unmarked item must have neither.
    EXPECT_EQ(item->font(0).bold(), c.toolTip != nullptr) << c.below.back();
    EXPECT_EQ(item->toolTip(0).toStdString(), c.toolTip ? c.toolTip : "") << c.below.back();
  }
}

TEST_F(Dialogs, ChooseItemBuildsTheDevicePathAndRefusesWhatIsNoDocument) {
  Make({"My Documents/b.txt", "My Documents/gone.txt", "My Documents/Zeta/a.txt",
        "My Documents/apple/", "My Documents/x.txt/inside.txt",
        "Storage Card/My Documents/Books/x.txt", "Storage Card/My Documents/top.txt",
        // Names that show alike: U+FFFD itself, and a byte that is not UTF-8.
        "My Documents/bad\xEF\xBF\xBD.txt", "My Documents/bad\xFF.txt",
        "My Documents/odd\xEF\xBF\xBD/a.txt", "My Documents/odd\xFE/a.txt",
        // A backslash in a name would read as two components: a\b.txt is
        // not a/b.txt.
        "My Documents/a\\b.txt", "My Documents/a/b.txt"});
  struct Case {
    const char* name;
    int root;
    std::vector<std::string> below;
    // A host path below the root that is deleted between listing and choosing; null deletes
    // nothing.
    const char* removeAfterListing;
    // What the chooser holds afterwards, refused or not. An item without children gets its path
    // built first and is checked second, so a refused one leaves its path here; a folder with
    // children leaves it empty.
    std::u16string selected;
    bool chosen;
  };
  // The path starts from the root's own folder: {"Books", "x.txt"} under root 1 becomes \Storage
  // Card\My Documents\Books\x.txt. The lookalike names all build the same text as their twin, but
  // only the item whose name on disk really is that text may be chosen; its twin must be refused,
  // not opened as the other file.
  const Case cases[] = {
      {"handheld document", 0, {"b.txt"}, nullptr, u"\\My Documents\\b.txt", true},
      {"handheld subfolder document",
       0,
       {"Zeta", "a.txt"},
       nullptr,
       u"\\My Documents\\Zeta\\a.txt",
       true},
      {"card subfolder document",
       1,
       {"Books", "x.txt"},
       nullptr,
       u"\\Storage Card\\My Documents\\Books\\x.txt",
       true},
      {"card document", 1, {"top.txt"}, nullptr, u"\\Storage Card\\My Documents\\top.txt", true},
      {"folder with documents", 0, {"Zeta"}, nullptr, u"", false},
      {"root with items", 1, {}, nullptr, u"", false},
      {"empty folder", 0, {"apple"}, nullptr, u"\\My Documents\\apple", false},
      {"folder listed as a document", 0, {"x.txt#1"}, nullptr, u"\\My Documents\\x.txt", false},
      {"document deleted after listing",
       0,
       {"gone.txt"},
       "My Documents/gone.txt",
       u"\\My Documents\\gone.txt",
       false},
      {"document named with U+FFFD",
       0,
       {"bad\uFFFD.txt#0"},
       nullptr,
       u"\\My Documents\\bad\uFFFD.txt",
       true},
      {"document named in no UTF-8",
       0,
       {"bad\uFFFD.txt#1"},
       nullptr,
       u"\\My Documents\\bad\uFFFD.txt",
       false},
      {"document in a folder named with U+FFFD",
       0,
       {"odd\uFFFD#0", "a.txt"},
       nullptr,
       u"\\My Documents\\odd\uFFFD\\a.txt",
       true},
      {"document in a folder named in no UTF-8",
       0,
       {"odd\uFFFD#1", "a.txt"},
       nullptr,
       u"\\My Documents\\odd\uFFFD\\a.txt",
       false},
      {"document with a backslash in its name",
       0,
       {"a\\b.txt"},
       nullptr,
       u"\\My Documents\\a\\b.txt",
       false},
  };
  for (const Case& c : cases) {
    // A new chooser for each case, because the selected path, the chosen flag and the result stay
    // in the object.
    CFilesDlg chooser(m_platform);
    chooser.StartChooser();
    QTreeWidgetItem* item = FindItem(*chooser.m_tree, c.root, c.below);
    ASSERT_NE(item, nullptr) << c.name;
    // Has to come after StartChooser: the item must exist in the tree while its file is already
    // gone.
    if (c.removeAfterListing != nullptr) fs::remove(m_root / c.removeAfterListing);
    chooser.m_tree->setCurrentItem(item);
    chooser.ChooseItem();
    EXPECT_EQ(Utf8(chooser.m_strSelected), Utf8(c.selected)) << c.name;
    EXPECT_EQ(chooser.m_bChosen, c.chosen ? 1 : 0) << c.name;
    // A new QDialog has the result Rejected, so a refusal must leave it untouched, and only a real
    // choice may accept.
    EXPECT_EQ(chooser.result(), c.chosen ? QDialog::Accepted : QDialog::Rejected) << c.name;
  }
}

// --- The chooser's run ----------------------------------------------------

TEST_F(Dialogs, ChooserEndsOnADocumentOrWithoutAChoice) {
  Make({"My Documents/b.txt", "My Documents/Zeta/a.txt"});
  struct Case {
    const char* name;
    std::function<void(CFilesDlg&)> answer;
    int code;
    std::u16string selected;
  };
  auto item = [](CFilesDlg& d, std::vector<std::string> below) {
    return FindItem(*d.m_tree, 0, below);
  };
  auto enter = [](CFilesDlg& d) { QTest::keyClick(Focus(d), Qt::Key_Return); };
  // The two folder cases go in two steps. Double-click or Enter on a folder must leave the dialog
  // visible, and only then is it closed, which has to give IDCANCEL with no path left from the
  // folder.
  const Case cases[] = {
      {"double-click on a document",
       [&](CFilesDlg& d) {
         DoubleClick(d.m_tree, item(d, {"Zeta", "a.txt"}));
       },
       IDOK, u"\\My Documents\\Zeta\\a.txt"},
      {"Enter on the current document",
       [&](CFilesDlg& d) {
         d.m_tree->setCurrentItem(item(d, {"b.txt"}));
         enter(d);
       },
       IDOK, u"\\My Documents\\b.txt"},
      {"double-click on a folder expands it, then the close bar",
       [&](CFilesDlg& d) {
         // Kept in a variable because its state is read again after the double-click, which has to
         // expand it without ending the run.
         QTreeWidgetItem* folder = item(d, {"Zeta"});
         DoubleClick(d.m_tree, folder);
         EXPECT_TRUE(folder->isExpanded());
         EXPECT_TRUE(d.isVisible());
         QTest::mouseClick(d.m_btnClose, Qt::LeftButton);
       },
       IDCANCEL, u""},
      {"Enter on a folder, then Escape",
       [&](CFilesDlg& d) {
         d.m_tree->setCurrentItem(item(d, {"Zeta"}));
         enter(d);
         EXPECT_TRUE(d.isVisible());
         QTest::keyClick(Focus(d), Qt::Key_Escape);
       },
       IDCANCEL, u""},
      {"the title bar's close", [](CFilesDlg& d) { d.close(); }, IDCANCEL, u""},
  };
  for (const Case& c : cases) {
    CFilesDlg chooser(m_platform);
    // Referring to the case is enough here: the answer runs inside DoModal, before the loop moves
    // on.
    AnswerModal([&c](QDialog& d) { c.answer(dynamic_cast<CFilesDlg&>(d)); });
    EXPECT_EQ(chooser.DoModal(), c.code) << c.name;
    EXPECT_EQ(chooser.m_bChosen, c.code == IDOK ? 1 : 0) << c.name;
    EXPECT_EQ(Utf8(chooser.m_strSelected), Utf8(c.selected)) << c.name;
  }
}

// --- Open -----------------------------------------------------------------

TEST_F(Dialogs, OpenedDocumentStartsAtItsFirstPage) {
  // 762 bytes make three pages, 0 to 2, of which the last holds just the two bytes "cc".
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'a') + std::string(380, 'b') + "cc");
  WriteFile(u"\\My Documents\\Books\\short.txt", "short");
  CReaderDlg& r = Start();

  OpenByDoubleClick({"a.txt"});
  EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "\\My Documents\\a.txt");
  EXPECT_EQ(r.Reader().State().m_bLoaded, 1);
  EXPECT_EQ(r.Reader().State().m_nPage, 0);
  EXPECT_EQ(r.Reader().State().m_nPageCount, 3);
  EXPECT_EQ(r.Reader().State().m_bLastPage, 0);
  EXPECT_EQ(PageBytes(r), std::string(380, 'a'));
  EXPECT_EQ(Buttons(), "1101111");

  // The same document again: back to page 0, cursor 0.
  r.Reader().NextPage();
  // Page and cursor are both moved away first, so that the zeros checked after opening again can
  // only come from the opening.
  TestState(r.Reader()).m_nCursor = 42;
  OpenByDoubleClick({"a.txt"});
  EXPECT_EQ(r.Reader().State().m_nPage, 0);
  EXPECT_EQ(r.Reader().State().m_nCursor, 0);
  EXPECT_EQ(PageBytes(r), std::string(380, 'a'));

  OpenByDoubleClick({"Books", "short.txt"});
  EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "\\My Documents\\Books\\short.txt");
  EXPECT_EQ(r.Reader().State().m_bLastPage, 1);
  // Five bytes of text and 375 spaces: a page is padded to its full 380 bytes.
  EXPECT_EQ(PageBytes(r), "short" + std::string(375, ' '));
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

TEST_F(Dialogs, ChoiceThatCannotBeOpenedKeepsWhatWasThere) {
  // A pipe passes the chooser (it exists and is no folder) but is no
  // document; opening it for a read would wait for a writer forever.
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'a') + std::string(100, 'b'));
  // An assertion, because without the pipe the chooser would have no such item and the rest would
  // test nothing.
  ASSERT_EQ(::mkfifo((m_root / "My Documents" / "pipe.txt").c_str(), 0600), 0);
  CReaderDlg& r = Start();

  OpenByDoubleClick({"pipe.txt"});
  // Ends the test unless there is exactly one box, since the next lines index it.
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
  EXPECT_EQ(m_platform.m_boxes[0].text, (m_root / "My Documents" / "pipe.txt").string() +
                                            "\nIt is not a document (not a regular file).");
  // Nothing was open before, so the refused choice must leave the reader as it started: no path,
  // not loaded and the same buttons as without a document.
  EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "");
  EXPECT_EQ(r.Reader().State().m_bLoaded, 0);
  EXPECT_EQ(Buttons(), "0000111");

  OpenDirectly(u"\\My Documents\\a.txt");
  // The second half needs a place that an accidental reset would show: page 1, the last of two,
  // with the cursor at 9. All of it must survive the refusal.
  r.Reader().NextPage();
  TestState(r.Reader()).m_nCursor = 9;
  OpenByDoubleClick({"pipe.txt"});
  ASSERT_EQ(m_platform.m_boxes.size(), 2u);
  EXPECT_EQ(m_platform.m_boxes[1].caption, "Error 1024b");
  EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "\\My Documents\\a.txt");
  EXPECT_EQ(r.Reader().State().m_nPage, 1);
  EXPECT_EQ(r.Reader().State().m_nCursor, 9);
  EXPECT_EQ(r.Reader().State().m_bLastPage, 1);
  EXPECT_EQ(PageBytes(r), std::string(100, 'b') + std::string(280, ' '));
  EXPECT_EQ(Buttons(), "1101111");
}

TEST_F(Dialogs, BookThatCannotBeReadKeepsWhatWasThere) {
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'a') + std::string(100, 'b'));
  // Three different ways to fail: XML whose paragraph is never closed, plain XML under a zip name,
  // and a zip signature with no valid archive behind it.
  WriteFile(u"\\My Documents\\malformed.fb2", "<FictionBook><body><p>a</body>");
  WriteFile(u"\\My Documents\\not a zip.fb2.zip", "<FictionBook/>");
  WriteFile(u"\\My Documents\\not a zip.epub", "PK\x03\x04 broken");
  CReaderDlg& r = Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  r.Reader().NextPage();
  for (const char* book : {"malformed.fb2", "not a zip.fb2.zip", "not a zip.epub"}) {
    // Emptied for each book, so that a size of one means one box for this book and not a leftover.
    m_platform.m_boxes.clear();
    OpenByDoubleClick({book});
    ASSERT_EQ(m_platform.m_boxes.size(), 1u) << book;
    EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b") << book;
    EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "\\My Documents\\a.txt") << book;
    EXPECT_EQ(r.Reader().State().m_nPage, 1) << book;
    EXPECT_EQ(PageBytes(r), std::string(100, 'b') + std::string(280, ' ')) << book;
  }
}

TEST_F(Dialogs, WindowGoesOnWhileABookIsExtracted) {
  std::string book = "<FictionBook><body><section>";
  // The book has to be large. With a short one the extraction could be over before the event loop
  // had turned even once.
  for (int i = 0; i < 200000; ++i) book += "<p>word number " + std::to_string(i) + "</p>";
  book += "</section></body></FictionBook>";
  WriteFile(u"\\My Documents\\a.txt", std::string(400, 'a'));
  WriteFile(u"\\My Documents\\big.fb2", book);
  CReaderDlg& r = Start();
  OpenDirectly(u"\\My Documents\\a.txt");

  // A zero timer runs at every turn of the event loop: it runs during the
  // extraction, while the open document is still the one that was open.
  int turnsBeforeTheBook = 0;
  QTimer turn;
  turn.setInterval(0);
  QObject::connect(&turn, &QTimer::timeout, [&] {
    // Counts only while the old path is in place, so turns after the switch to the new book add
    // nothing.
    if (r.Reader().State().m_strPath == u"\\My Documents\\a.txt") ++turnsBeforeTheBook;
  });
  turn.start();
  OpenDirectly(u"\\My Documents\\big.fb2");
  turn.stop();
  // The timer can fire only if the event loop runs inside the call above, so a count of zero would
  // mean that the window stood still for the whole extraction.
  EXPECT_GT(turnsBeforeTheBook, 0);
  EXPECT_TRUE(m_platform.m_boxes.empty());
  EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "\\My Documents\\big.fb2");
  // Paragraphs end in CR LF: 13 letters and 2 line-end bytes make 15, so two of them fill the 30
  // compared.
  EXPECT_EQ(PageBytes(r).substr(0, 30), "word number 0\r\nword number 1\r\n");
}

TEST_F(Dialogs, ChooserClosedWithoutAChoiceChangesNothing) {
  WriteFile(u"\\My Documents\\a.txt", std::string(400, 'a'));
  WriteFile(u"\\My Documents\\b.txt", "b");
  CReaderDlg& r = Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  r.Reader().NextPage();
  const std::string page = PageBytes(r);
  struct Case {
    const char* name;
    std::function<void(CFilesDlg&)> answer;
  };
  const Case cases[] = {
      {"close bar", [](CFilesDlg& d) { QTest::mouseClick(d.m_btnClose, Qt::LeftButton); }},
      {"Escape", [](CFilesDlg& d) { QTest::keyClick(Focus(d), Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    AnswerModal([&c](QDialog& d) {
      auto& chooser = dynamic_cast<CFilesDlg&>(d);
      // Another document is made current before closing. If closing took the current item as a
      // choice, b.txt would open and the path check would fail.
      chooser.m_tree->setCurrentItem(FindItem(*chooser.m_tree, 0, {"b.txt"}));
      c.answer(chooser);
    });
    r.OpenDocument();
    EXPECT_EQ(Utf8(r.Reader().State().m_strPath), "\\My Documents\\a.txt") << c.name;
    EXPECT_EQ(r.Reader().State().m_nPage, 1) << c.name;
    EXPECT_EQ(PageBytes(r), page) << c.name;
  }
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

// --- The keypad -----------------------------------------------------------

TEST_F(Dialogs, KeypadShowsEachDigitTypedAndRefusesAnOverflow) {
  struct Case {
    const char* name;
    std::string digits;
    std::vector<std::string> shown;  // the field after each digit
    int32_t number;
  };
  // Each digit multiplies the number by ten and adds itself, unless the result would pass
  // INT32_MAX. From 214748364 a 7 gives 2147483647, which just fits, while an 8 would be one too
  // many and is dropped, leaving field and number as they were. Zeros in front stay 0 until
  // another digit comes, so "007" shows 0, 0, 7.
  const Case cases[] = {
      {"leading zeros vanish", "007", {"0", "0", "7"}, 7},
      {"two digits", "12", {"1", "12"}, 12},
      {"INT32_MAX fits",
       "2147483647",
       {"2", "21", "214", "2147", "21474", "214748", "2147483", "21474836", "214748364",
        "2147483647"},
       2147483647},
      {"a digit past INT32_MAX is refused",
       "2147483648",
       {"2", "21", "214", "2147", "21474", "214748", "2147483", "21474836", "214748364",
        "214748364"},
       214748364},
      {"digits after a refused one are refused too",
       "99999999999",
       {"9", "99", "999", "9999", "99999", "999999", "9999999", "99999999", "999999999",
        "999999999", "999999999"},
       999999999},
  };
  enum EWay { BUTTONS, MAIN_ROW_KEYS, NUMBER_PAD_KEYS, KEYS_ON_THE_FIELD };
  const char* wayNames[] = {"buttons", "main-row keys", "number-pad keys", "keys on the field"};
  for (const Case& c : cases) {
    // Every way of typing has to give the same field and number, each on a keypad of its own.
    for (EWay way : {BUTTONS, MAIN_ROW_KEYS, NUMBER_PAD_KEYS, KEYS_ON_THE_FIELD}) {
      const std::string name = std::string(c.name) + ", " + wayNames[way];
      std::vector<std::string> shown;
      std::string before;
      CPageDlg keypad;
      AnswerModal([&](QDialog& d) {
        auto& pad = dynamic_cast<CPageDlg&>(d);
        before = pad.m_number->text().toStdString();
        // Puts the focus on the number field, so the digits arrive there and not at the button
        // that has the focus on opening.
        if (way == KEYS_ON_THE_FIELD) pad.m_number->setFocus();
        for (char digit : c.digits) {
          // Qt numbers the digit keys consecutively from Key_0, so the digit's value is the
          // offset.
          const auto key = Qt::Key(Qt::Key_0 + (digit - '0'));
          if (way == BUTTONS) {
            QTest::mouseClick(ButtonWithText(pad, QString(QChar(digit))), Qt::LeftButton);
          } else {
            // Qt tells a number-pad digit from a main-row one only by this modifier; the key code
            // is the same.
            QTest::keyClick(Focus(pad), key,
                            way == NUMBER_PAD_KEYS ? Qt::KeypadModifier : Qt::NoModifier);
          }
          shown.push_back(pad.m_number->text().toStdString());
        }
        QTest::mouseClick(ButtonWithText(pad, "X"), Qt::LeftButton);
      });
      EXPECT_EQ(keypad.DoModal(), IDCANCEL) << name;
      // The field opens blank rather than with a 0, although OK at that point counts as page 0.
      EXPECT_EQ(before, "") << name;
      EXPECT_EQ(shown, c.shown) << name;
      // The number stays readable after X. It is the return code, not the number, that tells a
      // caller to ignore it.
      EXPECT_EQ(keypad.m_nNumber, c.number) << name;
    }
  }
}

TEST_F(Dialogs, KeypadRowsReadAsOnTheHandheldAndOkHasTheFocus) {
  CPageDlg keypad;
  std::vector<std::string> rows;
  std::string focus;
  bool fieldOnTop = true;
  AnswerModal([&](QDialog& d) {
    auto& pad = dynamic_cast<CPageDlg&>(d);
    QList<QPushButton*> buttons = pad.findChildren<QPushButton*>();
    // Sorts by height first and then from left to right, which is the order in which the rows are
    // read.
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) {
      return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    int rowY = -1;
    for (QPushButton* button : buttons) {
      // A new row starts whenever the height changes, so buttons of one row have to share the same
      // y. The start value of -1 makes the first button open the first row.
      if (button->y() != rowY) rows.emplace_back();
      rowY = button->y();
      rows.back() += (rows.back().empty() ? "" : " ") + button->text().toStdString();
      // Stays true only if the bottom of the field is above every single button.
      fieldOnTop = fieldOnTop && pad.m_number->geometry().bottom() < button->y();
    }
    if (auto* button = qobject_cast<QPushButton*>(pad.focusWidget()))
      focus = button->text().toStdString();
    pad.reject();
  });
  keypad.DoModal();
  EXPECT_EQ(rows, (std::vector<std::string>{"6 7 8 9", "2 3 4 5", "0 1 OK X"}));
  EXPECT_TRUE(fieldOnTop);
  EXPECT_EQ(focus, "OK");
}

// --- Go to page -----------------------------------------------------------

TEST_F(Dialogs, GoToPageGoesOnlyToPagesOfTheDocument) {
  const std::string pages[] = {std::string(380, 'a'), std::string(380, 'b'),
                               "cc" + std::string(378, ' ')};
  WriteFile(u"\\My Documents\\a.txt", pages[0] + pages[1] + "cc");
  CReaderDlg& r = Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  struct Case {
    const char* name;
    int32_t startPage;
    int32_t cursor;
    std::string keys;
    int32_t page;  // -1: stays, not reloaded
  };
  // With three pages the valid numbers are 0 to 2, so 3 is already refused. OK without a digit
  // means number 0. The eleven nines stop at 999999999, as the keypad drops the digits that
  // overflow, and that is still past the end.
  const Case cases[] = {
      {"OK at once goes to the first page", 2, 0, "K", 0},
      {"a page number and OK", 0, 0, "2K", 2},
      {"a page number and Enter", 0, 0, "1\r", 1},
      {"leading zeros", 2, 0, "001K", 1},
      {"the page count itself", 1, 0, "3K", -1},
      {"a number far past the end", 1, 0, "99999999999K", -1},
      {"X after digits", 0, 0, "2X", -1},
      {"Escape after digits", 0, 0, "2\x1b", -1},
      {"the reading position carries over", 0, 200, "1K", 1},
  };
  for (const Case& c : cases) {
    // Setting the page number does not read the page, so LoadPage follows. The cursor and the
    // marker byte are set after it, so that loading cannot disturb them.
    TestState(r.Reader()).m_nPage = c.startPage;
    r.Reader().LoadPage();
    TestState(r.Reader()).m_nCursor = c.cursor;
    TestState(r.Reader()).m_page[0] = '#';  // gone when the page is read again
    AnswerKeypad(c.keys);
    r.GoToPage();
    if (c.page < 0) {
      // A page that stays must not be read again either; the marker byte still in place shows it.
      EXPECT_EQ(r.Reader().State().m_nPage, c.startPage) << c.name;
      EXPECT_EQ(r.Reader().State().m_page[0], '#') << c.name;
    } else {
      EXPECT_EQ(r.Reader().State().m_nPage, c.page) << c.name;
      EXPECT_EQ(PageBytes(r), pages[c.page]) << c.name;
      EXPECT_EQ(r.m_btnPage->text().toStdString(), std::to_string(c.page)) << c.name;
    }
    // Holds for every case: moving to another page keeps the cursor, so 200 on page 0 is still 200
    // on page 1.
    EXPECT_EQ(r.Reader().State().m_nCursor, c.cursor) << c.name;
  }
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

TEST_F(Dialogs, GoToPageWithoutADocumentLetsNoNumberPass) {
  CReaderDlg& r = Start();
  // All three mean page 0, the one number that might slip through as valid when there is no
  // document. The page has to stay blank and nothing may be loaded.
  for (const char* keys : {"K", "0K", "\r"}) {
    AnswerKeypad(keys);
    r.GoToPage();
    EXPECT_EQ(r.Reader().State().m_nPage, 0) << keys;
    EXPECT_EQ(r.Reader().State().m_bLoaded, 0) << keys;
    EXPECT_EQ(PageBytes(r), std::string(380, ' ')) << keys;
  }
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

// --- Options --------------------------------------------------------------

TEST_F(Dialogs, LiteralReadingTakesEffectOnOkOnly) {
  // The text before the filler is 14 bytes in both spellings, since each rewritten word keeps its
  // length; with 366 more each fills exactly one page. The first form is what literal reading
  // shows, the second what is shown otherwise.
  const std::string file = Cp1251("что его город ") + std::string(366, 'x');
  const std::string rewritten = Cp1251("што ево горад ") + std::string(366, 'x');
  WriteFile(u"\\My Documents\\a.txt", file);
  CReaderDlg& r = Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  ASSERT_EQ(PageBytes(r), rewritten);

  enum EEnd { OK_BUTTON, ENTER, ESCAPE, TITLE_BAR_CLOSE };
  struct Case {
    const char* name;
    bool click;
    EEnd end;
    int32_t literal;
    const std::string* page;  // null: not read again
  };
  // In this order: each step starts from the setting the one before left.
  const Case steps[] = {
      {"switched on, OK", true, OK_BUTTON, 1, &file},
      {"switched off again, Enter", true, ENTER, 0, &rewritten},
      {"switched on, then Escape", true, ESCAPE, 0, nullptr},
      {"switched on, then the title bar's close", true, TITLE_BAR_CLOSE, 0, nullptr},
      {"OK without a change still reads the page again", false, OK_BUTTON, 0, &rewritten},
  };
  for (const Case& c : steps) {
    // Read before the dialog opens, to check that the box shows the setting in force and not a
    // fixed default.
    const int32_t before = r.Reader().State().m_bLiteral;
    bool shownChecked = false;
    TestState(r.Reader()).m_page[0] = '#';  // gone when the page is read again
    CReaderDlg* reader = &r;
    AnswerModal([&c, &shownChecked, reader](QDialog& d) {
      auto& options = dynamic_cast<COptionsDlg&>(d);
      shownChecked = options.m_literal->isChecked();
      if (c.click) ClickCheckBox(options.m_literal);
      switch (c.end) {
        case OK_BUTTON:
          QTest::mouseClick(options.m_btnOk, Qt::LeftButton);
          break;
        case ENTER:
          PressAndReleaseEnter(d, *reader);
          break;
        case ESCAPE:
          QTest::keyClick(Focus(d), Qt::Key_Escape);
          break;
        case TITLE_BAR_CLOSE:
          d.close();
          break;
      }
    });
    r.ShowOptions();
    EXPECT_EQ(shownChecked, before != 0) << c.name;
    EXPECT_EQ(r.Reader().State().m_bLiteral, c.literal) << c.name;
    if (c.page != nullptr) {
      EXPECT_EQ(PageBytes(r), *c.page) << c.name;
    } else {
      // The marker still being there means that a cancelled dialog did not reload the page.
      EXPECT_EQ(r.Reader().State().m_page[0], '#') << c.name;
    }
    EXPECT_EQ(r.Reader().State().m_nPage, 0) << c.name;
  }
}

// The speed under literal reading: chosen in Options (on OK only) or with
// [ and ], voiced from the next unit on, shown in the page button's tooltip
// and kept in the settings file.
TEST_F(Dialogs, ReadingSpeedFromOptionsAndKeys) {
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'x'));
  CSettings settings(m_root / "config" / "slogo" / "settings");
  CReadingSpeed speed(&settings, m_platform, 100);
  // Restores the speed in a destructor, so that it also happens when an ASSERT leaves the test
  // early. Otherwise later tests in the same process would run at the speed set here.
  struct CSpeedBack {
    ~CSpeedBack() { SetRecordingSpeed(100); }  // the units are the process's
  } back;
  CReaderDlg& r = Start();
  r.SetReadingSpeed(&speed);
  OpenDirectly(u"\\My Documents\\a.txt");
  // 380 bytes fill page 0 exactly and still count as two pages.
  EXPECT_EQ(r.m_btnPage->toolTip().toStdString(), "Page 0 of 2\nSpeed 1.0\u00d7");

  const auto choose = [&](const char* text, bool ok) {
    AnswerModal([text, ok](QDialog& d) {
      auto& options = dynamic_cast<COptionsDlg&>(d);
      // Below the literal reading box, which keeps its place.
      EXPECT_GT(options.m_speed->geometry().top(), options.m_literal->geometry().bottom());
      // The text must be one of the entries: findText gives -1 for an unknown one, which would
      // clear the selection.
      options.m_speed->setCurrentIndex(options.m_speed->findText(QString::fromUtf8(text)));
      if (ok) {
        QTest::mouseClick(options.m_btnOk, Qt::LeftButton);
      } else {
        QTest::keyClick(Focus(d), Qt::Key_Escape);
      }
    });
    r.ShowOptions();
  };
  // Escape drops the new selection, so the speed is still 100 percent.
  choose("2.0\u00d7", false);
  EXPECT_EQ(speed.Percent(), 100);
  choose("1.5\u00d7", true);
  EXPECT_EQ(speed.Percent(), 150);
  EXPECT_EQ(RecordingSpeed(), 150);
  EXPECT_EQ(r.m_btnPage->toolTip().toStdString(), "Page 0 of 2\nSpeed 1.5\u00d7");
  // A second settings object that loads the same file sees only what has really been written to
  // disk.
  CSettings saved(settings.File());
  ASSERT_EQ(saved.Load(), "");
  EXPECT_EQ(saved.Get(SETTING_SPEED), 1.5);

  // One press moves the speed by five points, here from 150 to 155.
  QTest::keyClick(r.m_edit, Qt::Key_BracketRight);
  EXPECT_EQ(speed.Percent(), 155);
  EXPECT_EQ(r.m_btnPage->toolTip().toStdString(), "Page 0 of 2\nSpeed 1.55\u00d7");
  // Forty steps of five would lead to 355, but the speed stops at 250. Forty steps down from there
  // would lead to 50, and it stops at 75.
  for (int i = 0; i < 40; ++i) QTest::keyClick(r.m_edit, Qt::Key_BracketRight);
  EXPECT_EQ(speed.Percent(), 250);
  for (int i = 0; i < 40; ++i) QTest::keyClick(r.m_edit, Qt::Key_BracketLeft);
  EXPECT_EQ(speed.Percent(), 75);
  EXPECT_EQ(RecordingSpeed(), 75);
  // Loaded again, because the object still holds the values of its first load. The file keeps a
  // factor, so 75 percent is stored as 0.75.
  ASSERT_EQ(saved.Load(), "");
  EXPECT_EQ(saved.Get(SETTING_SPEED), 0.75);
  EXPECT_TRUE(m_platform.m_boxes.empty());
}

// The sleep timer under the speed: chosen in Options (on OK only) or with S,
// shown in the page button's tooltip, kept in the settings file.
TEST_F(Dialogs, SleepTimerFromOptionsAndKey) {
  WriteFile(u"\\My Documents\\a.txt", std::string(380, 'x'));
  CSettings settings(m_root / "config" / "slogo" / "settings");
  // Given no settings, in contrast to the timer below, whose length is the value looked up in the
  // file at the end.
  CReadingSpeed speed(nullptr, m_platform, 100);
  CReaderDlg& r = Start();
  // The clock handed in stands still at zero, so no time passes during the test and the tooltip
  // can be compared with a fixed number of minutes.
  CSleepTimer timer(
      r.Reader(), &settings, [] { return std::chrono::milliseconds(0); }, false);
  r.SetReadingSpeed(&speed);
  r.SetSleepTimer(&timer);
  OpenDirectly(u"\\My Documents\\a.txt");
  EXPECT_EQ(r.m_btnPage->toolTip().toStdString(), "Page 0 of 2\nSpeed 1.0\u00d7");

  QString shown;  // what the dialog showed when it opened
  const auto choose = [&](const char* text, bool ok) {
    AnswerModal([text, ok, &shown](QDialog& d) {
      auto& options = dynamic_cast<COptionsDlg&>(d);
      EXPECT_GT(options.m_sleep->geometry().top(), options.m_speed->geometry().bottom());
      EXPECT_EQ(options.m_sleep->count(), 8);
      shown = options.m_sleep->currentText();
      // Null leaves the selection as the dialog opened it, which is how OK without a change is
      // tried.
      if (text != nullptr) {
        options.m_sleep->setCurrentIndex(options.m_sleep->findText(QString::fromUtf8(text)));
      }
      if (ok) {
        QTest::mouseClick(options.m_btnOk, Qt::LeftButton);
      } else {
        QTest::keyClick(Focus(d), Qt::Key_Escape);
      }
    });
    r.ShowOptions();
  };
  // Cancelled, so the length is still 0, which means that the timer is off.
  choose("90 мин", false);
  EXPECT_EQ(timer.Length(), 0);
  choose("30 мин", true);
  EXPECT_EQ(timer.Length(), 30);
  EXPECT_EQ(r.m_btnPage->toolTip().toStdString(),
            "Page 0 of 2\nSpeed 1.0\u00d7\nSleep timer: 30 min");
  // Opened again, it shows the length set, and OK without a change keeps it.
  choose(nullptr, true);
  EXPECT_EQ(shown.toStdString(), "30 мин");
  EXPECT_EQ(timer.Length(), 30);
  choose("Конец страницы", true);
  // The end of the page is no number of minutes but a value of its own, kept in the same length.
  EXPECT_EQ(timer.Length(), SLEEP_END_OF_PAGE);
  // S steps through the lengths in a circle: from the end of the page it goes to 0, and the next
  // press gives 10.
  QTest::keyClick(r.m_edit, Qt::Key_S);
  EXPECT_EQ(timer.Length(), 0);
  QTest::keyClick(r.m_edit, Qt::Key_S);
  EXPECT_EQ(timer.Length(), 10);
  choose(nullptr, true);  // the length S chose is the one Options shows
  EXPECT_EQ(shown.toStdString(), "10 мин");
  EXPECT_EQ(timer.Length(), 10);
  // Only while reading does the tooltip count down, and its last line then ends in "left". With
  // the clock standing still all 10 minutes remain.
  r.Reader().StartReading();
  EXPECT_EQ(r.m_btnPage->toolTip().toStdString(),
            "Page 0 of 2\nSpeed 1.0\u00d7\nSleep timer: 10 min left");
  r.Reader().StopReading();
  CSettings saved(settings.File());
  ASSERT_EQ(saved.Load(), "");
  EXPECT_EQ(saved.Get(SETTING_SLEEP_TIMER), 10);
}

TEST_F(Dialogs, LiteralReadingWithoutADocumentIsKeptForTheFirstPage) {
  // Three bytes of text, padded to a full page. The word is one that is rewritten when literal
  // reading is off, so the page shows which setting was used.
  const std::string file = Cp1251("что") + std::string(377, ' ');
  WriteFile(u"\\My Documents\\a.txt", file);
  CReaderDlg& r = Start();
  AnswerModal([](QDialog& d) {
    auto& options = dynamic_cast<COptionsDlg&>(d);
    ClickCheckBox(options.m_literal);
    QTest::mouseClick(options.m_btnOk, Qt::LeftButton);
  });
  r.ShowOptions();
  EXPECT_EQ(r.Reader().State().m_bLiteral, 1);
  EXPECT_EQ(r.Reader().State().m_bLoaded, 0);
  // Changing the option with nothing open must not try to read a page; the buffer stays blank and
  // no box appears.
  EXPECT_EQ(PageBytes(r), std::string(380, ' '));
  EXPECT_TRUE(m_platform.m_boxes.empty());

  OpenDirectly(u"\\My Documents\\a.txt");
  // The word comes out unchanged, so the setting made before there was a document was applied on
  // the first load.
  EXPECT_EQ(PageBytes(r), file);
}

// --- Enter ------------------------------------------------------------------

TEST_F(Dialogs, EnterThatEndsADialogDoesNotStartReading) {
  // In the reader window a key-up of Enter starts or stops reading; the
  // release of the Enter that ends a dialog must not get there.
  WriteFile(u"\\My Documents\\a.txt", std::string(500, 'a'));
  CReaderDlg& r = Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  struct Case {
    const char* name;
    // Brings the dialog to a state in which Enter really ends it: the chooser needs a document as
    // its current item, and the keypad gets a 1 to go to.
    std::function<void(QDialog&)> beforeEnter;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"chooser",
       [](QDialog& d) {
         auto& chooser = dynamic_cast<CFilesDlg&>(d);
         chooser.m_tree->setCurrentItem(FindItem(*chooser.m_tree, 0, {"a.txt"}));
       },
       [&r] { r.OpenDocument(); }},
      {"keypad", [](QDialog& d) { QTest::mouseClick(ButtonWithText(d, "1"), Qt::LeftButton); },
       [&r] { r.GoToPage(); }},
      {"options", [](QDialog&) {}, [&r] { r.ShowOptions(); }},
  };
  for (const Case& c : cases) {
    if (r.Reader().State().m_bPlaying == 1) r.Reader().StopReading();  // each case on its own
    bool ended = false;
    AnswerModal([&](QDialog& d) {
      c.beforeEnter(d);
      PressAndReleaseEnter(d, r);
      // Checked because the test proves nothing otherwise: if the press left the dialog open, the
      // release would go to the dialog and never reach the reader's text.
      ended = !d.isVisible();
    });
    c.run();
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(r.Reader().State().m_bPlaying, 0) << c.name;
    // Both the playing flag and the timer are checked, since reading consists of the state and the
    // ticks that drive it.
    EXPECT_FALSE(r.IsReadTimerRunning()) << c.name;
  }
  EXPECT_EQ(r.Reader().State().m_nPage, 1);  // the keypad's Enter went to page 1
}

// --- Where the dialogs open, and how they look -----------------------------

std::string Describe(const QRect& r) {
  // As text, for example "137,91 500x560", so a failed comparison shows both places in readable
  // form.
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

// The reader is moved and resized first, so that no default place can pass:
// the chooser and the options dialog take its place and size exactly, the
// keypad is centred on it.
TEST_F(Dialogs, DialogsOpenOverTheReaderWindow) {
  WriteFile(u"\\My Documents\\a.txt", std::string(PAGE_SIZE * 3, 'a'));
  CReaderDlg& reader = Start();
  OpenDirectly(u"\\My Documents\\a.txt");
  reader.show();
  reader.setGeometry(137, 91, 500, 560);
  // Lets the window system's events for the move and resize be handled before the geometry is
  // taken as the measure.
  QApplication::processEvents();
  const QRect area = reader.geometry();
  struct CCase {
    const char* name;
    std::function<void()> open;
    bool cover;  // otherwise centred
  };
  const std::vector<CCase> cases = {
      {"chooser", [&] { reader.OpenDocument(); }, true},
      {"options", [&] { reader.ShowOptions(); }, true},
      {"keypad", [&] { reader.GoToPage(); }, false},
  };
  for (const CCase& c : cases) {
    QRect seen;
    AnswerModal([&seen](QDialog& dialog) {
      // Taken while the dialog is open, and then rejected so that the handler returns and changes
      // nothing.
      seen = dialog.geometry();
      dialog.reject();
    });
    c.open();
    if (c.cover) {
      EXPECT_EQ(Describe(seen), Describe(area)) << c.name;
    } else {
      EXPECT_EQ(seen.center(), area.center()) << c.name << " at " << Describe(seen);
      // The centre alone would also match a dialog covering the whole window, so the keypad has to
      // be narrower as well.
      EXPECT_LT(seen.width(), area.width()) << c.name;
    }
  }
}

// A box narrower than its caption has its caption cut to an ellipsis by the
// window manager; "Error 1024b" has no text to show instead.
TEST_F(Dialogs, MessageBoxIsWideEnoughForItsCaption) {
  CReaderDlg& reader = Start();
  // A platform of its own that shows real boxes. The fixture's one only records them, so there
  // would be no width to measure.
  CQtPlatform platform(m_player, u"", CHostFolders{});
  platform.SetMessageOwner(&reader);
  for (const QString& caption : {QStringLiteral("Error 1024b"), QStringLiteral("Error 512b")}) {
    int width = 0;
    AnswerModal([&width](QDialog& box) {
      width = box.width();
      box.accept();
    });
    // The text is empty, so the width cannot come from it and has to be made for the caption.
    platform.MessageBox("", caption.toStdString());
    // Measured in bold, which usually runs wider than the window's regular font.
    QFont bold = reader.font();
    bold.setBold(true);
    // The caption, and room for the title bar's icon and three buttons.
    const int needed = QFontMetrics(bold).horizontalAdvance(caption) + 4 * 16;
    EXPECT_GE(width, needed) << caption.toStdString();
  }
}

// Connecting lines in the branch column: past an item to a later sibling,
// and to an item, with or without a sibling after it.
TEST_F(Dialogs, ChooserTreeDrawsConnectingLines) {
  CFilesDlg chooser(m_platform);
  // The branch is drawn straight through the tree's style into an image, so the tree need not be
  // shown or hold any items.
  QStyleOption option;
  option.rect = QRect(0, 0, 20, 20);
  option.palette = chooser.m_tree->palette();
  for (QStyle::State state :
       {QStyle::State(QStyle::State_Sibling), QStyle::State(QStyle::State_Item),
        QStyle::State_Item | QStyle::State_Sibling}) {
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // Starts fully transparent, so that every pixel with some opacity afterwards was put there by
    // the style.
    image.fill(Qt::transparent);
    option.state = state;
    {
      // The painter lives in a block of its own because it has to be finished with the image
      // before the pixels are read.
      QPainter painter(&image);
      chooser.m_tree->style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter,
                                             chooser.m_tree);
    }
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
      // The comparison adds 1 for each pixel that is not fully transparent and 0 for the others.
      for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 0;
    }
    EXPECT_GE(drawn, 4) << "state " << int(state);
  }
}

// --- A file from any folder: Ctrl+O's dialog, a drop -----------------------

TEST_F(Dialogs, CtrlOAndADropOpenAFileFromAnyFolderAndABrokenOneShowsTheBox) {
  // Outside the device folder, with a dash and a space in its name.
  const fs::path elsewhere = m_root.string() + "-elsewhere";
  fs::create_directories(elsewhere);
  const fs::path text = elsewhere / "Старый-учитель 1.txt";
  const fs::path book = elsewhere / "-книга 2.fb2";
  const fs::path broken = elsewhere / "битая.fb2";
  // One byte more than a page, so that there is a page 1 to go to and come back to later.
  std::ofstream(text, std::ios::binary) << std::string(380, 'a') + "b";
  std::ofstream(book, std::ios::binary)
      << "<FictionBook><body><section><p>Жили-были.</p></section></body></FictionBook>";
  std::ofstream(broken, std::ios::binary) << "<FictionBook><body><p>";
  Start();
  m_reader->show();
  m_reader->activateWindow();
  // Keyboard shortcuts are matched only in the active window, so Ctrl+O would do nothing before
  // this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_reader.get()));

  AnswerModal([text](QDialog& dialog) {
    // Fails for any other dialog. The name field below is looked up by the object name that Qt's
    // own file dialog gives it.
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (files == nullptr) {
      ADD_FAILURE() << "not a file dialog: " << dialog.metaObject()->className();
      dialog.reject();
      return;
    }
    // Typed into the name field, then Enter, as a user would.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) {
      ADD_FAILURE() << "no name field";
      dialog.reject();
      return;
    }
    // Turns the file name's host bytes into a QString, which the Cyrillic letters in it depend on.
    name->setText(QFile::decodeName(text.c_str()));
    QTest::keyClick(name, Qt::Key_Return);
  });
  QTest::keyClick(m_reader->m_edit, Qt::Key_O, Qt::ControlModifier);
  // A file chosen this way keeps its host path with forward slashes, not a device path like those
  // from the chooser.
  EXPECT_EQ(Utf8(m_core->State().m_strPath), text.string());
  EXPECT_EQ(m_core->State().m_nPageCount, 2);
  EXPECT_EQ(Shown().substr(0, 3), "aaa");

  const auto drop = [&](const fs::path& file) {
    // May live on the stack: sendEvent delivers both events before it returns, so the data
    // outlasts them.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QFile::decodeName(file.c_str()))});
    const QPoint at = m_reader->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_reader.get(), &enter);
    // Qt gives a drop only to a widget that accepted the drag on entering. Here both events are
    // sent by hand, so the acceptance has to be checked separately.
    EXPECT_TRUE(enter.isAccepted()) << file;
    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_reader.get(), &event);
  };
  // Leaves the text at page 1, the place that has to be found again when the text is dropped at
  // the end.
  m_core->NextPage();
  m_core->StartReading();
  drop(book);  // while reading: reading stops, the book opens
  EXPECT_EQ(Utf8(m_core->State().m_strPath), book.string());
  EXPECT_EQ(m_core->State().m_bPlaying, 0);
  EXPECT_NE(Shown().find("Жили-были."), std::string::npos) << Shown();
  EXPECT_TRUE(m_platform.m_boxes.empty());

  drop(broken);
  ASSERT_EQ(m_platform.m_boxes.size(), 1u);
  EXPECT_EQ(m_platform.m_boxes[0].caption, "Error 1024b");
  const std::string& body = m_platform.m_boxes[0].text;
  // Searching backwards from position 0 can match only at the start, so this checks how the
  // message begins and leaves the parser's own details after it open.
  EXPECT_EQ(body.rfind(broken.string() + "\nIt cannot be read as a book: malformed XML", 0), 0u)
      << body;
  EXPECT_EQ(Utf8(m_core->State().m_strPath), book.string()) << "the open book stays";

  // The text opened first is taken up again where it was left: page 1.
  drop(text);
  EXPECT_EQ(m_core->State().m_nPage, 1);
  // None of the lines reported during the opens above may mention the history, from which the
  // place in the text was taken up again.
  for (const std::string& line : m_platform.m_reports) {
    EXPECT_EQ(line.find("history"), std::string::npos) << line;
  }
  // The folder lies outside the root, so the test removes it by itself.
  fs::remove_all(elsewhere);
}

}  // namespace
