/*
 * Keeps item rows in one SQLite table, reached through the single connection cacheDb. cache_open
 * must come first: it brings the file into shape and sets cacheDb, without which the item calls
 * report failure or do nothing. Those calls compile their own statement, bind, step and finalise
 * it before returning. An item's row is written by cache_insert_item with its package columns
 * reset, completed later by cache_update_package_texts, and read back in bulk by
 * cache_select_package_rows. The insert leans on the unique index made while opening.
 */
#include "items/cache_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace zuzi {

sqlite3* cacheDb = nullptr;

namespace {

// Text affinity turns the whole numbers bound for columns such as cid and num into decimal text;
// atTime is INTEGER, so the purge compares it as a number.
const char kCreateSql[] =
    "create table cache(id INTEGER PRIMARY KEY, title text, cid text, stuff_status text, "
    "location_state text, location_city text, item_type text, price text, auction_increment "
    "text, num text, valid_thru text, has_invoice text, has_warranty text, approve_status text, "
    "has_showcase text, description text, cateProps text, props_name text, picture text, "
    "prop_img text, skuProps text, inputPids text, inputValues text, propAlias text, auto_fill "
    "text, num_id text, is_xinpin text, foodparame text, features text, item_size text, "
    "item_weight text, wireless_desc text, subtitle text, atTime INTEGER, picture2 text, "
    "description2 text, wireless_desc2 text)";

// One row per item: a unique index on num_id beside the table (the table's own
// statement stays as it is, so older programs still read the file). It also serves
// the lookups. The earlier plain index of that column gives way to it.
const char kUniqueIndexSql[] =
    "create unique index if not exists cache_num_id_one on cache(num_id)";
const char kDropOldIndexSql[] = "drop index if exists cache_num_id";
// Of the rows of one item, the one stored last (highest atTime, then id) stays.
const char kRemoveDuplicatesSql[] =
    "delete from cache where num_id is not null and exists (select 1 from cache as newer where "
    "newer.num_id = cache.num_id and (ifnull(newer.atTime, -9223372036854775808) > "
    "ifnull(cache.atTime, -9223372036854775808) or (ifnull(newer.atTime, -9223372036854775808) "
    "= ifnull(cache.atTime, -9223372036854775808) and newer.id > cache.id)))";
const char kHasTableSql[] = "select 1 from sqlite_master where type='table' and name='cache'";

const char kLookupSql[] = "select title,price,atTime from cache where num_id=? limit 0,1";
const char kDeleteSql[] = "delete from cache where num_id=?";
// The columns, the placeholders, the update list and the binds in cache_insert_item must change
// together. The conflict clause needs the unique index on num_id: without it the statement fails
// to prepare. num_id is not in the update list because it is equal already.
const char kInsertSql[] =
    "insert into cache(title, cid, stuff_status, location_state, location_city, item_type, "
    "price, auction_increment, num, valid_thru, has_invoice, has_warranty, approve_status, "
    "has_showcase, description, cateProps, props_name, picture, prop_img, skuProps, inputPids, "
    "inputValues, propAlias, auto_fill, num_id, is_xinpin, foodparame, features, item_size, "
    "item_weight, wireless_desc, subtitle, atTime, picture2, description2, wireless_desc2)"
    "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?) on conflict(num_id) do update set title=excluded.title, "
    "cid=excluded.cid, stuff_status=excluded.stuff_status, "
    "location_state=excluded.location_state, location_city=excluded.location_city, "
    "item_type=excluded.item_type, price=excluded.price, "
    "auction_increment=excluded.auction_increment, num=excluded.num, "
    "valid_thru=excluded.valid_thru, has_invoice=excluded.has_invoice, "
    "has_warranty=excluded.has_warranty, approve_status=excluded.approve_status, "
    "has_showcase=excluded.has_showcase, description=excluded.description, "
    "cateProps=excluded.cateProps, props_name=excluded.props_name, picture=excluded.picture, "
    "prop_img=excluded.prop_img, skuProps=excluded.skuProps, inputPids=excluded.inputPids, "
    "inputValues=excluded.inputValues, propAlias=excluded.propAlias, "
    "auto_fill=excluded.auto_fill, is_xinpin=excluded.is_xinpin, "
    "foodparame=excluded.foodparame, features=excluded.features, "
    "item_size=excluded.item_size, item_weight=excluded.item_weight, "
    "wireless_desc=excluded.wireless_desc, subtitle=excluded.subtitle, atTime=excluded.atTime, "
    "picture2=excluded.picture2, description2=excluded.description2, "
    "wireless_desc2=excluded.wireless_desc2";
// Ends inside the open bracket; cache_select_package_rows adds the placeholders and the rest. The
// column order must match PackageColumn, which indexes the result.
const char kPackageSqlHead[] =
    "select title, cid, stuff_status, location_state, location_city, item_type, price, "
    "auction_increment, num, valid_thru, has_invoice, has_warranty, approve_status, "
    "has_showcase, cateProps, props_name, skuProps, inputPids, inputValues, propAlias, "
    "auto_fill, num_id, is_xinpin, foodparame, features, item_size, item_weight, subtitle, "
    "picture2, description2, wireless_desc2 from cache where num_id in (";
const char kMediaSql[] =
    "select picture, prop_img, description, wireless_desc from cache where num_id=? limit 0,1";
const char kTextsSql[] = "select description, wireless_desc from cache where num_id=? limit 0,1";
const char kUpdateSql[] =
    "update cache set picture2=?, description2=?, wireless_desc2=? where num_id=?";

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // A null db or SQL that does not compile leaves stmt_ null, so ok() must be asked before any
  // bind or step. The length is passed along, so the text needs no closing zero.
  Statement(sqlite3* db, std::string_view sql) {
    if (db != nullptr) {
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT: the statement keeps its own copy.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind_int(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  int step() { return sqlite3_step(stmt_); }

  std::string_view column_view(int index) const {
    // The text is asked for before its length, because reading it may convert the value and the
    // length must be that of the converted form. The view points into memory of the statement and
    // dies with the next step or with the statement.
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (text == nullptr) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<size_t>(sqlite3_column_bytes(stmt_, index))};
  }
  std::string column_text(int index) const { return std::string(column_view(index)); }
  int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool regular_file_exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool exec(sqlite3* db, const char* sql, std::string* errorText = nullptr) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  // errorText has a meaning only when false is returned: after a success it holds whatever
  // sqlite3_errmsg gives. The text is copied before sqlite3_free releases the original.
  if (errorText != nullptr) *errorText = error != nullptr ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

bool has_cache_table(sqlite3* db) {
  Statement st(db, kHasTableSql);
  return st.ok() && st.step() == SQLITE_ROW;
}

// The steps of opening that change the file, in one write transaction, so that two
// programs opening the same file at once do them one after the other: the table of a
// new file (when the other program has not made it already), the purge, and the
// mending of a file written before each item had one row. A file that has no cache
// table is left as it is. False only when the table of a new file cannot be made
// (*error holds SQLite's text).
bool prepare_file(sqlite3* db, bool existed, std::string* error) {
  // IMMEDIATE takes the write lock here rather than at the first write, so another program cannot
  // outdate the table check below. Without the lock an existing file is used as it stands, but a
  // new one has no sure table yet and counts as failed.
  if (!exec(db, "BEGIN IMMEDIATE", error)) return existed;
  if (!existed && !has_cache_table(db) && !exec(db, kCreateSql, error)) {
    exec(db, "ROLLBACK");
    return false;
  }
  if (!has_cache_table(db)) {
    exec(db, "ROLLBACK");
    return true;
  }
  char purge[64];
  std::snprintf(purge, sizeof purge, "delete from cache where atTime < %lld",
                static_cast<long long>(now_seconds() - CACHE_FRESH_SECONDS));
  // A failed purge is ignored; the mending and the new table still count.
  exec(db, purge);
  // The order matters: the unique index cannot be made while two rows share a num_id. Of rows with
  // id 3, 4 and 5 and atTime 100, 90 and 100 for one item, row 5 stays: 4 is older and 3 loses the
  // tie by id. A NULL atTime ranks lowest; rows with a NULL num_id all stay, since a unique index
  // lets NULLs repeat.
  const bool mended =
      exec(db, kRemoveDuplicatesSql) && exec(db, kDropOldIndexSql) && exec(db, kUniqueIndexSql);
  // A new file is committed even when the mending failed, because its table must stay. An existing
  // file is rolled back instead, purge included, which also brings back an index just dropped. If
  // the commit itself fails, the second rollback keeps the connection from staying inside a
  // transaction.
  if (!exec(db, mended || !existed ? "COMMIT" : "ROLLBACK", error)) {
    exec(db, "ROLLBACK");
    return existed;
  }
  return true;
}

}  // namespace

CacheOpenStatus cache_open(const std::string& folder, std::string* messageUtf8) {
  std::string scratch;
  if (messageUtf8 == nullptr) messageUtf8 = &scratch;
  messageUtf8->clear();
  cache_close();

  const std::string path = folder + "/sql.db";
  // Asked before sqlite3_open, which may create a missing file; afterwards new and existing could
  // not be told apart.
  const bool existed = regular_file_exists(path);

  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    *messageUtf8 = std::string("打开数据库时出错:\n\n") +
                   (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return existed ? CacheOpenStatus::kNoCache : CacheOpenStatus::kFatal;
  }
  // zuzi and zuzi-cli may share the file.
  sqlite3_busy_timeout(db, 5000);

  std::string error;
  if (!prepare_file(db, existed, &error)) {
    *messageUtf8 = "创建表[cache]时出错:\n\n" + error;
    sqlite3_close(db);
    return CacheOpenStatus::kFatal;
  }
  // Published only once the file is prepared, so a failed open leaves cacheDb null.
  cacheDb = db;
  return CacheOpenStatus::kOpened;
}

// May be called repeatedly, but not from inside onRow: sqlite3_close refuses to close a connection
// while one of its statements is open.
void cache_close() {
  if (cacheDb != nullptr) {
    sqlite3_close(cacheDb);
    cacheDb = nullptr;
  }
}

bool cache_purge(int64_t now) {
  if (cacheDb == nullptr) return false;
  char sql[64];
  // With now = 10000 the bound is 8200: a row of 8199 goes, a row of 8200 stays although
  // cache_is_fresh already calls it stale.
  std::snprintf(sql, sizeof sql, "delete from cache where atTime < %lld",
                static_cast<long long>(now - CACHE_FRESH_SECONDS));
  char* error = nullptr;
  int rc = sqlite3_exec(cacheDb, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
  return rc == SQLITE_OK;
}

// Returns the row whatever its age; the caller judges freshness. A step that fails counts as no
// row, and *out is written only when 1 is returned.
int cache_lookup(std::string_view numId, CachedItem* out) {
  Statement st(cacheDb, kLookupSql);
  if (!st.ok()) return -1;
  st.bind_text(1, numId);
  if (st.step() != SQLITE_ROW) return 0;
  out->title = st.column_text(0);
  out->price = st.column_text(1);
  out->atTime = st.column_int(2);
  return 1;
}

void cache_delete_item(std::string_view numId) {
  Statement st(cacheDb, kDeleteSql);
  if (!st.ok()) return;
  st.bind_text(1, numId);
  st.step();
}

CacheInsertResult cache_insert_item(const CacheItemValues& v) {
  Statement st(cacheDb, kInsertSql);
  if (!st.ok()) return CacheInsertResult::kNotPrepared;
  int i = 1;
  st.bind_text(i++, v.title);
  st.bind_int(i++, v.cid);
  st.bind_int(i++, 1);  // stuff_status
  st.bind_text(i++, v.locationState);
  st.bind_text(i++, v.locationCity);
  st.bind_text(i++, "1");  // item_type
  st.bind_text(i++, v.price);
  st.bind_text(i++, "0");  // auction_increment
  st.bind_int(i++, v.num);
  st.bind_int(i++, v.validThru);
  st.bind_int(i++, v.hasInvoice);
  st.bind_int(i++, v.hasWarranty);
  st.bind_int(i++, 1);  // approve_status
  st.bind_int(i++, 0);  // has_showcase
  st.bind_text(i++, v.description);
  st.bind_text(i++, v.cateProps);
  st.bind_text(i++, v.propsName);
  st.bind_text(i++, v.picture);
  st.bind_text(i++, v.propImg);
  st.bind_text(i++, v.skuProps);
  st.bind_text(i++, v.inputPids);
  st.bind_text(i++, v.inputValues);
  st.bind_text(i++, v.propAlias);
  st.bind_text(i++, "0");  // auto_fill
  st.bind_text(i++, v.numId);
  st.bind_text(i++, "0");  // is_xinpin
  st.bind_text(i++, v.foodparame);
  st.bind_text(i++, v.features);
  st.bind_text(i++, v.itemSize);
  st.bind_text(i++, v.itemWeight);
  st.bind_text(i++, v.wirelessDesc);
  st.bind_text(i++, v.subtitle);
  st.bind_int(i++, v.atTime);
  // On a conflict these three replace the stored values, so package texts built from the earlier
  // content do not survive beside the new one.
  st.bind_text(i++, "");  // picture2
  st.bind_text(i++, "");  // description2
  st.bind_text(i++, "");  // wireless_desc2
  return st.step() == SQLITE_DONE ? CacheInsertResult::kStored : CacheInsertResult::kStepFailed;
}

int cache_select_item_media(std::string_view numId, ItemMedia* out) {
  Statement st(cacheDb, kMediaSql);
  if (!st.ok()) return -1;
  st.bind_text(1, numId);
  if (st.step() != SQLITE_ROW) return 0;
  out->picture = st.column_text(0);
  out->propImg = st.column_text(1);
  out->description = st.column_text(2);
  out->wirelessDesc = st.column_text(3);
  return 1;
}

int cache_select_item_texts(std::string_view numId, ItemTexts* out) {
  Statement st(cacheDb, kTextsSql);
  if (!st.ok()) return -1;
  st.bind_text(1, numId);
  if (st.step() != SQLITE_ROW) return 0;
  out->description = st.column_text(0);
  out->wirelessDesc = st.column_text(1);
  return 1;
}

bool cache_update_package_texts(std::string_view numId, std::string_view picture2,
                                std::string_view description2, std::string_view wirelessDesc2) {
  Statement st(cacheDb, kUpdateSql);
  if (!st.ok()) return false;
  st.bind_text(1, picture2);
  st.bind_text(2, description2);
  st.bind_text(3, wirelessDesc2);
  st.bind_text(4, numId);
  // An update that matches no row also ends in SQLITE_DONE, so true does not prove that the item
  // has a row.
  return st.step() == SQLITE_DONE;
}

bool cache_select_package_rows(const std::vector<std::string>& numIds,
                               const std::function<bool(const PackageRowView&)>& onRow) {
  if (cacheDb == nullptr) return false;
  // One statement holds at most the connection's limit of parameters; a longer list
  // is selected in consecutive parts.
  const size_t limit =
      static_cast<size_t>(std::max(1, sqlite3_limit(cacheDb, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
  size_t start = 0;
  // Runs once even for an empty list: the statement with an empty bracket is still compiled, which
  // reports a missing table, but it is not stepped.
  do {
    // With a limit of 3 and 7 ids the parts hold 3, 3 and 1. Table order therefore holds within a
    // part, and the parts follow the list. An id repeated inside one part gives its row once, in
    // two parts twice.
    const size_t count = std::min(limit, numIds.size() - start);
    std::string sql = kPackageSqlHead;
    for (size_t k = 0; k < count; ++k) sql.append(k == 0 ? "?" : ",?");
    // Rows come in table order, also when the num_id index serves the search.
    sql.append(") order by id");
    Statement st(cacheDb, sql);
    if (!st.ok()) return false;
    for (size_t k = 0; k < count; ++k) st.bind_text(static_cast<int>(k + 1), numIds[start + k]);
    if (count > 0) {
      PackageRowView row;
      while (st.step() == SQLITE_ROW) {
        for (int c = 0; c < kPackageColumnCount; ++c) row.columns[c] = st.column_view(c);
        if (!onRow(row)) return true;
      }
    }
    start += count;
  } while (start < numIds.size());
  return true;
}

}  // namespace zuzi
