/*
 * Shows one jobs::JobList in two Qt item views, stacked as pages, over a single table model and a
 * single selection model. Changes in the list reach the model as observer calls and leave it as Qt
 * signals, on which the view copies the list's selection, widens number columns or switches page.
 * Selections made in the view go back to the list through PullSelection, and syncing_ keeps the
 * two directions from echoing each other. An event filter on both views turns mouse, key and drag
 * events into the public callbacks, with OnClick and OnJobDrop queued until the event in hand is
 * done.
 */
#include "app/JobListView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>

#include <unistd.h>

#include <map>
#include <set>

#include "app/Images.h"
#include "platform/text.h"

namespace {

// QString::fromStdString expects UTF-8, so Windows-1252 text has to be converted first or its
// accented letters would be garbled.
QString Ui(const std::string& cp1252) { return QString::fromStdString(platform::Cp1252ToUtf8(cp1252)); }

// Status image and state image side by side, as the list shows them before a name.
QIcon RowIcon(int stateImage, int image) {
  // Each pair of images is painted once and then served from here. A negative number leaves its
  // half transparent: (-1, 3) paints only x 16 to 31, so names stay aligned whether or not a row
  // has a state image.
  static std::map<std::pair<int, int>, QIcon> cache;
  auto key = std::make_pair(stateImage, image);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  QPixmap pm(32, 16);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    if (stateImage >= 0) p.drawPixmap(0, 0, StateImageIcon(stateImage).pixmap(16, 16));
    if (image >= 0) p.drawPixmap(16, 0, StatusImageIcon(image).pixmap(16, 16));
  }
  QIcon icon(pm);
  cache.emplace(key, icon);
  return icon;
}

// The lists alive in this process, so that a drag's data is never taken for a list
// that is gone.
std::set<const JobListView*>& LiveViews() {
  static std::set<const JobListView*> views;
  return views;
}

// Gives "pid:address" in decimal, such as "812:94022". The address is that of the QObject part,
// and DragSource reads it back as a JobListView*, which relies on QObject being the first base at
// the start of the object.
QByteArray DragPayload(const QObject* owner) {
  return QByteArray::number(static_cast<qlonglong>(::getpid())) + ":" +
         QByteArray::number(static_cast<qulonglong>(reinterpret_cast<quintptr>(owner)));
}

}  // namespace

// ---------------------------------------------------------------- model

Qt::ItemFlags JobListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid()) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList JobListModel::mimeTypes() const { return {QString::fromLatin1(kJobRowsMime)}; }

// The rows themselves are not in the data, which names only the list they leave. This works
// because the view passes itself as the model's parent; with another parent DragSource would find
// no live view.
QMimeData* JobListModel::mimeData(const QModelIndexList&) const {
  auto* data = new QMimeData;
  data->setData(kJobRowsMime, DragPayload(parent()));
  return data;
}

JobListModel::JobListModel(jobs::JobList& list, QObject* parent) : QAbstractTableModel(parent), list_(&list) {
  list_->SetObserver(this);
}

JobListModel::~JobListModel() {
  // After ListDestroyed there is no list to withdraw from, and list_ is null.
  if (list_) list_->SetObserver(nullptr);
}

void JobListModel::ListDestroyed() {
  // The pointer is cleared inside the reset, so views that ask again at its end get no rows and no
  // columns instead of reading a list that is gone.
  beginResetModel();
  list_ = nullptr;
  endResetModel();
}

int JobListModel::rowCount(const QModelIndex& parent) const {
  // A table's rows have no children, so a valid parent gives 0; otherwise the tree view would find
  // the whole list again beneath each row.
  return parent.isValid() || !list_ ? 0 : list_->Count();
}

int JobListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !list_ ? 0 : static_cast<int>(list_->Columns().size());
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
  // Only the row is checked against the list. The column must come from an index this model made,
  // as it is used directly to index Columns().
  if (!list_ || !index.isValid() || index.row() >= list_->Count()) return {};
  const jobs::JobRow& row = list_->Row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // Column 0 is the job's file name: file-system bytes, not a Windows-1252 text.
      if (index.column() == 0) return QFile::decodeName(QByteArray::fromStdString(row.caption));
      return Ui(row.Text(index.column()));
    case Qt::DecorationRole:
      if (index.column() == 0 && (row.image >= 0 || row.stateImage >= 0)) return RowIcon(row.stateImage, row.image);
      return {};
    case Qt::TextAlignmentRole:
      if (list_->Columns()[index.column()].rightAligned)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!list_ || orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(list_->Columns().size()))
    return {};
  if (role == Qt::DisplayRole) return Ui(list_->Columns()[section].caption);
  if (role == Qt::DecorationRole) {
    int image = list_->HeaderImage(section);
    if (image >= 0) return StatusImageIcon(image);
  }
  if (role == Qt::TextAlignmentRole && list_->Columns()[section].rightAligned)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

void JobListModel::ListReset() {
  beginResetModel();
  endResetModel();
  // A reset empties Qt's selection model without a selectionChanged signal, so the list's flags
  // survive it. They are put back into the view from here, which is possible only once the reset
  // has ended.
  emit modelSelectionChanged();
}

void JobListModel::RowChanged(int row) {
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Has to run before the list takes in the row, with the place the row will have, and be paired
// with RowInserted. Qt moves its selection and stored indexes by these calls.
void JobListModel::RowInserting(int row) { beginInsertRows({}, row, row); }

// Ending the insertion emits rowsInserted, on which the view reads the new row's selected flag and
// texts; the list must hold the row by now.
void JobListModel::RowInserted(int) { endInsertRows(); }

void JobListModel::SelectionChanged() { emit modelSelectionChanged(); }

void JobListModel::ViewStyleChanged() { emit viewStyleChanged(); }

// ---------------------------------------------------------------- view

JobListView::JobListView(jobs::JobList& list, QWidget* parent)
    : QStackedWidget(parent), model_(new JobListModel(list, this)), report_(new QTreeView(this)),
      listView_(new QListView(this)) {
  report_->setModel(model_);
  report_->setRootIsDecorated(false);
  report_->setUniformRowHeights(true);
  report_->setItemsExpandable(false);
  report_->setAllColumnsShowFocus(true);
  report_->setSelectionBehavior(QAbstractItemView::SelectRows);
  report_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  report_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The size of the pixmaps RowIcon paints; a smaller one would shrink the pair of images.
  report_->setIconSize(QSize(32, 16));
  report_->setDragEnabled(true);
  report_->header()->setSectionsClickable(true);
  report_->header()->setSortIndicatorShown(false);
  report_->header()->setStretchLastSection(false);
  for (int c = 0; c < static_cast<int>(list.Columns().size()); ++c)
    report_->setColumnWidth(c, list.Columns()[c].width);

  listView_->setModel(model_);
  // Must follow both setModel calls, because setModel gives a view a fresh selection model. With
  // one shared, it is enough to listen to and write to the report's.
  listView_->setSelectionModel(report_->selectionModel());
  listView_->setViewMode(QListView::ListMode);
  listView_->setFlow(QListView::TopToBottom);
  listView_->setWrapping(true);
  listView_->setResizeMode(QListView::Adjust);
  listView_->setUniformItemSizes(true);
  listView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  listView_->setIconSize(QSize(32, 16));
  listView_->setDragEnabled(true);

  addWidget(report_);
  addWidget(listView_);
  LiveViews().insert(this);
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(listView_)}) {
    // Drops are accepted so that drag events reach the viewports, where eventFilter answers them
    // before the view does.
    v->setAcceptDrops(true);
    v->setDragDropMode(QAbstractItemView::DragDrop);
    v->setDropIndicatorShown(false);
    v->setDefaultDropAction(Qt::CopyAction);
  }

  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(listView_)}) {
    v->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both objects are watched because mouse and drag events go to the viewport while key presses
    // go to the view itself.
    v->viewport()->installEventFilter(this);
    v->installEventFilter(this);
    connect(v, &QAbstractItemView::doubleClicked, this, [this] {
      if (OnDblClick) OnDblClick();
    });
  }
  connect(report_->header(), &QHeaderView::sectionClicked, this, [this](int col) {
    if (OnColumnClick) OnColumnClick(col);
  });
  connect(report_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            PullSelection(selected, deselected);
          });
  connect(model_, &JobListModel::modelSelectionChanged, this, [this] { PushSelection(); });
  // The selection model moves the selected rows down past a row put in; only the
  // new row's own selection is to be shown.
  connect(model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { PushSelection(first, last); });
  connect(model_, &JobListModel::viewStyleChanged, this, [this] { ApplyViewStyle(); });
  // For an empty list the range is 0 to -1, which WidenToValues turns away.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { WidenToValues(0, model_->rowCount() - 1); });
  connect(model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { WidenToValues(first, last); });
  connect(model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
            WidenToValues(topLeft.row(), bottomRight.row());
          });
  // The signal reports later changes only, so the first page is chosen here.
  ApplyViewStyle();
}

