#include "ui/files_dlg.h"

#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTreeWidget>
#include <algorithm>
#include <system_error>
#include <vector>

#include "document/book_text.h"
#include "platform/platform.h"
#include "ui/dialog_units.h"
#include "ui/images.h"
#include "ui/tree_dialog.h"

namespace fs = std::filesystem;

namespace {

// Item data beside the text and the image index: a mark for a name that has
// no device spelling (see AddItem).
constexpr int NO_DEVICE_NAME_ROLE = TREE_IMAGE_ROLE + 1;

const QString CARD_PREFIX = QStringLiteral("\\Storage Card");

struct CEntry {
  std::string name;  // as the host file system spells it (bytes, UTF-8 as a rule)
  QString shown;
  bool folder = false;
};

// The entries of `folder`, in the order a file manager shows them: by name
// without regard to letter case, ties by the bytes of the name. A folder that
// is missing or cannot be read gives what was read before the failure.
std::vector<CEntry> ListFolder(const fs::path& folder) {
  std::vector<CEntry> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    CEntry entry;
    entry.name = it->path().filename().native();
    if (entry.name == "." || entry.name == "..") continue;
    entry.shown = QString::fromUtf8(entry.name);
    std::error_code typeError;
    entry.folder = it->is_directory(typeError);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const CEntry& a, const CEntry& b) {
    const int byCase = QString::compare(a.shown, b.shown, Qt::CaseInsensitive);
    return byCase != 0 ? byCase < 0 : a.name < b.name;
  });
  return entries;
}

// The "*.txt" pattern: the name ends in ".txt" in any letter case. Whether the
// entry is a file is not asked, so a folder named x.txt matches too.
bool MatchesTxt(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string tail = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 't' && lower(tail[2]) == 'x' && lower(tail[3]) == 't';
}

// The tree's connecting lines, which the desktop style leaves out: a dotted
// line down each level as far as its last item, a stub across to every
// item, and a boxed plus or minus on items that have children.
class CTreeLinesStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_IndicatorBranch) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const QRect& r = option->rect;
    const QPoint c = r.center();
    const QColor lineColour = option->palette.color(QPalette::Dark);
    painter->save();
    painter->setPen(QPen(lineColour, 1, Qt::DotLine));
    if (option->state & State_Item) {
      // This level's line comes down to the item and goes on past it when a
      // sibling follows.
      painter->drawLine(c.x(), r.top(), c.x(),
                        (option->state & State_Sibling) ? r.bottom() : c.y());
      painter->drawLine(c.x(), c.y(), r.right(), c.y());
    } else if (option->state & State_Sibling) {
      painter->drawLine(c.x(), r.top(), c.x(), r.bottom());  // on to a later sibling
    }
    if (option->state & State_Children) {
      const QRect box(c.x() - 4, c.y() - 4, 8, 8);
      painter->setPen(lineColour);
      painter->setBrush(option->palette.color(QPalette::Base));
      painter->drawRect(box);
      painter->setPen(option->palette.color(QPalette::Text));
      painter->drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
      if (!(option->state & State_Open)) painter->drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);
    }
    painter->restore();
  }
};

}  // namespace

CFilesDlg::CFilesDlg(IPlatform& platform, QWidget* parent) : CDialog(parent), m_platform(platform) {
  setWindowTitle(QStringLiteral("Files"));
  setFixedSize(Units(0, 0, 142, 159).size());
  // The chooser takes the reader window's place, as it did on the handheld's
  // screen; the tree then takes what the template's margins leave.
  SetPlacement(EPlacement::CoverOwner);

  // Template order, which is also the tab order: the tree, then the bar.
  m_tree = new QTreeWidget(this);
  m_tree->setHeaderHidden(true);
  m_tree->setColumnCount(1);
  m_tree->setRootIsDecorated(true);  // buttons and lines at the roots too
  auto* lines = new CTreeLinesStyle(QStyleFactory::create(m_tree->style()->name()));
  lines->setParent(m_tree);
  m_tree->setStyle(lines);
  m_tree->installEventFilter(this);
  m_tree->setAccessibleName(QStringLiteral("Documents"));
  m_tree->setAccessibleDescription(
      QStringLiteral("Enter opens the document; a document in bold has a kept place"));

  // Enter belongs to the tree (it opens the current document).
  m_btnClose = AddCloseBarOverTree(this, m_tree);
  m_btnClose->setAccessibleName(QStringLiteral("Close"));
  m_btnClose->setAccessibleDescription(QStringLiteral("Closes the list; key Escape"));
  connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { ChooseItem(); });
}

CFilesDlg::~CFilesDlg() = default;

