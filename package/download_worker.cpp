#include "package/download_worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/frontend.h"
#include "core/import_folder.h"
#include "core/job_state.h"
#include "core/process.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "package/csv_writer.h"
#include "package/desc_images.h"
#include "package/folder_pictures.h"
#include "package/image_normalise.h"
#include "package/item_rules.h"
#include "package/package_layout.h"
#include "package/picture_prefetch.h"
#include "package/row_rules.h"
#include "util/digest.h"
#include "util/files.h"
#include "util/hash_map.h"
#include "util/image_fetch.h"
#include "util/log.h"
#include "util/ptr_list.h"
#include "util/replacing_file.h"
#include "util/text.h"
#include "util/url.h"

namespace zuzi {
namespace {

// ---- the cooperative hold -------------------------------------------------------

std::mutex g_holdMutex;
std::condition_variable g_holdChanged;
bool g_held = false;
bool g_parked = false;     // the worker waits at a check point
bool g_question = false;   // the stop question is open: the worker holds as when paused
bool g_finishing = false;  // the job has passed its last item: no more questions

// The running job's picture fetching, woken on a release or a stop. Its own lock:
// the fetching threads ask for the hold (g_holdMutex) under the fetcher's lock.
std::mutex g_fetchMutex;
PicturePrefetch* g_fetch = nullptr;

// Wakes whatever of the job waits: a held worker and the fetching threads.
void wake_job() {
  { std::lock_guard<std::mutex> lock(g_holdMutex); }
  g_holdChanged.notify_all();
  std::lock_guard<std::mutex> lock(g_fetchMutex);
  if (g_fetch != nullptr) g_fetch->wake();
}

// Makes the job's fetcher the one that releases and stops wake, for its lifetime.
class FetchRegistration {
 public:
  explicit FetchRegistration(PicturePrefetch* fetch) {
    std::lock_guard<std::mutex> lock(g_fetchMutex);
    g_fetch = fetch;
  }
  ~FetchRegistration() {
    std::lock_guard<std::mutex> lock(g_fetchMutex);
    g_fetch = nullptr;
  }
  FetchRegistration(const FetchRegistration&) = delete;
  FetchRegistration& operator=(const FetchRegistration&) = delete;
};

bool holding() { return (g_held || g_question) && JobState.load() != kJobStopping; }

// A check point of the worker: waits while a hold is set or the stop question is open,
// unless the job is stopping. Under g_holdMutex.
void hold_at(std::unique_lock<std::mutex>& lock) {
  if (!holding()) return;
  g_parked = true;
  g_holdChanged.notify_all();
  g_holdChanged.wait(lock, [] { return !holding(); });
  g_parked = false;
}

void hold_check_point() {
  std::unique_lock<std::mutex> lock(g_holdMutex);
  hold_at(lock);
}

// The last check point: past it the job writes its package, and a stop question
// opened from now on would come too late to matter.
void finishing_check_point() {
  std::unique_lock<std::mutex> lock(g_holdMutex);
  hold_at(lock);
  g_finishing = true;
}

bool stopping() { return JobState.load() == kJobStopping; }

// ---- small helpers ----------------------------------------------------------------

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string md5_lower(const std::string& text) {
  char hex[33];
  md5_hex(text.data(), static_cast<int32_t>(text.size()), hex);
  return lowercase(std::string(hex, 32));
}

// Item text (GBK) as it may appear in a log line.
std::string gbk_for_log(const char* gbk) { return gbk_to_utf8(gbk == nullptr ? "" : gbk); }

bool make_folder(const std::string& path) {
  if (is_directory(path.c_str())) return true;
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path.c_str()));
}

char* heap_copy(const char* text) { return ::strdup(text); }

// Appends non-empty pieces of text split at ';' to the list, as heap copies.
void split_pieces(const std::string& text, PtrList* list) {
  for (std::string_view piece : str_split(text, ';', EmptyPieces::kDrop)) {
    ptr_list_append(list, heap_copy(std::string(piece).c_str()));
  }
}

