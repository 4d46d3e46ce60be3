// The package job: asks where to save the package, downloads every item's main,
// SKU, description and mobile-description pictures into the package folder, has the
// descriptions rewritten to the local files and writes the CSV of the items done.
// It reaches the window only through the frontend seam (app/frontend.h).
#pragma once

#include <chrono>
#include <string>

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
  bool stopped = false;     // the items ended because the job was stopped
  bool csvWritten = false;  // this job wrote the CSV at csvPath
  std::string csvPath;      // UTF-8, absolute
  std::string folderPath;   // UTF-8, absolute
  int itemsDone = 0;        // rows that reached the done state
  int linesWritten = 0;     // item lines in the CSV
  int picturesSaved = 0;    // picture files written by this job
  int picturesFailed = 0;   // distinct picture addresses whose download failed
  int refused = 0;          // items of the package that break an item rule (logged)
};

// Runs one package job on the calling thread and reports how it ended. Ends the
// program only through the caller: nothing here exits the process.
DownloadJobResult download_job_run();

// The worker thread's procedure: runs the job, then ends the program where the
// job says so (a folder that cannot be made, a failed pattern or CSV, or a window
// closed during the job). Returns 0.
int run_download_job();

// Pause: the worker stops at its next check point (after an image, at the end of an
// item, before the next item) and waits until released or stopped. Both return true
// on success, as holding and releasing a thread does.
bool download_worker_hold();
bool download_worker_release();
// Wakes the job wherever it waits (held at a check point, or for a picture), so that
// it looks at JobState again: for code that sets JobState to stopping itself.
// download_worker_release and download_job_stop wake it already.
void download_job_wake();
// The stop command for an answer of the stop question: Yes stops the job and keeps a
// package of the items done, No stops it without one, Cancel changes nothing, and so
// does any answer once the job has ended. A held worker is released so that it can
// end. Returns true when the job was asked to stop.
bool download_job_stop(MsgAnswer answer);
// Asks the stop question through the frontend and acts on the answer as the stop
// button does (the pause and stop buttons are disabled once the job is stopping).
MsgAnswer download_job_ask_stop(Frontend* fe);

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
