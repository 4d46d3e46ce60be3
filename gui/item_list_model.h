// The item list's rows: title, price and status of every item, in the order they were
// added. The model owns its rows: a row lives until it is removed or the model goes.
// Runs on the GUI thread; workers reach it through the frontend and read copies.
//
// Titles and prices show as the package will have them: the seller's edit of the row,
// else the listing rules' result. While no package job runs, both are editable; an
// edited cell shows in bold.
//
// The status column shows what the last package job made of each row, kept until the
// next job starts or the row is edited: 下载中, 完成, 图片失败 N 张, 需修改 (the
// marketplace would refuse it), 未完成 (the job ended before it). The cell's tooltip
// names the failed pictures and the findings. ItemRow::state is the job's own.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/item_row.h"
#include "package/download_worker.h"
#include "package/listing_rules.h"

namespace zuzi {

class ItemListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kTitleColumn = 0, kPriceColumn = 1, kStatusColumn = 2, kColumnCount = 3 };

  explicit ItemListModel(QObject* parent = nullptr);
  ~ItemListModel() override;

  // Appends the rows (taking ownership of each; null entries are skipped).
  void append_rows(std::vector<ItemRow*> rows);
  void append_row(ItemRow* row) { append_rows({row}); }
  // The row at index, or null; it stays the model's.
  const ItemRow* row_at(int index) const;
  void set_row_state(int index, ItemRowState state);

  // What a package job made of a row.
  enum class JobMark { kNone, kDownloading, kDone, kPicturesFailed, kRefused, kNotReached };
  // A job starts: every row's mark goes.
  void clear_job_marks();
  void mark_item_started(int index);
  void mark_item_ended(const ItemReport& report);
  // The job has ended: the rows of refusedIds need editing, and rows the job did not
  // finish are marked so.
  void mark_job_ended(const std::set<std::string>& refusedIds);
  JobMark job_mark(int index) const;
  int count_marked(JobMark mark) const;
  // The rules the titles and prices are shown with (at first the installed ones).
  void set_rules(const ListingRules& rules);
  // The row's edits as the package job sees them.
  static ListingEdits edits_of(const ItemRow& row);
  // Removes the rows at the given indexes (any order, duplicates allowed).
  void remove_rows(std::vector<int> indexes);
  void clear();
  int count() const { return static_cast<int>(rows_.size()); }
  // What the cell at row and column shows; for sorting, without copies.
  const QString& shown_text(int row, int column) const;
  // The price shown at row as a number; none when it is not one.
  std::optional<double> shown_price(int row) const { return rows_[row].priceValue; }

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A title (at most 60 GBK bytes) or a price (digits, at most two decimals, above 0) as
  // typed: the row's edit. Refused otherwise, and while a package job runs.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  struct RowFree {
    void operator()(ItemRow* row) const { item_row_free(row); }
  };
  struct Entry {
    std::unique_ptr<ItemRow, RowFree> row;
    QString title;  // the GBK texts as shown
    QString price;
    QString status;
    std::optional<double> priceValue;  // the price as a number, when it is one
    JobMark mark = JobMark::kNone;
    QStringList failedPictures;
    QStringList findings;
  };
  // The title and price shown for the row.
  void show_fields(Entry* entry) const;
  // Sets a row's mark and the status text derived from it.
  void set_mark(int index, JobMark mark);

  std::vector<Entry> rows_;
  ListingRules rules_;
};

// The list as it is shown: the model's rows sorted by title (in Chinese collation),
// price (as a number) or state, the model's own order until a column is chosen. A sort
// holds while rows are added or change. Equal rows keep the model's order.
class ItemSortModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit ItemSortModel(ItemListModel* model, QObject* parent = nullptr);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  const ItemListModel* model_;
  QCollator collator_;
};

// The list's cell editors: a title that stays within 60 GBK bytes, a price of digits
// with at most two decimals.
class ItemEditDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
};

}  // namespace zuzi