// What the job keeps of the item in hand: its id and its picture lists, those met and
// those that failed, kind by kind (main, SKU, description, mobile description).
struct ItemPictures {
  explicit ItemPictures(const char* id) : numId(id) {
    for (PtrList*& list : lists) list = ptr_list_new_default();
    for (PtrList*& list : failed) list = ptr_list_new_default();
  }
  ~ItemPictures() {
    for (PtrList* list : lists) ptr_list_free(list, 1);
    for (PtrList* list : failed) ptr_list_free(list, 1);
  }
  ItemPictures(const ItemPictures&) = delete;
  ItemPictures& operator=(const ItemPictures&) = delete;

  PtrList* of(ImageKind kind) const { return lists[static_cast<int>(kind)]; }
  PtrList* failed_of(ImageKind kind) const { return failed[static_cast<int>(kind)]; }

  std::string numId;
  PtrList* lists[4] = {};
  PtrList* failed[4] = {};
};

// The picture lists of an item read ahead of its turn, and what the read gave (1 read,
// 0 the item cannot be read).
struct PictureLists {
  PtrList* lists[4] = {ptr_list_new_default(), ptr_list_new_default(), ptr_list_new_default(),
                       ptr_list_new_default()};
  PictureLists() = default;
  ~PictureLists() {
    for (PtrList* list : lists) ptr_list_free(list, 1);
  }
  PictureLists(const PictureLists&) = delete;
  PictureLists& operator=(const PictureLists&) = delete;
};

struct AheadRead {
  int read = 0;
  std::unique_ptr<PictureLists> lists;
};

// ---- one job ------------------------------------------------------------------------

class DownloadJob {
 public:
  DownloadJob(Frontend* fe, const PackageJobRequest& request, PackageJobEvents* events)
      : fe_(fe), request_(request), events_(events != nullptr ? events : &noEvents_) {}
  ~DownloadJob() { free_maps(); }
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  DownloadJobResult run();

 private:
  bool choose_paths();
  bool prepare_item(int index, ItemPictures* item);
  int read_picture_lists(const char* numId, PtrList* const lists[4]);
  void queue_ahead(int index, const ItemPictures* item);
  void queue_pictures(PtrList* const lists[4]);
  PictureFetch picture_fetch(ImageKind kind, const char* address) const;
  void picture_loop(ImageKind kind, int index, ItemPictures* item);
  void download_image_step(ImageKind kind, const char* address, ItemPictures* item);
  void complete_item(int index, const ItemPictures& item);
  std::vector<std::string> log_picture_rules(int index, const ItemPictures& item);
  void end_job();
  void write_package();
  void end_on_error();
  void cleanup();
  void free_maps();

  HashMap* map_for(ImageKind kind) {
    return kind == ImageKind::kMain || kind == ImageKind::kSku ? imageMap_ : descImageMap_;
  }
  static void record_failed(PtrList* list, const char* address) {
    if (list != nullptr && !ptr_list_contains(list, address, str_equal)) {
      ptr_list_append(list, heap_copy(address));
    }
  }

  bool checked(Option option) const { return request_.options[static_cast<int>(option)]; }

  Frontend* fe_;
  const PackageJobRequest request_;
  PackageJobEvents noEvents_;
  PackageJobEvents* events_;
  DownloadJobResult result_;
  PackageLayout layout_;
  int rowCount_ = 0;
  HashMap* imageMap_ = nullptr;
  HashMap* descImageMap_ = nullptr;
  char errorText_[1024] = {};
  // A file that could not be made or written ended the job; diskFull_: the disk was full.
  bool failed_ = false;
  bool diskFull_ = false;
  std::unordered_set<std::string> failedAddresses_;
  // The package texts this job stored, which its CSV carries.
  JobPackageTexts ownTexts_;
  // The items the marketplace would refuse as the package has them.
  std::set<std::string> refusedIds_;
  // Fetches the pictures; with more than one connection also those of the pictures
  // to come, ahead of their turn.
  std::unique_ptr<PicturePrefetch> prefetch_;
  int connections_ = 1;
  int aheadRow_ = 0;  // the next row whose pictures may be queued ahead
  // The rows and their item ids, read once (the list cannot change while the job runs).
  std::vector<ItemRow> rows_;
  std::vector<std::optional<std::string>> numIds_;
  // Picture lists read ahead, by row, until the row's turn takes them.
  std::map<int, AheadRead> ahead_;
};

