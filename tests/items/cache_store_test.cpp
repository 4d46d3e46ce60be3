/*
 * Checks the SQLite cache of item data through its whole life: opening or mending the file,
 * inserting, looking up, updating the package texts, purging and closing. The functions share one
 * connection, the global cacheDb, which cache_open sets and cache_close gives up, so each test
 * works in its own temporary home and closes what it opened. An item has a single row, held to
 * that by a unique index on num_id. Rows age by atTime, and opening an existing file already
 * purges old ones, so tests that reopen a file use times relative to the real clock.
 */
#include "items/cache_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/scoped_home.h"

namespace zuzi {
namespace {

// Serves both as the expected statement of a new file and as the table of the hand-made earlier
// file, so a change of the layout has to be made here too. The id column is SQLite's row number
// and grows with each new row; the tests use it as insertion order.
const char kCreateSql[] =
    "create table cache(id INTEGER PRIMARY KEY, title text, cid text, stuff_status text, "
    "location_state text, location_city text, item_type text, price text, auction_increment "
    "text, num text, valid_thru text, has_invoice text, has_warranty text, approve_status text, "
    "has_showcase text, description text, cateProps text, props_name text, picture text, "
    "prop_img text, skuProps text, inputPids text, inputValues text, propAlias text, auto_fill "
    "text, num_id text, is_xinpin text, foodparame text, features text, item_size text, "
    "item_weight text, wireless_desc text, subtitle text, atTime INTEGER, picture2 text, "
    "description2 text, wireless_desc2 text)";

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Fills one item with fixed values; only the id, the title ending and the time vary. The three
// package texts are not set here, which lets tests see that an insertion leaves them empty.
CacheItemValues sample_item(const std::string& numId, int64_t atTime) {
  CacheItemValues v;
  v.title = "\xb2\xe2\xca\xd4 title " + numId;  // "测试" in GBK
  v.cid = 50012345;
  v.locationState = "\xd5\xe3\xbd\xad";  // 浙江
  v.locationCity = "\xba\xbc\xd6\xdd";   // 杭州
  v.price = "19.90";
  v.num = 200;
  v.validThru = 7;
  v.hasInvoice = 1;
  v.hasWarranty = 0;
  v.description = "<p><img src=\"http://img.example.test/a.jpg\"></p>";
  v.cateProps = "20000:3275069";
  v.propsName = "20000:3275069:brand:x";
  v.picture = "http://img.example.test/1.jpg;";
  v.propImg = "1627207:28320|http://img.example.test/p.jpg;";
  v.skuProps = "9.90:5::1627207:28320;";
  v.inputPids = "13021751";
  v.inputValues = "X1";
  v.propAlias = "";
  v.numId = numId;
  v.foodparame = "period:180;";
  v.features = "";
  v.itemSize = "";
  v.itemWeight = "0.5";
  v.wirelessDesc = "<wapDesc/>";
  v.subtitle = "sp";
  v.atTime = atTime;
  return v;
}

// Gives the first row's column as text. A failed statement, no row and NULL all come back as an
// empty string, so a query whose expected answer is empty needs a marker of its own to prove
// anything.
std::string query_text(const char* sql, int column = 0) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(cacheDb, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, column) != nullptr) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
  }
  // The text was copied above because SQLite's pointer ends with the statement. Finalizing a null
  // statement, as after a failed prepare, does nothing.
  sqlite3_finalize(st);
  return out;
}

class CacheStoreTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, so no test runs without an open cache.
  void SetUp() override {
    std::string message;
    ASSERT_EQ(cache_open(home_.path(), &message), CacheOpenStatus::kOpened) << message;
  }
  void TearDown() override { cache_close(); }
  // As a member it outlives TearDown, so the folder is still there when the connection closes.
  ScopedHome home_;
};

TEST_F(CacheStoreTest, NewFileGetsTheExactTableAndTheLookupIndex) {
  struct stat st {};
  ASSERT_EQ(stat(home_.file("sql.db").c_str(), &st), 0);
  // SQLite keeps the statement as given, apart from the leading keywords' letter case.
  EXPECT_EQ(query_text("select lower(substr(sql,1,12))||substr(sql,13) from sqlite_master "
                       "where type='table' and name='cache'"),
            kCreateSql);
  // Only the first row is read, which is enough: an INTEGER PRIMARY KEY creates no index entry of
  // its own.
  EXPECT_EQ(query_text("select name from sqlite_master where type='index' and tbl_name='cache'"),
            "cache_num_id_one");
  // The lookup uses the index rather than reading every row.
  EXPECT_NE(query_text("explain query plan select title,price,atTime from cache where num_id='1' "
                       "limit 0,1",
                       3)
                .find("INDEX"),
            std::string::npos);
}