bool CFilesDlg::StartChooser() {
  m_bChosen = 0;
  m_images = {TreeImage(ETreeImage::Folder), TreeImage(ETreeImage::Document),
              TreeImage(ETreeImage::Card)};
  m_tree->clear();
  ListBase(u"\\My Documents", int(ETreeImage::Folder));
  // The card's root only while a card is there.
  const std::optional<fs::path> card = m_platform.HostPath(u"\\Storage Card");
  std::error_code error;
  if (card && fs::is_directory(*card, error)) {
    ListBase(u"\\Storage Card\\My Documents", int(ETreeImage::Card));
  }
  m_tree->setFocus();
  return true;
}

void CFilesDlg::ListBase(std::u16string_view baseFolder, int rootImage) {
  QTreeWidgetItem* root = AddItem(nullptr, "My Documents", rootImage);
  // Both roots bear the same name; what a screen reader says beside it tells
  // them apart.
  root->setData(0, Qt::AccessibleDescriptionRole,
                rootImage == int(ETreeImage::Card) ? QStringLiteral("On the storage card")
                                                   : QStringLiteral("Your documents folder"));
  const std::optional<fs::path> base = m_platform.HostPath(baseFolder);
  if (!base) return;  // no such folder here, such as the card when none is in
  for (const CEntry& entry : ListFolder(*base)) {
    if (!entry.folder) continue;
    QTreeWidgetItem* folder = AddItem(root, entry.name, int(ETreeImage::Folder));
    AddDocuments(folder, *base / entry.name,
                 std::u16string(baseFolder) + u'\\' + entry.shown.toStdU16String());
  }
  AddDocuments(root, *base, std::u16string(baseFolder));
}

void CFilesDlg::AddDocuments(QTreeWidgetItem* parent, const fs::path& folder,
                             const std::u16string& deviceFolder) {
  for (const CEntry& entry : ListFolder(folder)) {
    // Beside "*.txt", the books: "*.fb2", "*.fb2.zip", "*.epub" in any case.
    if (!MatchesTxt(entry.name) && BookFormatOf(entry.name) == EBookFormat::NotABook) continue;
    QTreeWidgetItem* item = AddItem(parent, entry.name, int(ETreeImage::Document));
    const auto saved = m_savedPages.find(deviceFolder + u'\\' + entry.shown.toStdU16String());
    if (saved == m_savedPages.end()) continue;
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
    const QString place = QStringLiteral("Reading stopped on page %1").arg(saved->second);
    item->setToolTip(0, place);
    item->setData(0, Qt::AccessibleDescriptionRole, place);
  }
}

QTreeWidgetItem* CFilesDlg::AddItem(QTreeWidgetItem* parent, const std::string& hostName,
                                    int image) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
  const QString shown = QString::fromUtf8(hostName);
  item->setText(0, shown);
  item->setIcon(0, m_images[size_t(image)]);
  item->setData(0, TREE_IMAGE_ROLE, image);
  // A name that is not valid UTF-8 is shown with replacement characters, and
  // a name with a backslash would split into two device path components. The
  // path built from either names some other file or none, so such an item,
  // and everything under it, can never be chosen.
  if (shown.toUtf8().toStdString() != hostName || shown.contains(QLatin1Char('\\'))) {
    item->setData(0, NO_DEVICE_NAME_ROLE, true);
  }
  return item;
}

void CFilesDlg::ChooseItem() {
  QTreeWidgetItem* item = m_tree->currentItem();
  if (!item || item->childCount() > 0) return;  // a folder with items only expands

  QString path = QLatin1Char('\\') + item->text(0);
  bool onCard = false;
  bool deviceName = !item->data(0, NO_DEVICE_NAME_ROLE).toBool();
  // The item's own image is not looked at: only a parent tells the card.
  for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent()) {
    path.prepend(QLatin1Char('\\') + parent->text(0));
    if (parent->data(0, TREE_IMAGE_ROLE).toInt() == int(ETreeImage::Card)) onCard = true;
    if (parent->data(0, NO_DEVICE_NAME_ROLE).toBool()) deviceName = false;
  }
  if (onCard) path.prepend(CARD_PREFIX);
  m_strSelected = path.toStdU16String();
  if (!deviceName) return;

  const std::optional<fs::path> host = m_platform.HostPath(m_strSelected);
  if (!host) return;
  std::error_code error;
  const fs::file_status status = fs::status(*host, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return;
  m_bChosen = 1;
  accept();
}

bool CFilesDlg::eventFilter(QObject* watched, QEvent* event) {
  if (TreeEnterChooses(watched, event, m_tree, m_enter, [this] { ChooseItem(); })) return true;
  return CDialog::eventFilter(watched, event);
}
