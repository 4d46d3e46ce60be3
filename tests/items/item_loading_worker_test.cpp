/*
 * Runs the item loading worker against a scripted HTTP server, a cache under a scoped home folder
 * and a fake frontend, and compares what the three of them recorded. A test queues answers per
 * item id and hands ids to run(), which starts the worker, waits for its notification and joins
 * its thread. Afterwards the test reads the server's requests and the frontend's rows, log lines
 * and dialogs. The stop request, the settings and the open cache are global state, so the fixture
 * sets them before a test and puts them back after it.
 */
#include "items/item_loading_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/job_state.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "support/fake_frontend.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"
#include "util/socket_pool.h"
#include "util/text.h"

namespace zuzi {
namespace {

using test::Reply;
using test::Request;
using test::ScriptedServer;
using Strings = std::vector<std::string>;

// The id is inserted as a bare JSON number and the title without escaping, so an id must be digits
// and a title must not hold a quote or a backslash.
std::string item_json(const std::string& id, const std::string& title) {
  return R"({"item_get_response":{"item":{"title":")" + title +
         R"(","cid":1,"location":{"state":"s","city":"c"},"price":"9.90","num":1,)"
         R"("valid_thru":7,"has_invoice":0,"has_warranty":0,"desc":"d","props":"","props_name":"",)"
         R"("input_pids":"","input_str":"","property_alias":"","num_iid":)" +
         id + "}}}";
}

std::string json_reply(const std::string& body) {
  return test::http_response(body, "Content-Type: application/json\r\n");
}

// The value of a query parameter of a request target.
std::string param(const std::string& target, const std::string& name) {
  size_t q = target.find('?');
  if (q == std::string::npos) return "";
  std::string query = target.substr(q + 1);
  size_t start = 0;
  // For "/item?r=2&id=101" and "id" the query is "r=2&id=101": the first pair ends at 3 and does
  // not match, the next starts at 4 and yields "101". After the last pair start becomes size + 1,
  // which ends the loop. Values are returned as sent, without percent decoding.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return "";
}

std::string id_of(const Request& r) { return param(r.target, "id"); }

std::string address(const std::string& id) { return "http://item.taobao.com/item.htm?id=" + id; }

// The list holds strdup copies. run() passes it on without freeing it, while the category dialog
// test keeps it and frees the list together with its strings.
PtrList* id_list(const Strings& ids) {
  PtrList* list = ptr_list_new(128, 8);
  for (const std::string& id : ids) ptr_list_append(list, strdup(id.c_str()));
  return list;
}

// The service of a test: per id a queue of answers (bodies); an id without one answers
// the item "item ID". A body of "" closes the connection without an answer.
class ItemLoadingWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    socket_pool_init();
    ASSERT_EQ(cache_open(home_.path(), nullptr), CacheOpenStatus::kOpened);
    Settings s = default_settings();
    // The handler finds the answer queue through the "id" parameter, so the template must keep
    // that name. The other parameters are there for the tests to inspect.
    s.itemServiceUrl = server_.url("/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}");
    settings_install(s);
    loadState.store(0);
    server_.set_handler([this](const Request& r) {
      std::string id = id_of(r);
      std::string body;
      {
        // answer() and the handler can run on different threads, so both take the mutex. It is
        // released before the reply is built.
        std::lock_guard<std::mutex> lock(mutex_);
        auto& queue = answers_[id];
        // Indexing answers_ creates an empty queue for an unknown id, so an id that was never
        // prepared and one whose answers are used up both get the default item.
        if (queue.empty()) {
          body = item_json(id, "item " + id);
        } else {
          body = queue.front();
          queue.erase(queue.begin());
        }
      }
      if (body.empty()) return Reply::close_now();
      return Reply::whole(json_reply(body));
    });
  }
  void TearDown() override {
    cache_close();
    settings_install(default_settings());
    loadState.store(0);
  }

  void answer(const std::string& id, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[id].push_back(body);
  }

  // Runs the worker on its own thread for the item dialog and waits for it.
  int run(const Strings& ids) {
    std::thread worker;
    // A non-fatal check, because the ASSERT macros return without a value and do not compile in a
    // function that returns int.
    EXPECT_TRUE(start_item_loading_worker(id_list(ids), Owner::kItemDialog, &worker));
    int code = fake_.wait_for_notification();
    // The last log line can follow the notification, so without the join a test could read the log
    // too early. Destroying a thread that is still joinable would also end the process.
    worker.join();
    return code;
  }

  Strings requested_ids() const {
    Strings ids;
    for (const Request& r : server_.requests()) ids.push_back(id_of(r));
    return ids;
  }

  Strings row_ids() const {
    Strings ids;
    for (const auto& row : fake_.rows()) ids.push_back(row.numId);
    return ids;
  }

  ScopedHome home_;
  ScriptedServer server_;
  FakeFrontend fake_;
  // Declared after fake_ because it takes its address, and therefore destroyed before it.
  ScopedFrontend installed_{&fake_};
  std::mutex mutex_;
  std::map<std::string, Strings> answers_;
};