// The address of a picture list entry: a SKU entry is "property text|address", and one
// without '|' names no picture (null).
const char* entry_address(ImageKind kind, const char* entry) {
  if (kind != ImageKind::kSku) return entry;
  const char* bar = std::strchr(entry, '|');
  return bar != nullptr && bar[1] != '\0' ? bar + 1 : nullptr;
}

// The four picture lists of an item read ahead of its turn.
bool DownloadJob::choose_paths() {
  const std::string& chosen = request_.savePath;
  if (chosen.empty()) {
    result_.end = DownloadJobEnd::kCancelled;
    return false;
  }
  std::string csv;
  std::string folder;
  std::string desc;
  if (!package_paths_for(chosen, &csv, &folder, &desc)) {
    fe_->message_box(Owner::kMainWindow,
                     str_printf("无法使用这个文件名保存淘宝数据包：\n\n%s", chosen.c_str()), "错误",
                     MsgButtons::kOk, MsgIcon::kError);
    result_.end = DownloadJobEnd::kPathRefused;
    return false;
  }
  // Descriptions refer to their pictures by GBK paths: a path that GBK cannot hold
  // would leave every description pointing nowhere. It is the path the importer will
  // see that counts (under a Windows import folder, only the package name of the
  // local path reaches it).
  ImportFolder importFolder;
  if (!parse_import_folder(request_.importFolder, &importFolder, nullptr)) importFolder = {};
  PackageLayout layout;
  package_layout_for(csv, &layout);
  if (const std::string refusal = package_place_refusal(layout, importFolder); !refusal.empty()) {
    fe_->message_box(Owner::kMainWindow, refusal, "错误", MsgButtons::kOk, MsgIcon::kError);
    result_.end = DownloadJobEnd::kPathRefused;
    return false;
  }
  result_.csvPath = csv;
  result_.folderPath = folder;
  package_layout_for(csv, &layout_);
  if (!make_folder(folder)) {
    fe_->message_box(Owner::kMainWindow, "创建 [csv文件同名的文件夹] 失败", "错误", MsgButtons::kOk,
                     MsgIcon::kError);
    result_.end = DownloadJobEnd::kFolderFailed;
    return false;
  }
  if (!make_folder(desc)) {
    fe_->message_box(Owner::kMainWindow, "创建 [desc] 文件夹失败", "错误", MsgButtons::kOk,
                     MsgIcon::kError);
    result_.end = DownloadJobEnd::kFolderFailed;
    return false;
  }
  // What a job that was killed while writing left of its files.
  for (const std::string& f : {csv.substr(0, csv.rfind('/') + 1), folder, desc}) {
    remove_stale_temporaries(f);
  }
  return true;
}

DownloadJobResult DownloadJob::run() {
  if (!choose_paths()) {
    events_->job_ended(result_);
    return result_;
  }

  // The rows are read once, in one call: the list does not change while the job runs.
  rows_ = fe_->item_rows();
  rowCount_ = static_cast<int>(rows_.size());
  JobState.store(kJobRunning);
  events_->job_started(rowCount_);
  int32_t buckets = rowCount_ > 0 ? 32 * rowCount_ : 32;
  imageMap_ = hash_map_new(str_hash, str_equal, buckets, 0.75f);
  descImageMap_ = hash_map_new(str_hash, str_equal, buckets, 0.75f);
  std::memset(errorText_, 0, sizeof errorText_);
  connections_ = request_.connections > 0 ? request_.connections : settings().pictureConnections;
  prefetch_ = std::make_unique<PicturePrefetch>(connections_, [] {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    return g_held || g_question;
  });
  FetchRegistration registration(prefetch_.get());

  bool extractFailed = false;
  bool itemsEnded = true;  // false when a stop ended the items early
  numIds_.clear();
  for (const ItemRow& row : rows_) numIds_.emplace_back(row.numId);
  for (int r = 0; r < rowCount_; ++r) {
    if (stopping()) {
      itemsEnded = false;
      break;
    }
    const std::optional<std::string>& numId = numIds_[static_cast<size_t>(r)];
    if (!numId) continue;
    ItemPictures item(numId->c_str());
    if (!prepare_item(r, &item)) {
      extractFailed = true;
      break;
    }
    queue_ahead(r, &item);
    const int i = r + 1;
    for (ImageKind kind :
         {ImageKind::kMain, ImageKind::kSku, ImageKind::kDesc, ImageKind::kWireless}) {
      picture_loop(kind, i, &item);
    }
    hold_check_point();
    if (stopping()) {
      itemsEnded = false;
      break;
    }
    complete_item(r, item);
    hold_check_point();
  }
  if (itemsEnded && !extractFailed) finishing_check_point();
  itemsEnded = itemsEnded && !stopping();
  // Fetches in flight end now; pictures fetched ahead for items not reached go.
  prefetch_->finish();

  if (extractFailed) {
    result_.end = DownloadJobEnd::kExtractFailed;
    end_job();
    return result_;
  }

  result_.stopped = !itemsEnded;
  if (failed_) {
    end_on_error();
  } else if (result_.stopped && generateOnStop.load() == 0) {
    events_->log_line("任务已中止！");
    result_.end = DownloadJobEnd::kStoppedNoPackage;
  } else {
    write_package();
  }
  end_job();
  return result_;
}