TEST_F(CacheStoreTest, InsertedRowIsFoundAndReadsBackAsText) {
  ASSERT_EQ(cache_insert_item(sample_item("123456789012", 1700000000)), CacheInsertResult::kStored);

  CachedItem found;
  // The lookup tells three outcomes apart: 1 for a row, 0 for none and, as later tests show, -1
  // when the statement cannot run.
  ASSERT_EQ(cache_lookup("123456789012", &found), 1);
  EXPECT_EQ(found.title, "\xb2\xe2\xca\xd4 title 123456789012");
  EXPECT_EQ(found.price, "19.90");
  EXPECT_EQ(found.atTime, 1700000000);
  EXPECT_EQ(cache_lookup("999", &found), 0);

  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(cache_select_package_rows({"123456789012"}, [&](const PackageRowView& r) {
    // Copies each column into a string while the callback runs, so the comparison below does not
    // lean on the view.
    rows.emplace_back(std::begin(r.columns), std::end(r.columns));
    return true;
  }));
  ASSERT_EQ(rows.size(), 1u);
  // The columns follow the table's order, leaving out id, description, picture, prop_img,
  // wireless_desc and atTime. Seven values are not set by sample_item and come from the insertion:
  // the 1 in places 3, 6 and 13, and the 0 in places 8, 14, 21 and 23. The last three are the
  // package texts, still empty.
  const std::vector<std::string> expected = {"\xb2\xe2\xca\xd4 title 123456789012",
                                             "50012345",
                                             "1",
                                             "\xd5\xe3\xbd\xad",
                                             "\xba\xbc\xd6\xdd",
                                             "1",
                                             "19.90",
                                             "0",
                                             "200",
                                             "7",
                                             "1",
                                             "0",
                                             "1",
                                             "0",
                                             "20000:3275069",
                                             "20000:3275069:brand:x",
                                             "9.90:5::1627207:28320;",
                                             "13021751",
                                             "X1",
                                             "",
                                             "0",
                                             "123456789012",
                                             "0",
                                             "period:180;",
                                             "",
                                             "",
                                             "0.5",
                                             "sp",
                                             "",
                                             "",
                                             ""};
  EXPECT_EQ(rows[0], expected);
  // Integers bound to text columns are stored as decimal text.
  EXPECT_EQ(query_text("select typeof(cid)||typeof(num)||typeof(has_invoice)||typeof(atTime) "
                       "from cache"),
            "texttexttextinteger");
}

TEST_F(CacheStoreTest, MediaTextsAndPackageUpdate) {
  ASSERT_EQ(cache_insert_item(sample_item("42", now())), CacheInsertResult::kStored);

  ItemMedia media;
  ASSERT_EQ(cache_select_item_media("42", &media), 1);
  EXPECT_EQ(media.picture, "http://img.example.test/1.jpg;");
  EXPECT_EQ(media.propImg, "1627207:28320|http://img.example.test/p.jpg;");
  EXPECT_EQ(media.description, "<p><img src=\"http://img.example.test/a.jpg\"></p>");
  EXPECT_EQ(media.wirelessDesc, "<wapDesc/>");
  EXPECT_EQ(cache_select_item_media("43", &media), 0);

  // The package texts go to columns of their own, picture2, description2 and wireless_desc2. The
  // item's original description must survive, which the comparison with media checks.
  ASSERT_TRUE(cache_update_package_texts("42", "a.tbi:1:0:|;", "<p>local</p>", "<m/>"));
  ItemTexts texts;
  ASSERT_EQ(cache_select_item_texts("42", &texts), 1);
  EXPECT_EQ(texts.description, media.description);
  EXPECT_EQ(cache_select_item_texts("43", &texts), 0);

  // If no row were delivered the vector would stay empty and the comparison would fail, so the
  // result of the call need not be checked.
  std::vector<std::string> packageColumns;
  cache_select_package_rows({"42"}, [&](const PackageRowView& r) {
    packageColumns = {std::string(r.columns[kPkgPicture2]),
                      std::string(r.columns[kPkgDescription2]),
                      std::string(r.columns[kPkgWirelessDesc2])};
    return true;
  });
  EXPECT_EQ(packageColumns, (std::vector<std::string>{"a.tbi:1:0:|;", "<p>local</p>", "<m/>"}));

  // A stale delete and a new insertion empty the package columns again.
  cache_delete_item("42");
  EXPECT_EQ(cache_select_item_media("42", &media), 0);
  ASSERT_EQ(cache_insert_item(sample_item("42", now())), CacheInsertResult::kStored);
  // The dot proves that the row exists and that its three columns are empty strings: NULL in any
  // of them would make the whole expression NULL, which query_text returns as an empty string.
  EXPECT_EQ(query_text("select picture2||description2||wireless_desc2||'.' from cache"), ".");
}

