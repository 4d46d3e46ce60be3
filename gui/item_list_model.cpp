#include "gui/item_list_model.h"

#include <algorithm>

#include "gui/qt_text.h"

namespace zuzi {

ItemListModel::ItemListModel(QObject* parent) : QAbstractTableModel(parent) {}

ItemListModel::~ItemListModel() = default;

void ItemListModel::append_rows(std::vector<ItemRow*> rows) {
  rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
  if (rows.empty()) return;
  const int first = count();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.reserve(rows_.size() + rows.size());
  for (ItemRow* row : rows) {
    Entry entry{std::unique_ptr<ItemRow, RowFree>(row), from_gbk(row->title), from_gbk(row->price),
                QString()};
    rows_.push_back(std::move(entry));
  }
  endInsertRows();
}

const ItemRow* ItemListModel::row_at(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return rows_[static_cast<size_t>(index)].row.get();
}

void ItemListModel::set_row_state(int index, ItemRowState state) {
  if (index < 0 || index >= count()) return;
  rows_[static_cast<size_t>(index)].row->state = state;
}

void ItemListModel::set_status_text(int index, const QString& text) {
  if (index < 0 || index >= count()) return;
  QString& status = rows_[static_cast<size_t>(index)].status;
  if (status == text) return;
  status = text;
  const QModelIndex cell = this->index(index, kStatusColumn);
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void ItemListModel::remove_rows(std::vector<int> indexes) {
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  // From the end, a run of neighbours at a time.
  for (size_t i = indexes.size(); i > 0;) {
    const int last = indexes[--i];
    int first = last;
    while (i > 0 && indexes[i - 1] == first - 1) first = indexes[--i];
    if (first < 0 || last >= count()) continue;
    beginRemoveRows(QModelIndex(), first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    endRemoveRows();
  }
}

void ItemListModel::clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count();
}

int ItemListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count()) return {};
  const Entry& entry = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kTitleColumn:
          return entry.title;
        case kPriceColumn:
          return entry.price;
        case kStatusColumn:
          return entry.status;
        default:
          return {};
      }
    case Qt::ToolTipRole:
      return index.column() == kTitleColumn ? QVariant(entry.title) : QVariant();
    case Qt::TextAlignmentRole:
      return index.column() == kStatusColumn ? QVariant(Qt::AlignCenter)
                                             : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole) {
    return section == kStatusColumn ? QVariant(Qt::AlignCenter)
                                    : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case kTitleColumn:
      return QStringLiteral("宝贝标题");
    case kPriceColumn:
      return QStringLiteral("价格");
    case kStatusColumn:
      return QStringLiteral("状态");
    default:
      return {};
  }
}

}  // namespace zuzi