void DownloadJob::end_job() {
  result_.diskFull = diskFull_;
  result_.refusedIds = refusedIds_;
  cleanup();
  events_->job_ended(result_);
}

// Reads the item's pictures and descriptions and fills its lists.
bool DownloadJob::prepare_item(int index, ItemPictures* item) {
  fe_->set_row_state(index, kRowDownloading);
  events_->item_started(index);

  int read;
  if (auto found = ahead_.find(index); found != ahead_.end()) {
    read = found->second.read;
    for (int k = 0; k < 4; ++k) std::swap(item->lists[k], found->second.lists->lists[k]);
    ahead_.erase(found);
  } else {
    read = read_picture_lists(item->numId.c_str(), item->lists);
  }
  if (read == 0) {
    // An item whose data cannot be read has nothing to download; it gets no line
    // in the package either, since the package rows are read from the same store.
    events_->log_line(str_printf("第 %d/%d 个宝贝 (%s) 的数据无法读取，跳过它的图片。", index + 1,
                                 rowCount_, item->numId.c_str()));
  }
  return read != -1;
}

// Fills the main, SKU, description and mobile-description picture lists of an item
// from the store: 1 done, 0 the item cannot be read, -1 a description pattern failed.
int DownloadJob::read_picture_lists(const char* numId, PtrList* const lists[4]) {
  ItemMedia media;
  if (cache_select_item_media(numId, &media) != 1) return 0;
  split_pieces(media.picture, lists[0]);
  if (checked(Option::kSkuImages)) split_pieces(media.propImg, lists[1]);
  if (!extract_description_images(media.description, lists[2])) return -1;
  if (checked(Option::kMobileDesc) && !extract_wireless_images(media.wirelessDesc, lists[3])) {
    return -1;
  }
  return 1;
}

// With more than one connection: queues the pictures of the item at row index, then
// those of the items after it while fewer than eight per connection wait to be fetched
// (pictures fetched and waiting to be shrunk or taken do not count, so that fetching
// goes on while the job waits for a picture being shrunk). Behind a distant marketplace
// a shallower queue leaves connections idle between the job's steps.
void DownloadJob::queue_ahead(int index, const ItemPictures* item) {
  if (connections_ <= 1) return;
  if (item != nullptr) queue_pictures(item->lists);
  if (aheadRow_ <= index) aheadRow_ = index + 1;
  while (aheadRow_ < rowCount_ && prefetch_->unfetched() < 8 * connections_) {
    const std::optional<std::string>& next = numIds_[static_cast<size_t>(aheadRow_)];
    if (!next) {
      ++aheadRow_;
      continue;
    }
    auto ahead = std::make_unique<PictureLists>();
    const int read = read_picture_lists(next->c_str(), ahead->lists);
    // A failing pattern is met again, and reported, when the item's turn comes.
    if (read == -1) {
      aheadRow_ = rowCount_;
      break;
    }
    queue_pictures(ahead->lists);
    ahead_[aheadRow_] = AheadRead{read, std::move(ahead)};
    ++aheadRow_;
  }
}