TEST(ItemLoadPause, DependsOnTheBatchSize) {
  // The pairs sit on both sides of each step: up to 300 items there is no pause, from 301 to 500
  // it is 200 ms, and from 501 on 300 ms.
  const std::pair<int, int> cases[] = {{0, 0},     {1, 0},     {300, 0},   {301, 200},
                                       {500, 200}, {501, 300}, {1000, 300}};
  for (auto [count, ms] : cases) EXPECT_EQ(item_load_pause_ms(count), ms) << count;
}

TEST_F(ItemLoadingWorkerTest, FetchesListsAndReports) {
  EXPECT_EQ(run({"101", "102"}), kNotifyLoadDone);

  EXPECT_EQ(row_ids(), (Strings{"101", "102"}));
  EXPECT_EQ(fake_.log_lines(),
            (Strings{"加载宝贝 " + address("101"), "item 101", "加载宝贝 " + address("102"),
                     "item 102", "宝贝已加载完成!"}));
  EXPECT_EQ(fake_.status_part1(), "添加宝贝: 2/2...");
  EXPECT_EQ(fake_.count("update_item_count_text"), 1);
  EXPECT_EQ(fake_.count("update_command_states"), 1);
  EXPECT_EQ(fake_.calls().back().op, "log_line");  // the notification came first
  EXPECT_EQ(loadState.load(), 0);

  // The five request values: random 1..3, the two accounts, the id, the row count.
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const std::string& t = requests[k].target;
    EXPECT_EQ(t.rfind("/item?r=", 0), 0u) << t;
    std::string r = param(t, "r");
    EXPECT_TRUE(r == "1" || r == "2" || r == "3") << t;
    EXPECT_EQ(param(t, "u"), "zuzi-demo") << t;
    EXPECT_EQ(param(t, "k"), "zuzi-demo-key") << t;
    EXPECT_EQ(param(t, "id"), k == 0 ? "101" : "102") << t;
    // The row count is taken before the item is listed: the first request carries 0 and the second
    // 1.
    EXPECT_EQ(param(t, "n"), std::to_string(k)) << t;
  }
  // Both items are in the cache now.
  CachedItem item;
  EXPECT_EQ(cache_lookup("102", &item), 1);
}

TEST_F(ItemLoadingWorkerTest, ListedFreshAndStaleItems) {
  // This item is in the list but not in the cache, so being listed is by itself enough to avoid a
  // request.
  fake_.add_row_for_test("201", "listed", "1.00");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  CacheItemValues fresh;
  fresh.numId = "202";
  fresh.title = utf8_to_gbk("缓存的宝贝");
  fresh.price = "5.00";
  // The age limit lies between 1700 and 1900 seconds. Both ages stay well away from the middle, so
  // the time the test itself needs does not change the outcome.
  fresh.atTime = now - 1700;
  ASSERT_EQ(cache_insert_item(fresh), CacheInsertResult::kStored);
  CacheItemValues stale = fresh;
  stale.numId = "203";
  stale.title = "old title";
  stale.atTime = now - 1900;
  ASSERT_EQ(cache_insert_item(stale), CacheInsertResult::kStored);

  EXPECT_EQ(run({"201", "202", "203"}), kNotifyLoadDone);

  // Only the stale item is asked for; the listed one is neither fetched nor failed.
  EXPECT_EQ(requested_ids(), Strings{"203"});
  EXPECT_EQ(row_ids(), (Strings{"201", "202", "203"}));
  auto rows = fake_.rows();
  EXPECT_EQ(rows[1].title, utf8_to_gbk("缓存的宝贝"));
  EXPECT_EQ(rows[1].price, "5.00");
  EXPECT_EQ(rows[2].title, "item 203");
  EXPECT_EQ(fake_.log_lines(),
            (Strings{"加载宝贝 " + address("201"), "宝贝已在列表中", "加载宝贝 " + address("202"),
                     "缓存的宝贝", "加载宝贝 " + address("203"), "item 203", "宝贝已加载完成!"}));
  // The stale row was replaced by the fetched one.
  int rows203 = 0;
  // The callback returns true to go on, so an old row left beside the new one would raise the
  // count to 2.
  cache_select_package_rows({"203"}, [&](const PackageRowView& r) {
    ++rows203;
    EXPECT_EQ(r.columns[kPkgTitle], "item 203");
    return true;
  });
  EXPECT_EQ(rows203, 1);
}

