/*
 * Turns a list of item ids into rows of the item list, one id at a time. An id already listed is
 * passed over, a fresh cache row is used directly, and the rest go to the service, whose answer
 * process_item_answer stores and lists by itself. When a fetch fails the user chooses to retry,
 * skip or cancel, except that an item reported as gone is skipped unasked. loadState carries the
 * run: 0 idle, 1 running, 2 stop, and it is read before each attempt.
 */
#include "items/item_loading_worker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/item_row.h"
#include "core/job_state.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "items/item_record.h"
#include "util/digest.h"
#include "util/http_get.h"
#include "util/log.h"
#include "util/text.h"

namespace zuzi {

const char kItemLoadFailedText[] =
    "宝贝加载失败！\n\n如需重试，请点击 [是] 按钮。\n\n如需跳过，请点击 [否] 按钮。\n\n如需取消，"
    "请点击 [取消] 按钮。";

std::string item_load_wait_text(const std::string& serviceTextUtf8) {
  return serviceTextUtf8 + "\n\n\n如需跳过，请点击 [否] 按钮。\n\n如需取消，请点击 [取消] 按钮。";
}

// itemCount is the size of the whole batch, so the pause is the same throughout: 300 items give
// none, 301 to 500 give 200 ms, more give 300 ms. 400 fetched items thus wait 80 seconds in all.
int item_load_pause_ms(int itemCount) {
  if (itemCount <= 300) return 0;
  if (itemCount <= 500) return 200;
  return 300;
}

namespace {

// The ids in the item list: read once when the worker starts, then the rows it adds
// (nothing else changes the list while it runs: the windows are disabled).
class ListedIds {
 public:
  explicit ListedIds(Frontend* f) {
    for (const ItemRow& row : f->item_rows()) add(row.numId);
  }
  bool contains(const std::string& id) const { return ids_.count(id) != 0; }
  // rows_ grows with each call, also for an id already in the set, because it counts rows and not
  // distinct ids.
  void add(const std::string& id) {
    ids_.insert(id);
    ++rows_;
  }
  int rows() const { return rows_; }

 private:
  std::unordered_set<std::string> ids_;
  int rows_ = 0;
};

void pause_for(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string request_address(const std::string& id, int rows) {
  const Settings& s = settings();
  return expand_template(s.itemServiceUrl, {{"rand", std::to_string(random_between(1, 3))},
                                            {"account1", s.account1},
                                            {"account2", s.account2},
                                            {"id", id},
                                            {"rows", std::to_string(rows)}});
}

enum class Outcome { kNext, kNextNoPause, kFailedNext, kDialog, kWaitDialog };

}  // namespace

void item_loading_worker(PtrList* ids, Owner reportTo) {
  Frontend* f = frontend();
  random_seed();
  int idle = 0;
  // Changes only 0 to 1. If a stop (2) was set before the thread got here, the exchange fails and
  // the loop below does not start.
  loadState.compare_exchange_strong(idle, 1);  // a stop asked for already stays asked

  std::vector<std::string> failed;
  const int n = ids != nullptr ? ids->count : 0;
  const int pauseMs = item_load_pause_ms(n);

  if (f != nullptr) {
    ListedIds listed(f);
    // i moves on only where an item is settled, so a continue without ++i tries the same item
    // again.
    for (int i = 0; i < n && loadState.load() != 2;) {
      const std::string id = static_cast<const char*>(ptr_list_get(ids, i));
      char progress[64];
      std::snprintf(progress, sizeof progress, "添加宝贝: %d/%d...", i + 1, n);
      f->set_status_part1(progress);
      log_line("加载宝贝 " + item_page_address(id));

      // Also catches an id that occurs twice in ids, since each added row is noted in listed.
      if (listed.contains(id)) {
        log_line("宝贝已在列表中");
        pause_for(pauseMs);
        ++i;
        continue;
      }

      CachedItem cached;
      if (cache_lookup(id, &cached) == 1) {
        if (cache_is_fresh(cached.atTime, static_cast<int64_t>(std::time(nullptr)))) {
          log_line(gbk_to_utf8(cached.title));
          if (ItemRow* row = item_row_new(id.c_str(), cached.title.c_str(), cached.price.c_str())) {
            f->add_item_row(row);
            listed.add(id);
          }
          ++i;
          continue;  // a cache hit is not paused
        }
        // Removed before the fetch, so a failed one leaves no stale row behind.
        cache_delete_item(id);
      }

      std::string waitTextGbk;
      bool wait = false;
      {
        // The block ends before the message box, so the answer is not held while the user decides;
        // the waiting text is copied out for that.
        HttpResultPtr result(http_get(request_address(id, listed.rows()).c_str(), nullptr, 1, 0));
        if (!result || !result->ok) {
          log_line("错误:");
          if (result && result->error != nullptr && result->error[0] != '\0') {
            log_line(result->error);
          }
        } else {
          ItemAnswer answer = process_item_answer(
              result->body, result->body != nullptr ? static_cast<size_t>(result->bodyLength) : 0,
              id);
          if (answer.kind == ItemAnswerKind::kItem) {
            // The answer's row has been handed to the list already; only its id is noted, as the
            // answer gives it.
            listed.add(answer.numId);
            pause_for(pauseMs);
            ++i;
            continue;
          }
          if (answer.kind == ItemAnswerKind::kGone) {
            failed.push_back(id);
            pause_for(pauseMs);
            ++i;
            continue;
          }
          if (answer.kind == ItemAnswerKind::kWait) {
            wait = true;
            waitTextGbk = answer.waitTextGbk;
          }
        }
      }

      const std::string text =
          wait ? item_load_wait_text(gbk_to_utf8(waitTextGbk)) : std::string(kItemLoadFailedText);
      MsgAnswer choice =
          f->message_box(reportTo, text, "提示", MsgButtons::kYesNoCancel, MsgIcon::kWarning);
      if (choice == MsgAnswer::kYes) continue;  // the same item again, at once
      if (choice == MsgAnswer::kNo) {
        failed.push_back(id);
        pause_for(pauseMs);
        ++i;
        continue;
      }
      // Any other answer cancels the run. Storing 2 makes the closing part below report a stop;
      // this item is not added to failed.
      loadState.store(2);
      pause_for(pauseMs);
      break;
    }

    f->update_item_count_text();
    f->update_command_states();
    if (loadState.load() == 2) {
      f->notify_dialog(reportTo, kNotifyLoadStopped);
      log_line("宝贝加载已中止!");
    } else {
      f->notify_dialog(reportTo, kNotifyLoadDone);
      log_line("宝贝已加载完成!");
    }
  }
  // Outside the test of f, so the state returns to idle also when there is no front end.
  loadState.store(0);

  if (!failed.empty()) {
    std::string report = "加载失败的宝贝地址:\r\n";
    for (size_t k = 0; k < failed.size(); ++k) {
      if (k > 0) report += "\r\n";
      report += item_page_address(failed[k]);
    }
    log_line(report);
  }
  if (reportTo == Owner::kItemDialog && ids != nullptr) ptr_list_free(ids, 1);
}

// *thread must not be joinable on entry: assigning to a std::thread that still has a thread ends
// the program.
bool start_item_loading_worker(PtrList* ids, Owner reportTo, std::thread* thread) {
  try {
    *thread = std::thread(item_loading_worker, ids, reportTo);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace zuzi