JobListView::~JobListView() { LiveViews().erase(this); }

JobListView* JobListView::DragSource(const QMimeData* data) {
  if (!data || !data->hasFormat(kJobRowsMime)) return nullptr;
  const QList<QByteArray> parts = data->data(kJobRowsMime).split(':');
  // The process is compared first, since an address means something only in the process that wrote
  // it.
  if (parts.size() != 2 || parts[0].toLongLong() != static_cast<qlonglong>(::getpid())) return nullptr;
  auto* view = reinterpret_cast<const JobListView*>(static_cast<quintptr>(parts[1].toULongLong()));
  // The pointer is only looked up, not followed, until it is known to be a live view.
  if (!LiveViews().count(view)) return nullptr;
  return const_cast<JobListView*>(view);
}

bool JobListView::HasInputFocus() const {
  QWidget* f = QApplication::focusWidget();
  // The focus may sit on a child of a view, and isAncestorOf is false for the widget itself, so
  // both tests are needed.
  return f && (f == report_ || f == listView_ || report_->isAncestorOf(f) || listView_->isAncestorOf(f));
}

bool JobListView::eventFilter(QObject* watched, QEvent* event) {
  // Job rows dragged over a list: only the ones this list takes (other data, such as
  // desktop files, goes on to the window).
  const QEvent::Type type = event->type();
  if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
      (watched == report_->viewport() || watched == listView_->viewport())) {
    // Drag enter and drag move events derive from QDropEvent, so one cast serves all three types.
    auto* e = static_cast<QDropEvent*>(event);
    if (e->mimeData() && e->mimeData()->hasFormat(kJobRowsMime)) {
      // With no AcceptsJobDrag set, job rows are refused. The source handed over may be nullptr.
      const bool taken = AcceptsJobDrag && AcceptsJobDrag(DragSource(e->mimeData()));
      if (!taken) {
        e->ignore();
        // True on refusal as well, which keeps the view's own drag handling away from the event.
        return true;
      }
      e->setDropAction(Qt::CopyAction);
      e->accept();
      if (type == QEvent::Drop) QMetaObject::invokeMethod(this, [this] { if (OnJobDrop) OnJobDrop(); }, Qt::QueuedConnection);
      return true;
    }
    // Anything else (files from the desktop) is the window's to take, as when dropped
    // beside the lists.
    if (OnOtherDrop) {
      OnOtherDrop(e);
      return true;
    }
  }
  if (event->type() == QEvent::ContextMenu && popup_) {
    auto* e = static_cast<QContextMenuEvent*>(event);
    popup_->popup(e->globalPos());
    return true;
  }
  // A click anywhere in the list, also below its last row (which clears the
  // selection), shows the summary once the view has handled the click.
  if (event->type() == QEvent::MouseButtonRelease &&
      (watched == report_->viewport() || watched == listView_->viewport()) &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    ClickDue();
  if (event->type() == QEvent::KeyPress && (watched == report_ || watched == listView_)) {
    // The filter runs ahead of the view, so the callback sees the selection as it was before the
    // key took effect. The key is not consumed.
    if (OnKeyDown) OnKeyDown(static_cast<QKeyEvent*>(event)->key());
  }
  return QStackedWidget::eventFilter(watched, event);
}

