// The item cache: one SQLite file, sql.db in the state folder, with the single table
// `cache`, and every statement the program issues against it. Texts in the table are
// GBK; parameters are always bound, never formatted into the SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zuzi {

constexpr int CACHE_FRESH_SECONDS = 1800;

// The one connection, opened at start-up; null when an existing file failed to open,
// in which case every statement below fails to prepare. Workers use it one at a time.
extern sqlite3* cacheDb;

enum class CacheOpenStatus {
  kOpened,   // cacheDb holds the connection
  kNoCache,  // an existing file could not be opened; run without a cache (cacheDb null)
  kFatal,    // a new file could not be made or its table created; end the program (-1)
};

// Opens folder + "/sql.db" with a busy time-out of 5 s, so that two programs can
// share the file. Then, in one write transaction (two programs opening at once take
// turns): on a new file creates the table unless the other program just did; purges
// rows older than CACHE_FRESH_SECONDS (a failure is ignored); and keeps one row per
// item: duplicate rows of an item are removed (the row with the highest atTime, then
// id, stays) and a unique index on num_id replaces the earlier plain one. An existing
// file without a cache table is left as it is.
// For kNoCache and kFatal *messageUtf8 holds the text to show (caption "错误").
CacheOpenStatus cache_open(const std::string& folder, std::string* messageUtf8);
// Closes cacheDb and sets it to null (tests, orderly ends).
void cache_close();

// Rows with atTime < now - CACHE_FRESH_SECONDS are deleted. False on failure.
bool cache_purge(int64_t now);
// A row is fresh while now - atTime < CACHE_FRESH_SECONDS.
inline bool cache_is_fresh(int64_t atTime, int64_t now) {
  return now - atTime < CACHE_FRESH_SECONDS;
}

// --- Item loading ---

struct CachedItem {
  std::string title;  // GBK
  std::string price;  // GBK
  int64_t atTime = 0;
};
// 1: a row was found and *out filled; 0: no row; -1: the statement failed to prepare.
int cache_lookup(std::string_view numId, CachedItem* out);
// Deletes every row of the item. A failure is ignored.
void cache_delete_item(std::string_view numId);

// The values of one new row (columns title to wireless_desc2; texts GBK).
struct CacheItemValues {
  std::string title;
  int64_t cid = 0;
  std::string locationState;
  std::string locationCity;
  std::string price;
  int64_t num = 0;
  int64_t validThru = 0;
  int64_t hasInvoice = 0;
  int64_t hasWarranty = 0;
  std::string description;
  std::string cateProps;
  std::string propsName;
  std::string picture;
  std::string propImg;
  std::string skuProps;
  std::string inputPids;
  std::string inputValues;
  std::string propAlias;
  std::string numId;
  std::string foodparame;
  std::string features;
  std::string itemSize;
  std::string itemWeight;
  std::string wirelessDesc;
  std::string subtitle;
  int64_t atTime = 0;
};

enum class CacheInsertResult {
  kStored,
  kNotPrepared,  // nothing stored; the item is still listed
  kStepFailed,   // the step did not finish: fatal ("宝贝数据保存到数据库失败")
};
// Stores the item's row. A row of the same num_id (another program may have stored
// one since the lookup) is replaced in the same statement, keeping its place (id) in
// the table; the package columns are emptied either way.
CacheInsertResult cache_insert_item(const CacheItemValues& values);

// --- Package job ---

struct ItemMedia {
  std::string picture;       // packed main pictures
  std::string propImg;       // packed SKU property pictures
  std::string description;   // GBK HTML
  std::string wirelessDesc;  // GBK
};
// 1: row found; 0: no row; -1: the statement failed to prepare.
int cache_select_item_media(std::string_view numId, ItemMedia* out);

struct ItemTexts {
  std::string description;
  std::string wirelessDesc;
};
// 1: fresh copies of both texts; 0: no row (both absent); -1: failed to prepare.
int cache_select_item_texts(std::string_view numId, ItemTexts* out);

// Stores the package forms of the pictures and both descriptions. The result is
// informational; callers ignore a failure.
bool cache_update_package_texts(std::string_view numId, std::string_view picture2,
                                std::string_view description2, std::string_view wirelessDesc2);

// The columns of a package row, in select order.
enum PackageColumn : int {
  kPkgTitle = 0,
  kPkgCid,
  kPkgStuffStatus,
  kPkgLocationState,
  kPkgLocationCity,
  kPkgItemType,
  kPkgPrice,
  kPkgAuctionIncrement,
  kPkgNum,
  kPkgValidThru,
  kPkgHasInvoice,
  kPkgHasWarranty,
  kPkgApproveStatus,
  kPkgHasShowcase,
  kPkgCateProps,
  kPkgPropsName,
  kPkgSkuProps,
  kPkgInputPids,
  kPkgInputValues,
  kPkgPropAlias,
  kPkgAutoFill,
  kPkgNumId,
  kPkgIsXinpin,
  kPkgFoodparame,
  kPkgFeatures,
  kPkgItemSize,
  kPkgItemWeight,
  kPkgSubtitle,
  kPkgPicture2,
  kPkgDescription2,
  kPkgWirelessDesc2,
  kPackageColumnCount
};

// One result row; the views are valid only during the callback. A NULL column
// reads as empty text.
struct PackageRowView {
  std::string_view columns[kPackageColumnCount];
};

// Selects the rows of the given item ids (the done rows, in list order) and hands
// each result row to onRow in table order; onRow returns false to stop early.
// Returns false when the statement failed to prepare ("sqlite3_prepare() error").
// An empty id list selects nothing and succeeds.
bool cache_select_package_rows(const std::vector<std::string>& numIds,
                               const std::function<bool(const PackageRowView&)>& onRow);

}  // namespace zuzi