// Queues the pictures of the four lists that this job has not met yet, in the order
// of the picture loops.
void DownloadJob::queue_pictures(PtrList* const lists[4]) {
  const ImageKind kinds[4] = {ImageKind::kMain, ImageKind::kSku, ImageKind::kDesc,
                              ImageKind::kWireless};
  for (int k = 0; k < 4; ++k) {
    if (lists[k] == nullptr) continue;
    for (int j = 0; j < lists[k]->count; ++j) {
      const char* address =
          entry_address(kinds[k], static_cast<const char*>(ptr_list_get(lists[k], j)));
      if (address == nullptr || hash_map_get(map_for(kinds[k]), address) != nullptr) continue;
      prefetch_->queue(picture_fetch(kinds[k], address));
    }
  }
}

// Where a picture goes: the table of package file names.
PictureFetch DownloadJob::picture_fetch(ImageKind kind, const char* address) const {
  PictureFetch fetch;
  fetch.address = address;
  fetch.normalise = kind == ImageKind::kMain || kind == ImageKind::kSku;
  if (fetch.normalise) {
    fetch.name = package_picture_name(address);
    fetch.path = layout_.main_picture_path(fetch.name);
  } else {
    fetch.path =
        layout_.desc_picture_path(desc_image_name(address) + "." + desc_image_extension(address));
    fetch.name = fetch.path;
  }
  return fetch;
}

void DownloadJob::picture_loop(ImageKind kind, int index, ItemPictures* item) {
  static const char* const kLines[] = {
      "正在下载第:%d/%d 个宝贝 宝贝主图 %d/%d",
      "正在下载第:%d/%d 个宝贝 规格图片 %d/%d",
      "正在下载第:%d/%d 个宝贝 描述图片 %d/%d",
      "正在下载第:%d/%d 个宝贝 无线详情图片 %d/%d",
  };
  PtrList* list = item->of(kind);
  if (list == nullptr || list->count == 0 || stopping()) return;
  const int m = list->count;
  for (int j = 0; j < m; ++j) {
    events_->log_line(str_printf(kLines[static_cast<int>(kind)], index, rowCount_, j + 1, m));
    events_->picture_progress(index - 1, kind, j + 1, m);
    const char* address = entry_address(kind, static_cast<const char*>(ptr_list_get(list, j)));
    if (address != nullptr) download_image_step(kind, address, item);
    queue_ahead(index - 1, nullptr);
    hold_check_point();
    if (stopping()) return;
  }
}

void DownloadJob::download_image_step(ImageKind kind, const char* address, ItemPictures* item) {
  HashMap* map = map_for(kind);
  const char* known = static_cast<const char*>(hash_map_get(map, address));
  if (known != nullptr) {
    // Saved earlier in this job, or failed earlier: no second attempt within a job.
    if (known[0] == '\0') record_failed(item->failed_of(kind), address);
    return;
  }

  // Fetched (and, for the package's own pictures, shrunk) by the prefetcher, possibly
  // ahead of this turn; what the fetch would have logged is written here, in its place.
  const PictureFetch fetch = picture_fetch(kind, address);
  PictureOutcome outcome = prefetch_->take(fetch, stopping);
  if (outcome.cancelled) return;  // the job is stopping: this picture is left out
  for (const std::string& line : outcome.retryLines) events_->log_line(line);
  if (outcome.result != IMAGE_FETCH_OK) {
    std::snprintf(errorText_, sizeof errorText_, "%s", outcome.error.c_str());
  }
  const int rc = outcome.result;
  if (rc == 1) {
    hash_map_put(map, heap_copy(address), heap_copy(fetch.name.c_str()));
    ++result_.picturesSaved;
  } else if (rc == -3 || rc == -2) {
    // A full disk is said once the job knows what became of the package.
    failed_ = true;
    diskFull_ = diskFull_ || outcome.diskFull;
    if (!outcome.diskFull) {
      fe_->message_box(Owner::kMainWindow,
                       rc == -3 ? "任务中断：无法创建新文件，请联系我们的客服。" : errorText_,
                       "错误", MsgButtons::kOk, MsgIcon::kError);
    }
    generateOnStop.store(1);
    JobState.store(kJobStopping);
  } else {
    hash_map_put(map, heap_copy(address), heap_copy(""));
    failedAddresses_.insert(address);
    result_.picturesFailed = static_cast<int>(failedAddresses_.size());
    record_failed(item->failed_of(kind), address);
    events_->log_line(str_printf("下载失败：%s，返回的错误信息：\r\n%s",
                                 gbk_for_log(address).c_str(), errorText_));
  }
}

