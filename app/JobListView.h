#pragma once
// Qt views over a jobs::JobList: a table model and a widget that shows it in
// report view (all columns) or list view (names only), sharing one selection.

#include <QAbstractTableModel>
#include <QStackedWidget>

#include <functional>

#include "app/core/LocalJobList.h"

class QListView;
class QMenu;
class QTreeView;

class JobListModel : public QAbstractTableModel, public jobs::JobListObserver {
  Q_OBJECT

 public:
  explicit JobListModel(jobs::JobList& list, QObject* parent = nullptr);
  ~JobListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  jobs::JobList& List() { return *list_; }
  bool HasList() const { return list_ != nullptr; }

  void ListReset() override;
  void RowChanged(int row) override;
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

  QTreeView* ReportView() const { return report_; }
  QListView* ListView() const { return listView_; }
  JobListModel* Model() const { return model_; }
  jobs::JobList& List() { return model_->List(); }
  // Whether the report or list view of this list has the input focus.
  bool HasInputFocus() const;
  void SetPopupMenu(QMenu* menu) { popup_ = menu; }

  // Events of the list, as the main window binds them.
  std::function<void()> OnClick;
  std::function<void(int column)> OnColumnClick;
  std::function<void()> OnDblClick;
  std::function<void(int key)> OnKeyDown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PullSelection();
  void PushSelection();
  void ApplyViewStyle();

  JobListModel* model_;
  QTreeView* report_;
  QListView* listView_;
  QMenu* popup_ = nullptr;
  bool syncing_ = false;
};