void JobListView::PullSelection(const QItemSelection& selected, const QItemSelection& deselected) {
  // While syncing_ is set the change came from the list, and writing it back would also run
  // OnClick for something the user did not do.
  if (syncing_ || !model_->HasList()) return;
  // Only the rows whose selection changed are read: a row put into a long list
  // must not cost a walk of every row.
  jobs::JobList& list = model_->List();
  QItemSelectionModel* sel = report_->selectionModel();
  // Both sets are walked and each row's present state is asked for. With rows 1 to 6 selected,
  // toggling 3 and 4 reports those two as deselected, and the list is left with 1, 2, 5 and 6.
  for (const QItemSelection* changed : {&selected, &deselected})
    for (const QItemSelectionRange& range : *changed)
      for (int i = range.top(); i <= range.bottom() && i < list.Count(); ++i)
        list.SetSelected(i, sel->isRowSelected(i, {}));
  // The user changed the selection (Shift+Down, Shift+click, a drag): the summary
  // follows, as after a click.
  ClickDue();
}

void JobListView::ClickDue() {
  // One call is already queued and will see the latest state, so three changes before the event
  // loop runs again give one OnClick.
  if (clickDue_) return;
  clickDue_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the callback, so that a selection change made inside OnClick can queue
        // another call.
        clickDue_ = false;
        if (OnClick) OnClick();
      },
      Qt::QueuedConnection);
}

void JobListView::PushSelection() {
  if (!model_->HasList()) return;
  // select() emits selectionChanged before it returns, so the flag has to be up around it.
  syncing_ = true;
  jobs::JobList& list = model_->List();
  QItemSelection selection;
  int start = -1;
  const int last = model_->columnCount() - 1;
  // Runs one step past the last row to close a block that reaches the end. Neighbouring rows are
  // joined into one range: selected rows 2, 3, 4 and 8 become 2 to 4 and 8 to 8.
  for (int i = 0; i <= list.Count(); ++i) {
    bool on = i < list.Count() && list.Row(i).selected;
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      selection.select(model_->index(start, 0), model_->index(i - 1, last));
      start = -1;
    }
  }
  report_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncing_ = false;
}

void JobListView::PushSelection(int first, int last) {
  if (!model_->HasList()) return;
  jobs::JobList& list = model_->List();
  QItemSelection selection;
  for (int i = first; i <= last && i < list.Count(); ++i)
    if (list.Row(i).selected) selection.select(model_->index(i, 0), model_->index(i, model_->columnCount() - 1));
  if (selection.isEmpty()) return;
  syncing_ = true;
  // Select adds to what is there, where ClearAndSelect would drop the other rows. With 2, 3, 4 and
  // 8 selected, a row put in at 4 leaves the view with 2, 3, 5 and 9, and this adds 4.
  report_->selectionModel()->select(selection, QItemSelectionModel::Select);
  syncing_ = false;
}

void JobListView::WidenToValues(int first, int last) {
  if (!model_->HasList() || first > last) return;
  const std::vector<jobs::ColumnInfo>& columns = model_->List().Columns();
  const QFontMetrics fm = report_->fontMetrics();
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    // A hidden column reports width 0 and would seem too narrow for any value.
    if (!columns[c].rightAligned || report_->isColumnHidden(c)) continue;
    // The widest text of the rows, then the room the view gives a cell of it.
    int widest = -1, widestRow = -1;
    // Measuring text is cheap next to a size hint, so only the widest row is asked for one. Widths
    // 40, 52 and 47 pick the second row; a hint of 60 then widens a column of 50 to 60, while one
    // of 70 stays. Starting from -1 lets even an empty text be picked.
    for (int r = first; r <= last; ++r) {
      const int w = fm.horizontalAdvance(model_->data(model_->index(r, c), Qt::DisplayRole).toString());
      if (w > widest) {
        widest = w;
        widestRow = r;
      }
    }
    if (widestRow < 0) continue;
    const int need = report_->sizeHintForIndex(model_->index(widestRow, c)).width();
    if (report_->columnWidth(c) < need) report_->setColumnWidth(c, need);
  }
}

void JobListView::ApplyViewStyle() {
  if (!model_->HasList()) return;
  // Model and selection are shared by the two pages, so switching needs no copying.
  setCurrentWidget(model_->List().ReportView() ? static_cast<QWidget*>(report_) : listView_);
}