// Rewrites and stores the item's texts and marks it done.
void DownloadJob::complete_item(int index, const ItemPictures& item) {
  ItemTexts texts;
  if (cache_select_item_texts(item.numId.c_str(), &texts) == 1) {
    std::string description =
        rewrite_description(texts.description, item.of(ImageKind::kDesc), descImageMap_);
    std::string wireless =
        rewrite_wireless_desc(texts.wirelessDesc, item.of(ImageKind::kWireless), descImageMap_);
    std::string picture2 =
        build_picture2(item.of(ImageKind::kMain), item.of(ImageKind::kSku), imageMap_);
    store_package_texts(item.numId.c_str(), picture2, std::move(description), wireless,
                        checked(Option::kRemoveLinks), &ownTexts_[item.numId]);
  }
  ItemReport report;
  report.index = index;
  report.done = true;
  report.findings = log_picture_rules(index, item);
  for (PtrList* failed : item.failed) {
    for (int32_t j = 0; j < failed->count; ++j) {
      report.failedPictures.push_back(gbk_for_log(static_cast<const char*>(failed->items[j])));
    }
  }
  events_->log_line(str_printf("第 %d/%d 个宝贝 下载完成！", index + 1, rowCount_));
  fe_->set_row_state(index, kRowDone);
  ++result_.itemsDone;
  events_->item_ended(report);
}

// The picture rule on the item's saved pictures: each one that breaks it is logged
// naming the item, which the marketplace would then refuse.
std::vector<std::string> DownloadJob::log_picture_rules(int index, const ItemPictures& item) {
  std::vector<SavedPicture> saved;
  for (ImageKind kind :
       {ImageKind::kMain, ImageKind::kSku, ImageKind::kDesc, ImageKind::kWireless}) {
    const PtrList* list = item.of(kind);
    for (int32_t j = 0; j < list->count; ++j) {
      const char* address = entry_address(kind, static_cast<const char*>(list->items[j]));
      const char* value =
          address ? static_cast<const char*>(hash_map_get(map_for(kind), address)) : nullptr;
      if (value == nullptr || value[0] == '\0') continue;
      if (kind == ImageKind::kMain || kind == ImageKind::kSku) {
        saved.push_back({std::string(value) + ".tbi", result_.folderPath + "/" + value + ".tbi"});
      } else {
        saved.push_back({std::string("desc/") + path_file_name(value), value});
      }
    }
  }
  std::vector<std::string> problems = saved_picture_problems(saved);
  if (problems.empty()) return problems;
  const std::string title = gbk_to_utf8(rows_[static_cast<size_t>(index)].title);
  for (const std::string& problem : problems) {
    events_->log_line("宝贝 " + item.numId + "（" + title_for_message(title) +
                      "）导入时会被拒绝，请修改 " + problem);
  }
  refusedIds_.insert(item.numId);
  return problems;
}

void DownloadJob::write_package() {
  events_->package_writing();
  events_->log_line("正在生成淘宝数据包(CSV)...");
  bool diskFull = false;
  const PackageCsvOptions columns{checked(Option::kProperties), checked(Option::kMobileDesc)};
  if (!write_package_csv(result_.csvPath, &result_.linesWritten, &ownTexts_, &diskFull,
                         &refusedIds_, &columns)) {
    // A full disk leaves the package at the path as it was: the job failed, the
    // program goes on.
    result_.end = diskFull ? DownloadJobEnd::kJobFailed : DownloadJobEnd::kCsvFailed;
    if (diskFull) events_->log_line(kDiskFullText);
    return;
  }
  result_.csvWritten = true;
  result_.end = DownloadJobEnd::kPackageWritten;
  // What the package check finds of each picture is kept from here: a check of this
  // package then reads only the pictures changed after it.
  FolderPictures::survey(layout_.package_folder() + "/", false);
  events_->log_line(str_printf("淘宝数据包已生成，存放在 %s", result_.csvPath.c_str()));
  ImportFolder importFolder;
  if (parse_import_folder(request_.importFolder, &importFolder, nullptr) &&
      importFolder.kind == ImportFolderKind::kWindows) {
    events_->log_line(str_printf("提示:请把数据包(CSV)和与它同名的文件夹一起复制到 %s 后再导入。",
                                 import_folder_text(importFolder).c_str()));
  } else {
    events_->log_line(
        "提示:"
        "不要移动或重命名数据包以及与数据包同名的文件夹，不然宝贝主图和宝贝描述图不能正常显示。");
  }
  result_.refused = static_cast<int>(refusedIds_.size());
  if (result_.refused > 0) {
    events_->log_line(str_printf("其中 %d 个宝贝导入时会被拒绝，详见日志。", result_.refused));
  }
}

