// The package job: started from a request (where the package goes, the options),
// downloads every item's main, SKU, description and mobile-description pictures into
// the package folder, has the descriptions rewritten to the local files and writes the
// CSV of the items done. It owns its state (running, paused, stopping) and tells what
// it does as events (PackageJobEvents), which the window and zuzi-cli each show; it
// reads the list and shows its error messages through the frontend (core/frontend.h).
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"

namespace zuzi {

// The four picture kinds, in the order in which an item's loops run.
enum class ImageKind { kMain = 0, kSku = 1, kDesc = 2, kWireless = 3 };

// How one run of the job ended.
enum class DownloadJobEnd {
  kCancelled,         // the save question was cancelled; nothing created
  kPathRefused,       // the chosen path cannot be used (GBK cannot hold it, no file name)
  kFolderFailed,      // the package or "desc" folder could not be made (message shown)
  kExtractFailed,     // a description pattern failed (message shown)
  kStoppedNoPackage,  // stopped, and no package was asked for ("任务已中止！")
  kPackageWritten,    // the CSV was written (the job ran to its end, or was stopped with Yes)
  kCsvFailed,         // writing the CSV failed (message shown)
  kJobFailed,         // a file that could not be made or written (a full disk) ended the
                      // job: an earlier package at the path was left as it was, else the
                      // CSV of the items done was written (csvWritten); message shown
};

struct DownloadJobResult {
  DownloadJobEnd end = DownloadJobEnd::kCancelled;
  bool stopped = false;              // the items ended because the job was stopped
  bool csvWritten = false;           // this job wrote the CSV at csvPath
  std::string csvPath;               // UTF-8, absolute
  std::string folderPath;            // UTF-8, absolute
  int itemsDone = 0;                 // rows that reached the done state
  int linesWritten = 0;              // item lines in the CSV
  int picturesSaved = 0;             // picture files written by this job
  int picturesFailed = 0;            // distinct picture addresses whose download failed
  int refused = 0;                   // items of the package that break an item rule (logged)
  bool diskFull = false;             // the disk filled up
  std::set<std::string> refusedIds;  // the item ids counted in refused
};

// The message that closes a job (the completion box): nothing to show when show is false.
// The job's closing text, then a blank line and its counts (package_job_counts_line).
// offerFolder: 是 opens the package's folder in the file manager.
struct JobEndMessage {
  bool show = false;
  std::string text;
  std::string caption;
  MsgButtons buttons = MsgButtons::kOk;
  MsgIcon icon = MsgIcon::kNone;
  bool offerFolder = false;
};
JobEndMessage package_job_end_message(const DownloadJobResult& result);
// "共 X 个宝贝写入数据包，Y 张图片下载失败，Z 个宝贝导入时会被拒绝（详见日志）。"
std::string package_job_counts_line(const DownloadJobResult& result);

// What became of one item of a job.
struct ItemReport {
  int index = 0;                            // its row
  bool done = false;                        // its pictures were fetched and its texts stored
  std::vector<std::string> failedPictures;  // addresses whose download failed (UTF-8)
  std::vector<std::string> findings;        // why the marketplace would refuse it (UTF-8)
};

// Everything the window or zuzi-cli chooses before a package job starts.
struct PackageJobRequest {
  std::string savePath;  // where the package goes (UTF-8); empty: nothing was chosen
  bool options[4] = {true, true, true, true};  // by Option
  int connections = 0;       // pictures fetched at once; 0: the pictureConnections setting
  std::string importFolder;  // where the package will be imported from (importFolder)
};

// A request for savePath with every option on and the settings' connections and
// import folder.
PackageJobRequest package_job_request(std::string savePath);

// What the job tells as it goes, in this order: started; for each item it reaches,
// item started, picture progress, item ended; package writing; job ended. Log lines
// come in between. Called on the job's thread.
class PackageJobEvents {
 public:
  virtual ~PackageJobEvents() = default;
  // The job runs (the package folders exist) over that many rows; pause and stop apply
  // from here on.
  virtual void job_started(int items) { (void)items; }
  virtual void item_started(int index) { (void)index; }
  // The item's picture-th picture of pictures of the kind is next.
  virtual void picture_progress(int index, ImageKind kind, int picture, int pictures) {
    (void)index, (void)kind, (void)picture, (void)pictures;
  }
  virtual void item_ended(const ItemReport& report) { (void)report; }
  // A line of the job's log (UTF-8); by default the activity log.
  virtual void log_line(std::string_view textUtf8);
  // The package file is being written: from here the job can be neither paused nor
  // stopped, and the program must not end under it.
  virtual void package_writing() {}
  // The job is over (JobState is idle again), however it ended; rows it did not reach
  // (or left unfinished) have no ItemReport with done set.
  virtual void job_ended(const DownloadJobResult& result) { (void)result; }
};

// Runs one package job on the calling thread and reports how it ended. Ends the
// program only through the caller: nothing here exits the process.
DownloadJobResult download_job_run(const PackageJobRequest& request,
                                   PackageJobEvents* events = nullptr);

// The worker thread's procedure: runs the job, then ends the program where the
// job says so (a folder that cannot be made, a failed pattern or CSV, or a window
// closed during the job). Returns 0.
int run_download_job(const PackageJobRequest& request, PackageJobEvents* events = nullptr);

// ---- the running job's controls (one package job runs at a time) ----
//
// States: idle, running, paused, stopping (JobState). Pause and resume move between
// running and paused and log the change; a stop moves either to stopping, keeping a
// package of the items done or not. While the stop question is open the job holds at
// its next check point; answered Cancel it goes on in the state it was in.
enum class StopChoice { kKeepPackage, kNoPackage };
bool package_job_pause();
bool package_job_resume();
bool package_job_stop(StopChoice choice);
// The stop question is about to be asked: true when the job is running or paused and
// has not passed its last item (then it holds until the answer); false: no question.
bool package_job_question_opened();
// The answer: Yes stops keeping a package, No stops without one, Cancel goes on.
void package_job_question_answered(MsgAnswer answer);

// The hold under pause: the worker stops at its next check point (after an image, at
// the end of an item, before the next item) and waits until released or stopped.
bool download_worker_hold();
bool download_worker_release();
// Wakes the job wherever it waits (held at a check point, or for a picture), so that
// it looks at JobState again: for code that sets JobState to stopping itself.
// download_worker_release and package_job_stop wake it already.
void download_job_wake();
// The stop for an answer of the stop question: Yes stops the job and keeps a package
// of the items done, No stops it without one, Cancel changes nothing, and so does any
// answer once the job has ended. A held worker is released so that it can end.
// Returns true when the job was asked to stop.
bool download_job_stop(MsgAnswer answer);

// True while a hold is set (whether or not the worker has reached its check point yet).
bool download_worker_held();
// Waits until the held worker has reached a check point and is waiting there; false
// when the time-out passed first.
bool download_worker_await_parked(std::chrono::milliseconds timeout);

// Name of a main or SKU picture in the package: the MD5 of the address followed by
// "---pqx", as 32 lowercase hexadecimal digits (no extension).
std::string package_picture_name(const std::string& address);
// File extension used for a saved description or mobile-description picture.
std::string desc_image_extension(const std::string& address);
// Name of a saved description picture without its extension: the MD5 of the address
// alone, lowercase.
std::string desc_image_name(const std::string& address);

// Where the job puts its files for a chosen save path: the CSV path (".csv" appended
// unless the path ends with it, letter case ignored; made absolute), the package
// folder named after the CSV file, and its "desc" folder. False when the path has no
// file name left to name the folder after.
bool package_paths_for(const std::string& chosenPath, std::string* csvPath,
                       std::string* packageFolder, std::string* descFolder);

}  // namespace zuzi
