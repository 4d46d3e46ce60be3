/*
 * Fetches the service's answer and turns it into an outcome, a message and, for an update, a page
 * address. The property ids take a separate way: they are published once through an atomic
 * pointer, which readers load without a lock. Dialogs are only laid over the result, so a caller
 * that wants none still gets the same outcome.
 */
#include "core/remote_config.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frontend.h"
#include "core/settings.h"
#include "util/http_get.h"
#include "util/log.h"
#include "util/text.h"
#include "util/xdg_dirs.h"

namespace zuzi {
namespace {

std::atomic<PtrList*> g_customPropertyPids{nullptr};

constexpr const char* kUnreachableText = "无法获取类目属性等信息，请重试！";
constexpr const char* kUpdateOfferText = "检查到新的版本，是否需要进入官网下载新版本？";
constexpr const char* kUpdateForcedText = "软件最近有重要升级，请到官网下载最新版使用！";
constexpr const char* kCaption = "提示";

// Where the user looks first when the service cannot be reached: the address tried
// (the account placeholders left unfilled, as accounts are never logged) and the
// settings file that named it.
void log_unreachable(const Settings& s, const std::string& version) {
  const std::string shown = expand_template(s.configServiceUrl, {{"version", version}});
  const std::string& source = settings_source();
  const std::string file =
      source.empty() ? "无，使用内置默认设置（可写入 " + xdg_config_home() + "/zuzi/zuzi.json）"
                     : source;
  log_line("无法连接配置服务 " + shown + "，设置文件：" + file);
}

}  // namespace

const PtrList* custom_property_pids() {
  // Acquire pairs with the release half of the exchange below, so a reader that sees the pointer
  // also sees the filled list.
  return g_customPropertyPids.load(std::memory_order_acquire);
}

bool publish_custom_property_pids(const std::vector<std::string>& ids) {
  PtrListOwner list(ptr_list_new(128, 32));
  if (!list.list) return false;
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    char* copy = strdup(id.c_str());
    if (!copy) return false;
    if (ptr_list_append(list.list, copy) < 0) {
      // A failed append has not taken the copy, so it is freed here.
      std::free(copy);
      return false;
    }
  }
  // An empty list would take the only slot, and a later call with real ids would be turned away.
  if (list.list->count == 0) return false;
  PtrList* expected = nullptr;
  // The exchange succeeds only while the pointer is still null. If two threads race, one list is
  // published and the other caller gets false.
  if (!g_customPropertyPids.compare_exchange_strong(expected, list.list,
                                                    std::memory_order_acq_rel)) {
    return false;
  }
  // The global pointer holds the list from here on, so the local owner must give it up before it
  // goes out of scope.
  list.release();
  return true;
}

std::string program_version_text() { return format_fixed(PROGRAM_VERSION, 1); }

RemoteConfigAnswer parse_remote_config_answer(std::string_view body) {
  RemoteConfigAnswer answer;
  // The answer is a zero-terminated text: nothing after a zero byte counts.
  if (size_t zero = body.find('\0'); zero != std::string_view::npos) body = body.substr(0, zero);
  // Fields separated by '^', empty ones counted; the ids keep only the non-empty ones.
  const std::vector<std::string_view> fields = str_split(body, '^', EmptyPieces::kKeep);
  // This relies on str_split giving at least one piece, even for an empty body. "1^20,,30^x"
  // yields status "1" and the ids "20" and "30".
  answer.status = std::string(fields[0]);
  if (fields.size() > 1) {
    for (std::string_view id : str_split(fields[1], ',', EmptyPieces::kDrop)) {
      answer.ids.emplace_back(id);
    }
  }
  return answer;
}

RemoteConfigResult fetch_remote_config(bool askUser) {
  RemoteConfigResult result;
  const Settings& s = settings();
  const std::string version = program_version_text();
  const std::string address =
      expand_template(s.configServiceUrl,
                      {{"version", version}, {"account1", s.account1}, {"account2", s.account2}});

  HttpResultPtr fetched(http_get(address.c_str(), nullptr, 1, 0));
  // A null fe stands for both cases, no dialogs wanted and no frontend present, so one test guards
  // the dialogs below.
  Frontend* fe = askUser ? frontend() : nullptr;
  if (!fetched || fetched->ok == 0 || fetched->body == nullptr) {
    result.outcome = RemoteConfigOutcome::kUnreachable;
    result.messageUtf8 = kUnreachableText;
    log_unreachable(s, version);
    if (fe)
      fe->message_box(Owner::kMainWindow, kUnreachableText, kCaption, MsgButtons::kOk,
                      MsgIcon::kError);
    return result;
  }

  RemoteConfigAnswer answer = parse_remote_config_answer(
      std::string_view(fetched->body, static_cast<size_t>(fetched->bodyLength)));
  // The ids are published before the status is looked at, so they count with an update answer too.
  // A false return, as when ids are already in place, changes nothing in the result.
  if (!answer.ids.empty()) publish_custom_property_pids(answer.ids);

  if (answer.status == "1") {
    result.outcome = RemoteConfigOutcome::kUpdateOffered;
    result.messageUtf8 = kUpdateOfferText;
    result.updatePageUrl = s.updatePageUrl;
    // The user's answer decides only whether the page opens; the outcome stays kUpdateOffered
    // either way.
    if (fe && fe->message_box(Owner::kMainWindow, kUpdateOfferText, kCaption, MsgButtons::kYesNo,
                              MsgIcon::kQuestion) == MsgAnswer::kYes) {
      fe->open_url(s.updatePageUrl);
    }
  } else if (answer.status == "2") {
    result.outcome = RemoteConfigOutcome::kUpdateForced;
    result.messageUtf8 = kUpdateForcedText;
    result.updatePageUrl = s.updatePageUrl;
    if (fe) {
      fe->message_box(Owner::kMainWindow, kUpdateForcedText, kCaption, MsgButtons::kOk,
                      MsgIcon::kInformation);
      fe->open_url(s.updatePageUrl);
    }
  }
  // A status other than "1" or "2" arrives here with kNothing and an empty message.
  return result;
}

}  // namespace zuzi