// A job that an error ended never replaces a package: one at the path stays as it
// was; without one, the items done are written as for a stopped job.
void DownloadJob::end_on_error() {
  struct stat st;
  const bool earlier = ::stat(result_.csvPath.c_str(), &st) == 0;
  if (earlier) {
    const char* text = diskFull_ ? kDiskFullText : "数据包没有生成；原数据包没有改动";
    events_->log_line(text);
  } else {
    if (diskFull_) {
      fe_->message_box(Owner::kMainWindow, kImageWriteFailedText, "错误", MsgButtons::kOk,
                       MsgIcon::kError);
    }
    write_package();
    if (result_.end != DownloadJobEnd::kPackageWritten) return;
  }
  result_.end = DownloadJobEnd::kJobFailed;
}

void DownloadJob::cleanup() {
  const int n = fe_->row_count();
  for (int r = 0; r < n; ++r) fe_->set_row_state(r, kRowIdle);
  free_maps();
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_held = false;
    g_question = false;
    g_finishing = false;
  }
  JobState.store(kJobIdle);
}

void DownloadJob::free_maps() {
  if (imageMap_ != nullptr) hash_map_free(imageMap_, 1);
  if (descImageMap_ != nullptr) hash_map_free(descImageMap_, 1);
  imageMap_ = nullptr;
  descImageMap_ = nullptr;
}

}  // namespace

// ---- public ---------------------------------------------------------------------------

bool download_worker_hold() {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  g_held = true;
  return true;
}

bool download_worker_release() {
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_held = false;
  }
  wake_job();
  return true;
}

void download_job_wake() { wake_job(); }

bool download_job_stop(MsgAnswer answer) {
  if (answer != MsgAnswer::kYes && answer != MsgAnswer::kNo) return false;
  int state = JobState.load();
  if (state == kJobIdle) return false;
  generateOnStop.store(answer == MsgAnswer::kYes ? 1 : 0);
  if (state == kJobRunning || state == kJobPaused) {
    JobState.compare_exchange_strong(state, kJobStopping);
  }
  download_worker_release();
  return true;
}

bool package_job_pause() {
  int state = kJobRunning;
  if (JobState.load() != kJobRunning || !download_worker_hold()) return false;
  if (!JobState.compare_exchange_strong(state, kJobPaused)) return false;
  log_line("任务已暂停！");
  return true;
}

bool package_job_resume() {
  if (JobState.load() != kJobPaused || !download_worker_release()) return false;
  int state = kJobPaused;
  if (!JobState.compare_exchange_strong(state, kJobRunning)) return false;
  log_line("任务已继续执行！");
  return true;
}

bool package_job_stop(StopChoice choice) {
  return download_job_stop(choice == StopChoice::kKeepPackage ? MsgAnswer::kYes : MsgAnswer::kNo);
}

bool package_job_question_opened() {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  const int state = JobState.load();
  if ((state != kJobRunning && state != kJobPaused) || g_finishing) return false;
  g_question = true;
  return true;
}

void package_job_question_answered(MsgAnswer answer) {
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_question = false;
  }
  if (!download_job_stop(answer)) wake_job();
}

bool download_worker_held() {
  std::lock_guard<std::mutex> lock(g_holdMutex);
  return g_held;
}

