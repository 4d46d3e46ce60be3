// The item list's rows: title, price and status of every item, in the order they were
// added. The model owns its rows: a row lives until it is removed or the model goes.
// Runs on the GUI thread; workers reach it through the frontend and read copies.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <vector>

#include "core/item_row.h"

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
  void set_status_text(int index, const QString& text);
  // Removes the rows at the given indexes (any order, duplicates allowed).
  void remove_rows(std::vector<int> indexes);
  void clear();
  int count() const { return static_cast<int>(rows_.size()); }

  // QAbstractTableModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  struct RowFree {
    void operator()(ItemRow* row) const { item_row_free(row); }
  };
  struct Entry {
    std::unique_ptr<ItemRow, RowFree> row;
    QString title;  // the GBK texts as shown
    QString price;
    QString status;
  };
  std::vector<Entry> rows_;
};

}  // namespace zuzi
