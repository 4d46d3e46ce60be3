/*
 * Holds the collected items as table rows with title, price and job status, and supplies their
 * sorting and their cell editors. What is shown is worked out once per change and cached as text
 * beside the row, so painting and sorting read the cache. New rules, a typed edit or an appended
 * row must therefore pass through show_fields. Job reports arrive as row indexes and become marks,
 * from which the status text is made. The sort model reads the cached values directly, and the
 * delegate filters typing before setData checks it again.
 */
#include "gui/item_list_model.h"

#include <QFont>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QValidator>
#include <algorithm>

#include "core/job_state.h"
#include "gui/qt_text.h"

namespace zuzi {

ItemListModel::ItemListModel(QObject* parent)
    : QAbstractTableModel(parent), rules_(listing_rules_installed()) {}

// A field without its flag stays unset in the result, so an edit to an empty text can be told from
// no edit.
ListingEdits ItemListModel::edits_of(const ItemRow& row) {
  ListingEdits edits;
  if (row.hasEditedTitle) edits.titleGbk = row.editedTitle;
  if (row.hasEditedPrice) edits.price = row.editedPrice;
  return edits;
}

// A typed value wins over the listing rules, and the rules win over the collected value. The row
// itself is not changed, so the rules can be applied afresh later.
void ItemListModel::show_fields(Entry* entry) const {
  const ItemRow& row = *entry->row;
  if (row.hasEditedTitle) {
    entry->title = from_gbk(row.editedTitle);
  } else {
    entry->title = from_gbk(listing_title(row.title, rules_, nullptr, nullptr).c_str());
  }
  std::string price = row.price;
  if (row.hasEditedPrice) {
    price = row.editedPrice;
  } else if (rules_.hasPrice) {
    bool raised = false;
    listing_price(row.price, rules_, &price, &raised);
  }
  entry->price = from_gbk(price.c_str());
  // Sorting uses this number instead of the text: "12.50" is kept as 12.5, while an empty price
  // has no value.
  bool number = false;
  const double value = entry->price.toDouble(&number);
  entry->priceValue = number ? std::optional<double>(value) : std::nullopt;
}

void ItemListModel::set_rules(const ListingRules& rules) {
  rules_ = rules;
  for (Entry& entry : rows_) show_fields(&entry);
  // An empty list has no last row to name, so no change is announced for it. The status column is
  // left out because rules do not affect it.
  if (!rows_.empty()) emit dataChanged(index(0, kTitleColumn), index(count() - 1, kPriceColumn));
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  // Cells are editable only while no job runs, and the status never is.
  if (index.isValid() && index.column() != kStatusColumn && JobState.load() == kJobIdle) {
    flags |= Qt::ItemIsEditable;
  }
  return flags;
}

bool ItemListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The job state is tested again here because an editor opened while idle may be committed after
  // a job has started.
  if (role != Qt::EditRole || !index.isValid() || index.row() >= count() ||
      JobState.load() != kJobIdle) {
    return false;
  }
  Entry& entry = rows_[static_cast<size_t>(index.row())];
  const std::string typed = value.toString().toStdString();
  if (index.column() == kTitleColumn) {
    // Returning before the row is touched keeps the old title when the typed one is refused. The
    // check works on UTF-8; the row stores GBK.
    if (!typed_title_valid(typed)) return false;
    item_row_set_edited_title(entry.row.get(), utf8_to_gbk(typed).c_str());
  } else if (index.column() == kPriceColumn) {
    if (!typed_price_valid(typed)) return false;
    item_row_set_edited_price(entry.row.get(), typed.c_str());
  } else {
    return false;
  }
  // The cached text has to be rebuilt before the views are told, or they would repaint the old
  // value.
  show_fields(&entry);
  emit dataChanged(index, index);
  // An edited row is no longer what the last job made of it.
  if (entry.mark != JobMark::kNone) set_mark(index.row(), JobMark::kNone);
  return true;
}

ItemListModel::~ItemListModel() = default;