bool download_worker_await_parked(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_holdMutex);
  return g_holdChanged.wait_for(lock, timeout, [] { return g_parked; });
}

std::string package_picture_name(const std::string& address) {
  return md5_lower(address + "---pqx");
}

std::string desc_image_name(const std::string& address) { return md5_lower(address); }

std::string desc_image_extension(const std::string& address) {
  char ext[8] = {};
  if (url_file_extension(address.c_str(), ext, 7) == nullptr || ext[0] == '\0') return "jpg";
  std::string e = lowercase(ext);
  for (const char* kept : {"jpg", "jpeg", "png", "gif", "bmp"}) {
    if (e == kept) return e;
  }
  if (e.find("jpg") != std::string::npos || e.find("jpeg") != std::string::npos) return "jpg";
  if (e.find("png") != std::string::npos) return "png";
  if (e.find("gif") != std::string::npos) return "gif";
  if (e.find("bmp") != std::string::npos) return "bmp";
  return "jpg";
}

bool package_paths_for(const std::string& chosenPath, std::string* csvPath,
                       std::string* packageFolder, std::string* descFolder) {
  PackageLayout layout;
  if (!package_layout_for(chosenPath, &layout)) return false;
  *csvPath = layout.csvPath;
  *packageFolder = layout.package_folder();
  *descFolder = layout.desc_folder();
  return true;
}

void PackageJobEvents::log_line(std::string_view textUtf8) { zuzi::log_line(textUtf8); }

std::string package_job_counts_line(const DownloadJobResult& result) {
  const bool written = result.end == DownloadJobEnd::kPackageWritten || result.csvWritten;
  return str_printf(
      "共 %d 个宝贝写入数据包，%d 张图片下载失败，%d 个宝贝导入时会被拒绝（详见日志）。",
      written ? result.linesWritten : 0, result.picturesFailed, written ? result.refused : 0);
}

JobEndMessage package_job_end_message(const DownloadJobResult& result) {
  JobEndMessage m;
  const bool written = result.end == DownloadJobEnd::kPackageWritten ||
                       (result.end == DownloadJobEnd::kJobFailed && result.csvWritten);
  if (written) {
    m.show = true;
    m.text = result.stopped
                 ? "任务已中止，淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？"
                 : "淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？";
    m.caption = result.stopped ? "提示" : "完成";
    m.buttons = MsgButtons::kYesNo;
    m.icon = MsgIcon::kInformation;
    m.offerFolder = true;
  } else if (result.end == DownloadJobEnd::kStoppedNoPackage) {
    m.show = true;
    m.text = "任务已中止！";
    m.caption = "提示";
    m.icon = MsgIcon::kWarning;
  } else if (result.end == DownloadJobEnd::kJobFailed && result.diskFull) {
    m.show = true;
    m.text = kDiskFullText;
    m.caption = "错误";
    m.icon = MsgIcon::kError;
  }
  if (m.show) m.text += "\n\n" + package_job_counts_line(result);
  return m;
}

PackageJobRequest package_job_request(std::string savePath) {
  PackageJobRequest request;
  request.savePath = std::move(savePath);
  request.connections = settings().pictureConnections;
  request.importFolder = settings().importFolder;
  return request;
}

DownloadJobResult download_job_run(const PackageJobRequest& request, PackageJobEvents* events) {
  Frontend* fe = frontend();
  if (fe == nullptr) return DownloadJobResult{};
  DownloadJob job(fe, request, events);
  return job.run();
}

int run_download_job(const PackageJobRequest& request, PackageJobEvents* events) {
  DownloadJobResult result = download_job_run(request, events);
  switch (result.end) {
    case DownloadJobEnd::kFolderFailed:
    case DownloadJobEnd::kExtractFailed:
      end_program(0);
      break;
    case DownloadJobEnd::kCsvFailed:
      end_program(-1);
      break;
    case DownloadJobEnd::kStoppedNoPackage:
    case DownloadJobEnd::kPackageWritten:
    case DownloadJobEnd::kJobFailed:
      if (exitAfterJob.load() != 0) end_program(0);
      break;
    case DownloadJobEnd::kCancelled:
    case DownloadJobEnd::kPathRefused:
      break;
  }
  return 0;
}

}  // namespace zuzi
