#pragma once
// CFilesDlg: the document chooser (IDD_FILES, caption "Files").
//
// A tree with two roots, both "My Documents": the handheld's ("\My
// Documents", folder image) and, while a card is there, the storage card's
// ("\Storage Card\My Documents", card image). Under each come its
// subfolders, one level only, each with its .txt files and books, then those
// of the base folder itself. A document with a place kept in the reading
// history is shown in bold, its tooltip naming the page.
// A double-click (or Enter) on a document that exists ends the run with IDOK,
// m_bChosen 1 and its device path in m_strSelected; the "X" bar, Escape and
// the title bar's close end it with IDCANCEL and m_bChosen 0.

#include <QIcon>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "ui/dialog.h"
#include "ui/enter_guard.h"

class IPlatform;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Each tree item keeps its image index (an ETreeImage as int) under this data
// role of column 0: the image list's index, which the chooser reads back to
// tell the storage card's root.
inline constexpr int TREE_IMAGE_ROLE = Qt::UserRole;

class CFilesDlg : public CDialog {
 public:
  // `platform` maps the device paths to folders of this machine; it outlives
  // the dialog. `parent` is the owner window; the chooser opens over it.
  explicit CFilesDlg(IPlatform& platform, QWidget* parent = nullptr);
  ~CFilesDlg() override;

  // Builds the tree anew from the file system; m_bChosen = 0. Never throws:
  // a folder that is missing or cannot be read adds nothing.
  bool StartChooser();

  // The documents to mark as having a kept place, by device path, with the
  // page of each; read by the next StartChooser.
  void SetSavedPlaces(std::map<std::u16string, int32_t> pages) { m_savedPages = std::move(pages); }

  // The double-click on the tree's current item. An item with children, a
  // folder, a root, or a file that is gone chooses nothing and the chooser
  // stays open (m_strSelected then holds the refused path, once built).
  void ChooseItem();

  std::u16string m_strSelected;       // device path built by ChooseItem
  uint8_t m_bChosen = 0;              // 1: a document was chosen
  QTreeWidget* m_tree = nullptr;      // IDC_TREE
  QPushButton* m_btnClose = nullptr;  // IDC_FILES_CLOSE
  std::array<QIcon, 3> m_images;      // indexed by ETreeImage

 protected:
  bool OnInitDialog() override { return StartChooser(); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ListBase(std::u16string_view baseFolder, int rootImage);
  QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const std::string& hostName, int image);
  void AddDocuments(QTreeWidgetItem* parent, const std::filesystem::path& folder,
                    const std::u16string& deviceFolder);

  IPlatform& m_platform;
  std::map<std::u16string, int32_t> m_savedPages;
  CEnterGuard m_enter;  // Enter on the tree, in this dialog
};