// Yes repeats the request for 302, whose queue is then empty, so the default item arrives. No
// skips 303 and records it as failed. 304 is recorded as failed without a dialog, and Cancel at
// 305 ends the run before 306.
TEST_F(ItemLoadingWorkerTest, DialogAnswersRetrySkipAndCancel) {
  answer("302", R"({"error_response":{"sub_msg":"服务繁忙"}})");      // retried, then an item
  answer("303", R"({"error_response":{"sub_msg":"请等待 10 秒"}})");  // skipped
  answer("304", R"({"error_response":{"sub_msg":"没有找到宝贝"}})");  // gone: no dialog
  answer("305", "");  // the connection is closed, also on the client's second try
  answer("305", "");
  fake_.push_answer(MsgAnswer::kYes);
  fake_.push_answer(MsgAnswer::kNo);
  fake_.push_answer(MsgAnswer::kCancel);

  EXPECT_EQ(run({"301", "302", "303", "304", "305", "306"}), kNotifyLoadStopped);

  EXPECT_EQ(row_ids(), (Strings{"301", "302"}));
  // 305 was attempted (once, then once more without keep-alive); 306 never.
  Strings asked = requested_ids();
  // The first five requests are fixed. How often 305 is asked for depends on the client's second
  // try, so the loop below checks just that nothing else follows.
  EXPECT_EQ(Strings(asked.begin(), asked.begin() + 5),
            (Strings{"301", "302", "302", "303", "304"}));
  for (size_t k = 5; k < asked.size(); ++k) EXPECT_EQ(asked[k], "305");

  auto boxes = fake_.message_boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, kItemLoadFailedText);
  EXPECT_EQ(boxes[1].text,
            "请等待 10 秒\n\n\n如需跳过，请点击 [否] 按钮。\n\n如需取消，请点击 [取消] 按钮。");
  EXPECT_EQ(boxes[2].text, kItemLoadFailedText);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.caption, "提示");
    EXPECT_EQ(box.owner, Owner::kItemDialog);
    EXPECT_EQ(box.buttons, MsgButtons::kYesNoCancel);
    EXPECT_EQ(box.icon, MsgIcon::kWarning);
  }

  Strings log = fake_.log_lines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "宝贝加载已中止!");
  // The closing list names the skipped and the missing item. 305 is not in it, because cancelling
  // ends the run instead of recording a failure.
  EXPECT_EQ(log.back(), "加载失败的宝贝地址:\r\n" + address("303") + "\r\n" + address("304"));
  // The failed fetch is logged as "错误:" and the client's reason.
  auto at = std::find(log.begin(), log.end(), "加载宝贝 " + address("305"));
  // Both checks guard the reads of at[1] and at[2] below, which would otherwise go past the end of
  // the log.
  ASSERT_NE(at, log.end());
  ASSERT_LT(at + 2, log.end());
  EXPECT_EQ(at[1], "错误:");
  EXPECT_FALSE(at[2].empty());
  EXPECT_EQ(loadState.load(), 0);
}

TEST_F(ItemLoadingWorkerTest, StopTakesEffectAfterTheCurrentItem) {
  // The stop button is pressed while item 5 of 10 is being loaded.
  fake_.set_on_call([](const FrontendCall& call) {
    if (call.op == "log_line" && call.text == "加载宝贝 " + address("405")) loadState.store(2);
  });
  Strings ids;
  for (int k = 1; k <= 10; ++k) ids.push_back("40" + std::to_string(k));
  // The loop builds "40" + "10" = "4010" for the tenth id, which is replaced to keep the ids in
  // one form.
  ids.back() = "410";

  EXPECT_EQ(run(ids), kNotifyLoadStopped);

  EXPECT_EQ(row_ids(), (Strings{"401", "402", "403", "404", "405"}));
  EXPECT_EQ(requested_ids().size(), 5u);
  Strings log = fake_.log_lines();
  EXPECT_EQ(log.back(), "宝贝加载已中止!");
  EXPECT_EQ(fake_.notifications(), std::vector<int>{kNotifyLoadStopped});
}

TEST_F(ItemLoadingWorkerTest, EmptyListEndsAtOnce) {
  // An empty list counts as completed, not as stopped.
  EXPECT_EQ(run({}), kNotifyLoadDone);
  EXPECT_EQ(fake_.log_lines(), Strings{"宝贝已加载完成!"});
  EXPECT_EQ(server_.request_count(), 0);
}

TEST_F(ItemLoadingWorkerTest, StopAskedBeforeTheStartEndsBeforeTheFirstItem) {
  // Starting the worker does not clear an earlier stop request. The worker honours it before the
  // first item and sets the state back to 0 when it ends.
  loadState.store(2);
  EXPECT_EQ(run({"501"}), kNotifyLoadStopped);
  EXPECT_EQ(server_.request_count(), 0);
  EXPECT_EQ(loadState.load(), 0);
}

TEST_F(ItemLoadingWorkerTest, CategoryDialogKeepsItsList) {
  PtrList* ids = id_list({"601"});
  // Called directly on the test's thread, so it has finished on return and no join is needed. For
  // this owner the worker leaves the list to its caller, which is why it can still be read and
  // must be freed here.
  item_loading_worker(ids, Owner::kCategoryDialog);
  ASSERT_EQ(ids->count, 1);
  EXPECT_STREQ(static_cast<const char*>(ptr_list_get(ids, 0)), "601");
  ptr_list_free(ids, 1);
  auto calls = fake_.calls();
  auto note = std::find_if(calls.begin(), calls.end(),
                           [](const FrontendCall& c) { return c.op == "notify_dialog"; });
  ASSERT_NE(note, calls.end());
  EXPECT_EQ(note->text, "category_dialog");
  EXPECT_EQ(note->number, kNotifyLoadDone);
}

}  // namespace
}  // namespace zuzi