TEST_F(CacheStoreTest, DeleteRemovesTheRowOfTheItem) {
  ASSERT_EQ(cache_insert_item(sample_item("7", now())), CacheInsertResult::kStored);
  ASSERT_EQ(cache_insert_item(sample_item("8", now())), CacheInsertResult::kStored);
  cache_delete_item("7");
  EXPECT_EQ(query_text("select group_concat(num_id) from cache"), "8");
}

// Replacing must keep the row's id, not delete and add. Had item 2 been deleted and inserted
// afresh, it would have taken id 4 and the order by id would read 1,3,2. The package texts were
// made from the old data, so they must be emptied at the same time.
TEST_F(CacheStoreTest, InsertingAnItemAgainReplacesItsRowInPlace) {
  for (const char* id : {"1", "2", "3"}) {
    ASSERT_EQ(cache_insert_item(sample_item(id, now())), CacheInsertResult::kStored);
  }
  ASSERT_TRUE(cache_update_package_texts("2", "p.tbi:1:0:|;", "<p>d</p>", "<m/>"));
  // Five seconds ahead, so the new time differs from the first one even when both insertions fall
  // within the same second.
  const int64_t later = now() + 5;
  CacheItemValues again = sample_item("2", later);
  again.title = "second";
  ASSERT_EQ(cache_insert_item(again), CacheInsertResult::kStored);
  EXPECT_EQ(query_text("select count(*) from cache"), "3");
  // The inner query sorts first, because group_concat itself takes rows in whatever order they
  // arrive.
  EXPECT_EQ(query_text("select group_concat(num_id) from (select num_id from cache order by id)"),
            "1,2,3");
  EXPECT_EQ(query_text("select title||'|'||picture2||description2||wireless_desc2||'|'||atTime "
                       "from cache where num_id='2'"),
            "second||" + std::to_string(later));
  // A plain insert of a second row is refused by the store itself.
  EXPECT_NE(
      sqlite3_exec(cacheDb, "insert into cache(num_id) values('1')", nullptr, nullptr, nullptr),
      SQLITE_OK);
}

