#pragma once
// Qt views over a jobs::JobList: a table model and a widget that shows it in
// report view (all columns) or list view (names only), sharing one selection.

#include <QAbstractTableModel>
#include <QStackedWidget>

#include <functional>

#include "app/core/LocalJobList.h"

class QDropEvent;
class QItemSelection;
class QListView;
class QMenu;
class QTreeView;

// The drag of job rows between the lists of one window: the data names the process
// and the list the rows come from, so a list can tell this window's other list from
// itself, from another instance and from other kinds of data.
inline constexpr char kJobRowsMime[] = "application/x-tallowmere-job-rows";

class JobListView;

class JobListModel : public QAbstractTableModel, public jobs::JobListObserver {
  Q_OBJECT

 public:
  explicit JobListModel(jobs::JobList& list, QObject* parent = nullptr);
  ~JobListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Rows start drags of the internal kind (kJobRowsMime) naming the list they leave.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

  jobs::JobList& List() { return *list_; }
  bool HasList() const { return list_ != nullptr; }

  void ListReset() override;
  void RowChanged(int row) override;
  void RowInserting(int row) override;
  void RowInserted(int row) override;
  void SelectionChanged() override;
  void ViewStyleChanged() override;
  void ListDestroyed() override;

 signals:
  void modelSelectionChanged();
  void viewStyleChanged();

 private:
  jobs::JobList* list_;  // nullptr once the list is gone
};

class JobListView : public QStackedWidget {
  Q_OBJECT

 public:
  JobListView(jobs::JobList& list, QWidget* parent = nullptr);
  ~JobListView() override;

  QTreeView* ReportView() const { return report_; }
  QListView* ListView() const { return listView_; }
  JobListModel* Model() const { return model_; }
  jobs::JobList& List() { return model_->List(); }
  // Whether the report or list view of this list has the input focus.
  bool HasInputFocus() const;
  void SetPopupMenu(QMenu* menu) { popup_ = menu; }

  // Events of the list, as the main window binds them. OnClick runs once the view
  // has handled a click in the list, and after every change of the selection made
  // in the view (keys, mouse); changes that come together run it once.
  std::function<void()> OnClick;
  std::function<void(int column)> OnColumnClick;
  std::function<void()> OnDblClick;
  std::function<void(int key)> OnKeyDown;
  // Job rows dragged over this list: whether it takes rows from `source` (nullptr for
  // rows of another process or a list that is gone). A drop that was taken runs
  // OnJobDrop once the drop has returned.
  std::function<bool(JobListView* source)> AcceptsJobDrag;
  std::function<void()> OnJobDrop;
  // Other data dragged over the list (drag enter, move and drop events).
  std::function<void(QDropEvent* event)> OnOtherDrop;
  // The list a drag's data came from, when it is a live list of this process.
  static JobListView* DragSource(const QMimeData* data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The rows of the two changes take the view's selection.
  void PullSelection(const QItemSelection& selected, const QItemSelection& deselected);
  void PushSelection();
  // Rows first..last only, as put in: selects those the list has selected.
  void PushSelection(int first, int last);
  void ApplyViewStyle();
  // Widens each right-aligned column (sizes, lengths) that is narrower than a value
  // of rows first..last: a number is never cut.
  void WidenToValues(int first, int last);
  // OnClick, once the events being handled now are done.
  void ClickDue();

  JobListModel* model_;
  QTreeView* report_;
  QListView* listView_;
  QMenu* popup_ = nullptr;
  bool syncing_ = false;
  bool clickDue_ = false;
};