// Takes ownership of the rows passed in.
void ItemListModel::append_rows(std::vector<ItemRow*> rows) {
  // Null entries go first because the range announced to the views must match what is inserted.
  // With 5 rows held and 3 passed of which one is null, the range is 5 to 6.
  rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
  if (rows.empty()) return;
  const int first = count();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.reserve(rows_.size() + rows.size());
  for (ItemRow* row : rows) {
    Entry entry;
    entry.row.reset(row);
    show_fields(&entry);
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
  // No change signal is sent, since no column or role shows this state.
  rows_[static_cast<size_t>(index)].row->state = state;
}

// Lists of failed pictures and findings must be filled in before the call: the status text counts
// the pictures, and the signal makes views read the tooltip again.
void ItemListModel::set_mark(int index, JobMark mark) {
  if (index < 0 || index >= count()) return;
  Entry& entry = rows_[static_cast<size_t>(index)];
  entry.mark = mark;
  // A fresh start or a cleared mark drops the details of the previous job; the other marks keep
  // them for the tooltip.
  if (mark == JobMark::kNone || mark == JobMark::kDownloading) {
    entry.failedPictures.clear();
    entry.findings.clear();
  }
  QString text;
  switch (mark) {
    case JobMark::kNone:
      break;
    case JobMark::kDownloading:
      text = QStringLiteral("下载中");
      break;
    case JobMark::kDone:
      text = QStringLiteral("完成");
      break;
    case JobMark::kPicturesFailed:
      text = QStringLiteral("图片失败 %1 张").arg(entry.failedPictures.size());
      break;
    case JobMark::kRefused:
      text = QStringLiteral("需修改");
      break;
    case JobMark::kNotReached:
      text = QStringLiteral("未完成");
      break;
  }
  entry.status = text;
  const QModelIndex cell = this->index(index, kStatusColumn);
  emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole});
}

void ItemListModel::clear_job_marks() {
  for (int r = 0; r < count(); ++r) {
    // Unmarked rows are passed over, which spares the views a signal for each of them.
    if (rows_[static_cast<size_t>(r)].mark != JobMark::kNone) set_mark(r, JobMark::kNone);
  }
}

void ItemListModel::mark_item_started(int index) { set_mark(index, JobMark::kDownloading); }

void ItemListModel::mark_item_ended(const ItemReport& report) {
  const int index = report.index;
  if (index < 0 || index >= count()) return;
  Entry& entry = rows_[static_cast<size_t>(index)];
  entry.failedPictures.clear();
  entry.findings.clear();
  for (const std::string& address : report.failedPictures) entry.failedPictures << qs(address);
  for (const std::string& finding : report.findings) entry.findings << qs(finding);
  // The worst outcome decides the mark: not done, then findings, then failed pictures. A finished
  // item with 1 finding and 2 failed pictures is marked as refused, and its tooltip still lists
  // both kinds.
  JobMark mark = JobMark::kDone;
  if (!report.done) {
    mark = JobMark::kNotReached;
  } else if (!entry.findings.isEmpty()) {
    mark = JobMark::kRefused;
  } else if (!entry.failedPictures.isEmpty()) {
    mark = JobMark::kPicturesFailed;
  }
  set_mark(index, mark);
}

// Run after the last item report. Rows that were never started or are still downloading become not
// reached, and that stands even if their id was refused. A row marked done whose id is in the set
// changes to refused.
void ItemListModel::mark_job_ended(const std::set<std::string>& refusedIds) {
  for (int r = 0; r < count(); ++r) {
    Entry& entry = rows_[static_cast<size_t>(r)];
    if (entry.mark == JobMark::kNone || entry.mark == JobMark::kDownloading) {
      set_mark(r, JobMark::kNotReached);
    } else if (entry.mark != JobMark::kNotReached && refusedIds.count(entry.row->numId) != 0) {
      // Findings from the item's own report are more exact, so the general line is added only when
      // there are none.
      if (entry.findings.isEmpty()) entry.findings << QStringLiteral("导入时会被拒绝（详见日志）");
      set_mark(r, JobMark::kRefused);
    }
  }
}

ItemListModel::JobMark ItemListModel::job_mark(int index) const {
  if (index < 0 || index >= count()) return JobMark::kNone;
  return rows_[static_cast<size_t>(index)].mark;
}

int ItemListModel::count_marked(JobMark mark) const {
  return static_cast<int>(
      std::count_if(rows_.begin(), rows_.end(), [mark](const Entry& e) { return e.mark == mark; }));
}