// A file written before each item had one row: opening mends it in place.
TEST(CacheOpen, MendsDuplicatesOfAnEarlierFile) {
  struct Row {
    const char* numId;
    // Seconds before now, so a smaller age means a newer row.
    int64_t age;
    const char* title;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;  // in insertion (id) order
    std::string kept;       // num_id:title of the rows left, in id order
  };
  // In the case with three rows of item 1, the ages are 30, 20 and 40, so q stays. It keeps its
  // own id between those of c and s, which gives 3:c,1:q,2:s. In the last case both rows are older
  // than 1800 seconds, so even the newer one is purged.
  const Case cases[] = {
      {"no duplicates", {{"1", 10, "a"}, {"2", 10, "b"}}, "1:a,2:b"},
      {"newest atTime wins over a later id", {{"1", 5, "new"}, {"1", 50, "old"}}, "1:new"},
      {"same atTime: highest id wins", {{"1", 7, "x"}, {"2", 7, "y"}, {"1", 7, "z"}}, "2:y,1:z"},
      {"three of one item among others",
       {{"3", 9, "c"}, {"1", 30, "p"}, {"1", 20, "q"}, {"1", 40, "r"}, {"2", 1, "s"}},
       "3:c,1:q,2:s"},
      {"stale duplicates go with the purge", {{"1", 4000, "old"}, {"1", 3000, "older"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    {
      // The earlier layout: the table and the plain index, duplicates allowed.
      sqlite3* db = nullptr;
      // Opened directly, because cache_open would create the present layout with its unique index.
      ASSERT_EQ(sqlite3_open(home.file("sql.db").c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, kCreateSql, nullptr, nullptr, nullptr), SQLITE_OK);
      ASSERT_EQ(
          sqlite3_exec(db, "create index cache_num_id on cache(num_id)", nullptr, nullptr, nullptr),
          SQLITE_OK);
      for (const Row& r : c.rows) {
        const std::string sql = "insert into cache(num_id, title, atTime) values('" +
                                std::string(r.numId) + "', '" + r.title + "', " +
                                std::to_string(now() - r.age) + ")";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      }
      // Closed before cache_open so that the mending meets no second connection on the file.
      sqlite3_close(db);
    }
    ASSERT_EQ(cache_open(home.path(), nullptr), CacheOpenStatus::kOpened);
    EXPECT_EQ(query_text("select ifnull(group_concat(num_id||':'||title), '') from (select * "
                         "from cache order by id)"),
              c.kept);
    // Joining all the names shows that the plain index is gone, not merely that the unique one was
    // added.
    EXPECT_EQ(query_text("select group_concat(name) from sqlite_master where type='index'"),
              "cache_num_id_one");
    cache_close();
  }
}

// Two programs on one file, inserting the same item in turn: one row.
TEST(CacheOpen, TwoConnectionsKeepOneRowPerItem) {
  ScopedHome home;
  ASSERT_EQ(cache_open(home.path(), nullptr), CacheOpenStatus::kOpened);
  sqlite3* first = cacheDb;
  // Cleared by hand, without closing, so that the first connection stays open beside the second.
  cacheDb = nullptr;
  std::string message;
  ASSERT_EQ(cache_open(home.path(), &message), CacheOpenStatus::kOpened) << message;
  sqlite3* second = cacheDb;
  // Every cache function works on cacheDb, so setting it chooses the program being played. The
  // second and third insertions each meet a row last written through the other connection and must
  // replace it.
  for (sqlite3* db : {first, second, first}) {
    cacheDb = db;
    ASSERT_EQ(cache_insert_item(sample_item("5", now())), CacheInsertResult::kStored);
  }
  EXPECT_EQ(query_text("select count(*) from cache"), "1");
  // cache_close closes whatever cacheDb holds, so each connection is put back in turn.
  cacheDb = second;
  cache_close();
  cacheDb = first;
  cache_close();
}

TEST_F(CacheStoreTest, PackageRowsComeInTableOrderAcrossParameterLimit) {
  for (const char* id : {"5", "1", "4", "2", "3", "9"}) {
    ASSERT_EQ(cache_insert_item(sample_item(id, now())), CacheInsertResult::kStored);
  }
  // Lists longer than the parameter limit are selected in parts.
  sqlite3_limit(cacheDb, SQLITE_LIMIT_VARIABLE_NUMBER, 2);
  std::vector<std::string> order;
  ASSERT_TRUE(cache_select_package_rows({"1", "2", "3", "4", "5"}, [&](const PackageRowView& r) {
    order.emplace_back(r.columns[kPkgNumId]);
    return true;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "4", "3", "5"}));

  order.clear();
  // A callback that returns false ends the whole selection, the remaining parts included, yet the
  // call still reports success.
  ASSERT_TRUE(cache_select_package_rows({"1", "2", "3", "4", "5"}, [&](const PackageRowView& r) {
    order.emplace_back(r.columns[kPkgNumId]);
    return false;
  }));
  EXPECT_EQ(order.size(), 1u);
}

// The purge removes rows older than 1800 seconds and keeps one of exactly that age. The time is
// passed in, so the outcome does not hang on the clock.
TEST_F(CacheStoreTest, PurgeKeepsRowsUpToTheFreshnessAge) {
  const int64_t t = 1800000000;
  ASSERT_EQ(cache_insert_item(sample_item("1800", t - 1800)), CacheInsertResult::kStored);
  ASSERT_EQ(cache_insert_item(sample_item("1801", t - 1801)), CacheInsertResult::kStored);
  ASSERT_TRUE(cache_purge(t));
  EXPECT_EQ(query_text("select group_concat(num_id) from cache"), "1800");
}

// Freshness is stricter than the purge by one second: a row aged 1800 survives the purge but no
// longer counts as fresh. A time in the future, age -5, counts as fresh.
TEST(CacheFreshness, RowIsFreshBelowThirtyMinutes) {
  struct Case {
    int64_t age;
    bool fresh;
  } cases[] = {{0, true}, {1799, true}, {1800, false}, {1801, false}, {-5, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(cache_is_fresh(1000000 - c.age, 1000000), c.fresh) << "age " << c.age;
  }
}

// The row aged 4000 seconds is past the limit of 1800 and goes during the second opening, with no
// call to cache_purge here.
TEST(CacheOpen, StartupPurgeRunsOnAnExistingFile) {
  ScopedHome home;
  ASSERT_EQ(cache_open(home.path(), nullptr), CacheOpenStatus::kOpened);
  ASSERT_EQ(cache_insert_item(sample_item("old", now() - 4000)), CacheInsertResult::kStored);
  ASSERT_EQ(cache_insert_item(sample_item("new", now() - 100)), CacheInsertResult::kStored);
  cache_close();
  ASSERT_EQ(cache_open(home.path(), nullptr), CacheOpenStatus::kOpened);
  CachedItem item;
  EXPECT_EQ(cache_lookup("old", &item), 0);
  EXPECT_EQ(cache_lookup("new", &item), 1);
  cache_close();
}

TEST(CacheOpen, FailuresOfANewFileAreFatal) {
  ScopedHome home;
  // A folder where the database file should be, and a file where the folder should be.
  ASSERT_EQ(mkdir(home.file("sql.db").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(home.file("plain"), "x"));
  // The home itself fails because sql.db is a folder in it, the second because a file cannot hold
  // a database, the third because a missing folder is not created.
  for (const std::string& folder : {home.path(), home.file("plain"), home.file("missing")}) {
    std::string message;
    EXPECT_EQ(cache_open(folder, &message), CacheOpenStatus::kFatal) << folder;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix;
    // the text after it may vary.
    EXPECT_EQ(message.rfind("打开数据库时出错:\n\n", 0), 0u) << message;
    EXPECT_EQ(cacheDb, nullptr);
  }
}

// An existing file is never turned into a cache: no table is added and nothing is overwritten.
// Each operation must then report failure by its own means, -1 from a lookup instead of the 0 that
// would mean no such item.
TEST(CacheOpen, ExistingFileThatIsNoCacheLeavesEveryStatementFailing) {
  struct Case {
    const char* name;
    std::string content;
  };
  // A file that is not a database, and a database without a cache table.
  ScopedHome other;
  {
    // Made by SQLite itself, so the bytes copied later form a valid database that lacks only the
    // cache table.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.file("x.db").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "create table other(a)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  const Case cases[] = {{"garbage", std::string(4096, 'z')},
                        {"other table", read_file(other.file("x.db"))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHome home;
    ASSERT_TRUE(write_file(home.file("sql.db"), c.content));
    std::string message;
    // The status is left unchecked; what matters is how the statements behave afterwards.
    cache_open(home.path(), &message);
    CachedItem item;
    ItemMedia media;
    ItemTexts texts;
    EXPECT_EQ(cache_lookup("1", &item), -1);
    EXPECT_EQ(cache_insert_item(sample_item("1", now())), CacheInsertResult::kNotPrepared);
    EXPECT_EQ(cache_select_item_media("1", &media), -1);
    EXPECT_EQ(cache_select_item_texts("1", &texts), -1);
    EXPECT_FALSE(cache_update_package_texts("1", "", "", ""));
    EXPECT_FALSE(cache_select_package_rows({"1"}, [](const PackageRowView&) { return true; }));
    // Returns nothing to check, but the byte comparison below would reveal any change it made.
    cache_delete_item("1");
    // Closed first, so that the file is compared after SQLite has finished with it.
    cache_close();
    // The file is not repaired.
    EXPECT_EQ(read_file(home.file("sql.db")), c.content);
  }
}

TEST(CacheOpen, WithoutAConnectionNothingIsStored) {
  // Puts the shared connection in a known state whichever test ran before.
  cache_close();
  CachedItem item;
  // The result is -1, not 0, so a caller can tell a missing connection from an item that is not
  // cached.
  EXPECT_EQ(cache_lookup("1", &item), -1);
  EXPECT_EQ(cache_insert_item(sample_item("1", now())), CacheInsertResult::kNotPrepared);
  EXPECT_FALSE(cache_purge(now()));
}

}  // namespace
}  // namespace zuzi