void ItemListModel::remove_rows(std::vector<int> indexes) {
  // Sorting and dropping duplicates lets neighbours be joined: {7, 3, 4, 4} becomes {3, 4, 7},
  // which is removed as 7 and then as 3 to 4. Working from the end keeps the smaller indexes
  // valid.
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  // From the end, a run of neighbours at a time.
  for (size_t i = indexes.size(); i > 0;) {
    const int last = indexes[--i];
    int first = last;
    while (i > 0 && indexes[i - 1] == first - 1) first = indexes[--i];
    // A run that reaches outside the list is skipped as a whole.
    if (first < 0 || last >= count()) continue;
    beginRemoveRows(QModelIndex(), first, last);
    // The end of erase is exclusive, hence the 1 added to last; the range announced to the views
    // includes it.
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
  // Cells have no children, so a valid parent must report zero rows.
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
    case Qt::EditRole:
      // An editor opens with the text shown, with the rules already applied, not with the
      // collected value.
      return index.column() == kStatusColumn ? QVariant() : data(index, Qt::DisplayRole);
    case Qt::FontRole: {
      // Bold marks values the user typed; a title or price changed by the rules stays in the
      // normal font.
      const bool edited = (index.column() == kTitleColumn && entry.row->hasEditedTitle) ||
                          (index.column() == kPriceColumn && entry.row->hasEditedPrice);
      if (!edited) return {};
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    case Qt::ToolTipRole:
      if (index.column() == kTitleColumn) return entry.title;
      // The tooltip gives the addresses and findings behind the short status, one a line; with
      // neither there is no tooltip.
      if (index.column() == kStatusColumn) {
        QStringList lines;
        if (!entry.failedPictures.isEmpty()) {
          lines << QStringLiteral("下载失败的图片：") << entry.failedPictures;
        }
        if (!entry.findings.isEmpty()) lines << QStringLiteral("需修改：") << entry.findings;
        if (!lines.isEmpty()) return lines.join(QLatin1Char('\n'));
      }
      return {};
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

// The row must be in range, as it is not checked. The reference points into the cached entry, so
// it must not be kept across a change to the rows.
const QString& ItemListModel::shown_text(int row, int column) const {
  const Entry& entry = rows_[static_cast<size_t>(row)];
  switch (column) {
    case kTitleColumn:
      return entry.title;
    case kPriceColumn:
      return entry.price;
    default:
      return entry.status;
  }
}

ItemSortModel::ItemSortModel(ItemListModel* model, QObject* parent)
    : QSortFilterProxyModel(parent),
      model_(model),
      collator_(QLocale(QLocale::Chinese, QLocale::China)) {
  // Digits compare as numbers, so a title with 2 comes before one with 10.
  collator_.setNumericMode(true);
  setSourceModel(model);
  // Rows are placed again when their data changes, so a proxy row number may not outlast an edit
  // or a status change.
  setDynamicSortFilter(true);
}

bool ItemSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // These are source model indexes, so the row numbers fit the model's cached values and also give
  // the order of adding.
  const int a = left.row();
  const int b = right.row();
  if (left.column() == ItemListModel::kPriceColumn) {
    // A price that is no number (none given) sorts before every number.
    const std::optional<double> x = model_->shown_price(a);
    const std::optional<double> y = model_->shown_price(b);
    // Exactly one side has a number here, and the left is smaller when that is the right one: an
    // empty price against 5 gives true, and 5 against an empty price gives false.
    if (x.has_value() != y.has_value()) return y.has_value();
    // Equal prices, and two rows without a number, fall through to the row order below.
    if (x && *x != *y) return *x < *y;
  } else if (const int order = collator_.compare(model_->shown_text(a, left.column()),
                                                 model_->shown_text(b, right.column()));
             order != 0) {
    return order < 0;
  }
  // Equal rows in the order they were added, whatever the sort before.
  return left.row() < right.row();
}

namespace {

// A title may hold at most 60 bytes in GBK and no control character, checked as it is
// typed; an empty one may be passed through while typing but is never taken.
class TitleValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    // Intermediate lets the user clear the field and type anew, while the editor does not accept
    // it as finished.
    if (input.isEmpty()) return Intermediate;
    return typed_title_valid(input.toStdString()) ? Acceptable : Invalid;
  }
};

}  // namespace

QWidget* ItemEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  // The cast gives null for an editor that is not a line edit, which then gets no validator. The
  // line edit is the validator's parent and deletes it.
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    if (index.column() == ItemListModel::kTitleColumn) {
      line->setValidator(new TitleValidator(line));
    } else if (index.column() == ItemListModel::kPriceColumn) {
      // Allows up to 15 digits and up to 2 decimals: "12.5" passes and the last digit of "12.345"
      // is refused. The pattern also matches an empty text and a lone point, so setData still has
      // the final check.
      line->setValidator(new QRegularExpressionValidator(
          QRegularExpression(QStringLiteral("[0-9]{0,15}(\\.[0-9]{0,2})?")), line));
    }
  }
  return editor;
}

}  // namespace zuzi
