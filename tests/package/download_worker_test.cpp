// The package job end to end: items in the cache, pictures served by zuzi-service
// (ZUZI_NEEDS_SERVICE), the window played by the recording fake frontend.
#include "package/download_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/job_state.h"
#include "core/process.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "package/desc_images.h"
#include "startup/startup.h"
#include "support/fake_frontend.h"
#include "support/named_picture.h"
#include "support/picture_bytes.h"
#include "support/scripted_server.h"
#include "support/service_process.h"

namespace zuzi {
namespace {

namespace fs = std::filesystem;
using test::ServiceProcess;
using test::TemporaryServiceFolder;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A picture body: a whole JPEG whose bytes tell the pictures apart.
std::string picture_bytes(const std::string& name) { return test::named_jpeg("picture " + name); }

int count_lines_with(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zuzi-pack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Pictures under site/t/ of one service shared by the tests of this file.
const char* const kPictures[] = {
    "p1.jpg", "p3.jpg", "s1.jpg", "d1.JPEG", "bg.png", "w1.jpg", "q1.jpg",  "q2.jpg", "q3.jpg",
    "q4.jpg", "q5.jpg", "r1.jpg", "r2.jpg",  "r3.jpg", "r4.jpg", "r5.jpg",  "h1.jpg", "h2.jpg",
    "h3.jpg", "g1.jpg", "g2.jpg", "g3.jpg",  "g4.jpg", "g5.jpg", "gd1.jpg", "gw1.jpg"};

class DownloadJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Start-up opens the cache in the state folder: a folder of the suite's own.
    suiteHome_ = new TempFolder();
    ::setenv("ZUZI_HOME", suiteHome_->path().c_str(), 1);
    std::string error;
    ASSERT_EQ(core_startup("", &error), kStartupOk) << error;
    folder_ = new TemporaryServiceFolder();
    ASSERT_TRUE(folder_->ok());
    for (const char* name : kPictures) {
      ASSERT_TRUE(folder_->write(fs::path("site/t") / name, picture_bytes(name)));
    }
    service_ = new ServiceProcess(folder_->path());
    ASSERT_TRUE(service_->ok()) << service_->error();
  }

  static void TearDownTestSuite() {
    delete service_;
    delete folder_;
    service_ = nullptr;
    folder_ = nullptr;
    cache_close();
    delete suiteHome_;
    suiteHome_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(home_.path().empty());
    ::setenv("ZUZI_HOME", home_.path().c_str(), 1);
    std::string message;
    ASSERT_EQ(cache_open(home_.path().string(), &message), CacheOpenStatus::kOpened) << message;
    JobState.store(kJobIdle);
    generateOnStop.store(0);
    download_worker_release();
    logStart_ = service_->standard_error().size();
    out_ = home_.path() / "out";
    fs::create_directories(out_);
  }

  void TearDown() override {
    use_connections(default_settings().pictureConnections);
    cache_close();
  }

  static void use_connections(int n) {
    Settings s = settings();
    s.pictureConnections = n;
    settings_install(s);
  }

  static std::string pic(const std::string& name) { return service_->url("/site/t/" + name); }

  // Puts an item in the cache and in the list.
  void add_item(const std::string& numId, const std::vector<std::string>& mainPictures,
                const std::string& propImg = "", const std::string& description = "",
                const std::string& wirelessDesc = "") {
    CacheItemValues v;
    v.title = "item " + numId;
    v.price = "9.90";
    v.numId = numId;
    for (const std::string& p : mainPictures) v.picture += p + ";";
    v.propImg = propImg;
    v.description = description;
    v.wirelessDesc = wirelessDesc;
    v.atTime = static_cast<int64_t>(std::time(nullptr));
    ASSERT_EQ(cache_insert_item(v), CacheInsertResult::kStored);
    fe_.add_row_for_test(numId.c_str(), v.title.c_str(), v.price.c_str());
  }

  // The request the window makes: the path of the save question (empty when it is
  // cancelled) and the options.
  PackageJobRequest request() {
    std::string path;
    if (!fe_.save_file_dialog(Owner::kMainWindow, "淘宝数据包(CSV) 保存到...", "csv文件 (*.csv)",
                              "*.csv", "csv", &path)) {
      path.clear();
    }
    PackageJobRequest r = package_job_request(path);
    for (Option option :
         {Option::kProperties, Option::kSkuImages, Option::kMobileDesc, Option::kRemoveLinks}) {
      r.options[static_cast<int>(option)] = fe_.is_checked(option);
    }
    return r;
  }

  // The job's events, recorded with the frontend's calls in one order; its closing
  // message is shown as the window shows it (是 opens the folder).
  class RecordedEvents : public PackageJobEvents {
   public:
    explicit RecordedEvents(FakeFrontend& fe) : fe_(fe) {}
    void job_started(int items) override { fe_.record("job_started", "", items); }
    void item_started(int index) override { fe_.record("item_started", "", index); }
    void item_ended(const ItemReport& report) override {
      reports.push_back(report);
      fe_.record("item_ended", "", report.index);
    }
    void package_writing() override { fe_.record("package_writing", "", 0); }
    void job_ended(const DownloadJobResult& result) override {
      fe_.record("job_ended", "", static_cast<int>(result.end));
      const JobEndMessage m = package_job_end_message(result);
      if (!m.show) return;
      const MsgAnswer answer =
          fe_.message_box(Owner::kMainWindow, m.text, m.caption, m.buttons, m.icon);
      if (m.offerFolder && answer == MsgAnswer::kYes) {
        fe_.record("show_in_file_manager", result.csvPath, 0);
      }
    }
    std::vector<ItemReport> reports;

   private:
    FakeFrontend& fe_;
  };

  DownloadJobResult run_job() {
    ScopedFrontend installed(&fe_);
    DownloadJobResult result;
    std::thread worker([&, r = request()] { result = download_job_run(r, &events_); });
    worker.join();
    return result;
  }

  // The stop question as the window asks it, answered from the script.
  void ask_stop() {
    if (!package_job_question_opened()) return;
    package_job_question_answered(fe_.message_box(Owner::kMainWindow, "停止？", "确认",
                                                  MsgButtons::kYesNoCancel, MsgIcon::kQuestion));
  }

  // picture2, description2 and wireless_desc2 of an item.
  std::vector<std::string> package_texts(const std::string& numId) {
    std::vector<std::string> texts;
    cache_select_package_rows({numId}, [&texts](const PackageRowView& row) {
      texts = {std::string(row.columns[kPkgPicture2]), std::string(row.columns[kPkgDescription2]),
               std::string(row.columns[kPkgWirelessDesc2])};
      return true;
    });
    return texts;
  }

  // Requests of a path in the service's access log during this test, once the log has
  // caught up.
  int requests_of(const std::string& path) {
    static int marker = 0;
    std::string probe = "/site/t/marker-" + std::to_string(++marker);
    service_->fetch(probe);
    service_->wait_for_standard_error("GET " + probe + " ");
    return count_lines_with(service_->standard_error().substr(logStart_), " GET " + path + " ");
  }

  static TempFolder* suiteHome_;
  static TemporaryServiceFolder* folder_;
  static ServiceProcess* service_;
  TempFolder home_;
  fs::path out_;
  size_t logStart_ = 0;
  FakeFrontend fe_;
  RecordedEvents events_{fe_};
};

TempFolder* DownloadJobTest::suiteHome_ = nullptr;
TemporaryServiceFolder* DownloadJobTest::folder_ = nullptr;
ServiceProcess* DownloadJobTest::service_ = nullptr;

TEST(PackageNames, PictureNamesAreLowercaseDigestsOfTheAddress) {
  EXPECT_EQ(package_picture_name("http://img.example.test/a.jpg"),
            "67d8bf73bdc18063498cc0f3667fdd55");
  EXPECT_EQ(desc_image_name("http://img.example.test/a.jpg"), "71e54387cd7f0e92a473da8cd234568b");
}

TEST(PackageNames, DescriptionPictureExtensions) {
  struct Case {
    const char* address;
    const char* extension;
  } cases[] = {
      {"http://i.example.test/a.JPEG?x=1", "jpeg"}, {"http://i.example.test/a.jpg_400x400", "jpg"},
      {"http://i.example.test/a", "jpg"},           {"http://i.example.test/a.PNG", "png"},
      {"http://i.example.test/a.gif", "gif"},       {"http://i.example.test/a.png_q90", "png"},
      {"http://i.example.test/a.gif2", "gif"},      {"http://i.example.test/a.bmpx", "bmp"},
      {"http://i.example.test/a.webp", "jpg"},      {"http://i.example.test/a.jpeg_1", "jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(desc_image_extension(c.address), c.extension) << c.address;
}

TEST(PackageNames, PackagePathsAreNamedAfterTheCsvFile) {
  struct Case {
    const char* chosen;
    const char* csv;
    const char* folder;
  } cases[] = {
      {"/d/out/pack", "/d/out/pack.csv", "/d/out/pack"},
      {"/d/out/pack.csv", "/d/out/pack.csv", "/d/out/pack"},
      {"/d/out/Pack.CSV", "/d/out/Pack.CSV", "/d/out/Pack"},
      {"/d/out/pack.txt", "/d/out/pack.txt.csv", "/d/out/pack.txt"},
  };
  for (const Case& c : cases) {
    std::string csv, folder, desc;
    ASSERT_TRUE(package_paths_for(c.chosen, &csv, &folder, &desc)) << c.chosen;
    EXPECT_EQ(csv, c.csv);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(desc, std::string(c.folder) + "/desc");
  }
  std::string csv, folder, desc;
  EXPECT_FALSE(package_paths_for("/d/out/.csv", &csv, &folder, &desc));
  ASSERT_TRUE(package_paths_for("rel/pack", &csv, &folder, &desc));
  EXPECT_EQ(csv, (fs::current_path() / "rel/pack.csv").string());
}

TEST_F(DownloadJobTest, BuildsThePackageOfTwoItemsSharingPictures) {
  const std::string d1 = pic("d1.JPEG?x=1");
  const std::string bg = pic("bg.png");
  const std::string w1 = pic("w1.jpg");
  const std::string description = "<p><img src=\"" + d1 + "\"><img src='" + pic("missing.png") +
                                  "'></p><div style=\"background:url(" + bg +
                                  ")\"><a href=\"http://shop.example.test/\">shop</a></div>";
  const std::string wireless = "<img>" + w1 + "</img><img>" + pic("wmissing.jpg") + "</img>";
  add_item("1001", {pic("p1.jpg"), pic("p2.jpg"), pic("p3.jpg")},
           "1627207:28320|" + pic("s1.jpg") + ";", description, wireless);
  add_item("1002", {pic("p2.jpg"), pic("p1.jpg")});
  fe_.push_save_path((out_ / "pack").string());
  fe_.push_answer(MsgAnswer::kYes);  // open the folder

  DownloadJobResult r = run_job();

  EXPECT_EQ(r.end, DownloadJobEnd::kPackageWritten);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.csvPath, (out_ / "pack.csv").string());
  EXPECT_EQ(r.folderPath, (out_ / "pack").string());
  EXPECT_EQ(r.itemsDone, 2);
  EXPECT_EQ(r.linesWritten, 2);
  EXPECT_EQ(r.picturesSaved, 6);   // p1 p3 s1 d1 bg w1
  EXPECT_EQ(r.picturesFailed, 3);  // p2 missing.png wmissing.jpg
  EXPECT_TRUE(fs::is_regular_file(out_ / "pack.csv"));

  // Main and SKU pictures under their digest names, as served.
  const fs::path pack = out_ / "pack";
  for (const char* name : {"p1.jpg", "p3.jpg", "s1.jpg"}) {
    fs::path file = pack / (package_picture_name(pic(name)) + ".tbi");
    EXPECT_EQ(read_file(file), picture_bytes(name)) << file;
  }
  EXPECT_FALSE(fs::exists(pack / (package_picture_name(pic("p2.jpg")) + ".tbi")));
  // Description pictures in desc/ with the address's extension.
  const fs::path d1File = pack / "desc" / (desc_image_name(d1) + ".jpeg");
  const fs::path bgFile = pack / "desc" / (desc_image_name(bg) + ".png");
  const fs::path w1File = pack / "desc" / (desc_image_name(w1) + ".jpg");
  EXPECT_EQ(read_file(d1File), picture_bytes("d1.JPEG"));
  EXPECT_EQ(read_file(bgFile), picture_bytes("bg.png"));
  EXPECT_EQ(read_file(w1File), picture_bytes("w1.jpg"));

  // The package texts: failed pictures left out, positions without gaps; the failed
  // description picture replaced by the placeholder, the failed mobile one removed.
  const std::string n1 = package_picture_name(pic("p1.jpg"));
  const std::string n3 = package_picture_name(pic("p3.jpg"));
  const std::string ns = package_picture_name(pic("s1.jpg"));
  std::vector<std::string> a = package_texts("1001");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], n1 + ":1:0:|;" + n3 + ":1:1:|;" + ns + ":2:0:1627207:28320|;");
  EXPECT_EQ(a[1], "<p><img src=\"" + description_local_path(d1File.string()) + "\"><img src='" +
                      settings().placeholderImageUrl + "'></p><div style=\"background:url(" +
                      description_local_path(bgFile.string()) +
                      ")\"><a hhhh=\"http://shop.example.test/\">shop</a></div>");
  EXPECT_EQ(a[2], "<img>" + description_local_path(w1File.string()) + "</img>");
  std::vector<std::string> b = package_texts("1002");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0], n1 + ":1:0:|;");

  // A picture shared by two items is fetched once; a failed one is not tried again
  // in the same job (one attempt and its retry), and is logged once.
  EXPECT_EQ(requests_of("/site/t/p1.jpg"), 1);
  const int p2Requests = requests_of("/site/t/p2.jpg");
  EXPECT_GE(p2Requests, 1);
  EXPECT_LE(p2Requests, 2);  // one attempt, retried at most once
  int failLines = 0;
  for (const std::string& line : fe_.log_lines()) {
    if (line.rfind("下载失败：" + pic("p2.jpg") + "，返回的错误信息：\r\n", 0) == 0) ++failLines;
  }
  EXPECT_EQ(failLines, 1);

  // Log lines of the loops and the end, the closing question, the file manager.
  std::vector<std::string> log = fe_.log_lines();
  auto logged = [&log](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(logged("正在下载第:1/2 个宝贝 宝贝主图 3/3"));
  EXPECT_TRUE(logged("正在下载第:1/2 个宝贝 规格图片 1/1"));
  EXPECT_TRUE(logged("正在下载第:1/2 个宝贝 描述图片 3/3"));
  EXPECT_TRUE(logged("正在下载第:1/2 个宝贝 无线详情图片 2/2"));
  EXPECT_TRUE(logged("第 2/2 个宝贝 下载完成！"));
  EXPECT_TRUE(logged("淘宝数据包已生成，存放在 " + r.csvPath));
  std::vector<MessageBoxCall> boxes = fe_.message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "完成");
  EXPECT_EQ(boxes[0].text,
            "淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？\n\n"
            "共 2 个宝贝写入数据包，3 张图片下载失败，2 个宝贝导入时会被拒绝（详见日志）。");
  EXPECT_EQ(fe_.count("show_in_file_manager"), 1);

  // Cleanup: every row idle again, the job idle.
  for (const FakeFrontend::RowCopy& row : fe_.rows()) EXPECT_EQ(row.state, kRowIdle);
  EXPECT_EQ(JobState.load(), kJobIdle);

  // The events in their order, the closing message last; the first item lost a picture.
  std::vector<std::string> order;
  for (const FrontendCall& c : fe_.calls()) {
    if (c.op == "job_started" || c.op == "item_started" || c.op == "item_ended" ||
        c.op == "package_writing" || c.op == "job_ended" || c.op == "message_box") {
      order.push_back(c.op + " " + std::to_string(c.number));
    }
  }
  EXPECT_THAT(order,
              ::testing::ElementsAre(
                  "job_started 2", "item_started 0", "item_ended 0", "item_started 1",
                  "item_ended 1", "package_writing 0",
                  "job_ended " + std::to_string(static_cast<int>(DownloadJobEnd::kPackageWritten)),
                  "message_box 1"));
  ASSERT_EQ(events_.reports.size(), 2u);
  EXPECT_TRUE(events_.reports[0].done);
  EXPECT_THAT(
      events_.reports[0].failedPictures,
      ::testing::UnorderedElementsAre(pic("p2.jpg"), pic("missing.png"), pic("wmissing.jpg")));
}

// A saved picture that breaks the picture rule (a BMP) is logged with its item, which
// counts as refused; the job's last log line gives the count. An empty or a cut picture is
// no picture at all: its download fails and it is left out, and its item is not refused.
TEST_F(DownloadJobTest, PicturesThatBreakThePictureRuleAreLoggedWithTheirItem) {
  ASSERT_TRUE(folder_->write("site/t/rule-whole.jpg", test::jpeg_bytes(640, 480)));
  ASSERT_TRUE(folder_->write("site/t/rule.bmp", test::bmp_bytes(40, 30)));
  ASSERT_TRUE(
      folder_->write("site/t/rule-cut.jpg", test::jpeg_bytes(1100, 1100, 4000).substr(0, 3000)));
  ASSERT_TRUE(folder_->write("site/t/rule-empty.jpg", ""));
  const std::string description = "<p>whole pictures only</p>";
  add_item("3001", {pic("rule-whole.jpg"), pic("rule.bmp")}, "", description);
  add_item("3002", {pic("rule-whole.jpg"), pic("rule-empty.jpg")}, "", description);
  add_item("3003", {pic("rule-whole.jpg"), pic("rule-cut.jpg")}, "", description);
  fe_.push_save_path((out_ / "rules").string());
  fe_.push_answer(MsgAnswer::kNo);

  DownloadJobResult r = run_job();

  ASSERT_EQ(r.end, DownloadJobEnd::kPackageWritten);
  EXPECT_EQ(r.refused, 1);
  EXPECT_EQ(r.picturesFailed, 2);
  const std::vector<std::string> log = fe_.log_lines();
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  EXPECT_NE(all.find("\n宝贝 3001（item 3001）导入时会被拒绝，请修改 图片 " +
                     package_picture_name(pic("rule.bmp")) +
                     ".tbi：BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片"),
            std::string::npos)
      << all;
  for (const char* failed : {"rule-empty.jpg", "rule-cut.jpg"}) {
    EXPECT_NE(all.find("下载失败：" + pic(failed) + "，返回的错误信息："), std::string::npos)
        << failed << "\n"
        << all;
  }
  EXPECT_EQ(all.find("宝贝 3002（"), std::string::npos) << all;
  EXPECT_EQ(all.find("宝贝 3003（"), std::string::npos) << all;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "其中 1 个宝贝导入时会被拒绝，详见日志。");
}

TEST_F(DownloadJobTest, StopQuestionDuringTheThirdItem) {
  struct Case {
    MsgAnswer answer;
    bool csvWritten;
    int lines;
    const char* lastCaption;
    const char* lastText;
  } cases[] = {
      {MsgAnswer::kYes, true, 2, "提示",
       "任务已中止，淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？\n\n"
       "共 2 个宝贝写入数据包，0 张图片下载失败，2 个宝贝导入时会被拒绝（详见日志）。"},
      {MsgAnswer::kNo, false, 0, "提示",
       "任务已中止！\n\n"
       "共 0 个宝贝写入数据包，0 张图片下载失败，0 个宝贝导入时会被拒绝（详见日志）。"},
      {MsgAnswer::kCancel, true, 5, "完成",
       "淘宝数据包(CSV)已生成。\n\n是否要打开数据包文件所在的文件夹？\n\n"
       "共 5 个宝贝写入数据包，0 张图片下载失败，5 个宝贝导入时会被拒绝（详见日志）。"},
  };
  const char* const prefixes[] = {"q", "r"};
  for (int i = 1; i <= 5; ++i) {
    add_item(std::to_string(2000 + i), {pic(prefixes[0] + std::to_string(i) + ".jpg"),
                                        pic(prefixes[1] + std::to_string(i) + ".jpg")});
  }
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    const fs::path csv = out_ / ("stop" + std::to_string(++run) + ".csv");
    fe_.push_save_path(csv.string());
    fe_.push_answer(c.answer);
    fe_.push_answer(MsgAnswer::kNo);
    size_t boxesBefore = fe_.message_boxes().size();
    fe_.set_on_call([this](const FrontendCall& call) {
      if (call.op == "log_line" && call.text == "正在下载第:3/5 个宝贝 宝贝主图 1/2") {
        ask_stop();
      }
    });
    DownloadJobResult r = run_job();
    fe_.set_on_call(nullptr);

    EXPECT_EQ(r.stopped, c.answer != MsgAnswer::kCancel);
    EXPECT_EQ(fs::exists(csv), c.csvWritten);
    EXPECT_EQ(r.end,
              c.csvWritten ? DownloadJobEnd::kPackageWritten : DownloadJobEnd::kStoppedNoPackage);
    EXPECT_EQ(r.linesWritten, c.lines);
    std::vector<MessageBoxCall> boxes = fe_.message_boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 2);
    EXPECT_EQ(boxes[boxesBefore].caption, "确认");
    EXPECT_EQ(boxes[boxesBefore].buttons, MsgButtons::kYesNoCancel);
    EXPECT_EQ(boxes.back().caption, c.lastCaption);
    EXPECT_EQ(boxes.back().text, c.lastText);
    EXPECT_EQ(JobState.load(), kJobIdle);
  }
}

// The stop question is for a job with items to go: once past its last item the job is
// writing its package, and there is nothing left to ask.
TEST_F(DownloadJobTest, NoStopQuestionOnceTheItemsAreDone) {
  add_item("5101", {pic("g1.jpg")});
  fe_.push_save_path((out_ / "last.csv").string());
  fe_.push_answer(MsgAnswer::kNo);
  std::optional<bool> duringTheItem;
  std::optional<bool> whileWriting;
  fe_.set_on_call([&](const FrontendCall& call) {
    if (call.op == "log_line" && call.text == "正在下载第:1/1 个宝贝 宝贝主图 1/1") {
      duringTheItem = package_job_question_opened();
      if (*duringTheItem) package_job_question_answered(MsgAnswer::kCancel);
    } else if (call.op == "package_writing") {
      whileWriting = package_job_question_opened();
    }
  });
  DownloadJobResult r = run_job();
  fe_.set_on_call(nullptr);
  EXPECT_EQ(duringTheItem, std::optional<bool>(true));
  EXPECT_EQ(whileWriting, std::optional<bool>(false));
  EXPECT_EQ(r.end, DownloadJobEnd::kPackageWritten);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.itemsDone, 1);
}

TEST_F(DownloadJobTest, AFileThatCannotBeCreatedStopsTheJobAndKeepsTheItemsDone) {
  add_item("3001", {pic("h1.jpg")});
  add_item("3002", {pic("h2.jpg")});
  add_item("3003", {pic("h3.jpg")});
  // One picture at a time never reaches the third item's picture; several at once may
  // have fetched it ahead, and the stop removes it again.
  for (int connections : {1, 6}) {
    SCOPED_TRACE(connections);
    use_connections(connections);
    logStart_ = service_->standard_error().size();
    const std::string name = "pack" + std::to_string(connections);
    // A folder where the second item's picture file would go.
    const fs::path blocked = out_ / name / (package_picture_name(pic("h2.jpg")) + ".tbi");
    fs::create_directories(blocked);
    fe_.push_save_path((out_ / (name + ".csv")).string());
    fe_.push_answer(MsgAnswer::kOk);
    fe_.push_answer(MsgAnswer::kNo);
    const size_t boxesBefore = fe_.message_boxes().size();

    DownloadJobResult r = run_job();

    // Without an earlier package at the path, the items done are written; the job
    // still failed.
    EXPECT_EQ(r.end, DownloadJobEnd::kJobFailed);
    EXPECT_TRUE(r.csvWritten);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.itemsDone, 1);
    EXPECT_EQ(r.linesWritten, 1);
    std::vector<MessageBoxCall> boxes = fe_.message_boxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 2);
    EXPECT_EQ(boxes[boxesBefore].text, "任务中断：无法创建新文件，请联系我们的客服。");
    EXPECT_EQ(boxes[boxesBefore].icon, MsgIcon::kError);
    EXPECT_EQ(boxes[boxesBefore + 1].caption, "提示");
    EXPECT_LE(requests_of("/site/t/h3.jpg"), connections == 1 ? 0 : 1);
    EXPECT_FALSE(fs::exists(out_ / name / (package_picture_name(pic("h3.jpg")) + ".tbi")));
    EXPECT_TRUE(fs::exists(out_ / name / (package_picture_name(pic("h1.jpg")) + ".tbi")));
    EXPECT_EQ(package_texts("3001").at(0), package_picture_name(pic("h1.jpg")) + ":1:0:|;");
  }
}

// Everything a job leaves behind: the log it wrote, the files of its package (path
// below the output folder and bytes) and the requests of each picture.
struct JobTrace {
  std::vector<std::string> log;
  std::map<std::string, std::string> files;
  std::map<std::string, int> requests;
};

TEST_F(DownloadJobTest, OneOrSixConnectionsWriteTheSameLogFilesAndRequests) {
  const std::string missing = pic("gmiss.jpg");
  add_item("7001", {pic("g1.jpg"), missing, pic("g2.jpg")},
           "1627207:1|" + pic("g3.jpg") + ";1627207:2|" + pic("g1.jpg") + ";",
           "<img src=\"" + pic("gd1.jpg") + "\"><img src=\"" + pic("gdmiss.jpg") + "\">",
           "<img>" + pic("gw1.jpg") + "</img>");
  add_item("7002", {pic("g2.jpg"), pic("g4.jpg")}, "", "<img src=\"" + pic("gd1.jpg") + "\">");
  add_item("7003", {missing, pic("g5.jpg")});
  const char* const paths[] = {"g1.jpg",  "g2.jpg",  "g3.jpg",    "g4.jpg",    "g5.jpg",
                               "gd1.jpg", "gw1.jpg", "gmiss.jpg", "gdmiss.jpg"};

  std::vector<JobTrace> traces;
  for (int connections : {1, 6}) {
    SCOPED_TRACE(connections);
    use_connections(connections);
    std::error_code ec;
    fs::remove_all(out_ / "same", ec);
    fs::remove(out_ / "same.csv", ec);
    logStart_ = service_->standard_error().size();
    const size_t logBefore = fe_.log_lines().size();
    fe_.push_save_path((out_ / "same.csv").string());
    fe_.push_answer(MsgAnswer::kNo);

    DownloadJobResult r = run_job();
    ASSERT_EQ(r.end, DownloadJobEnd::kPackageWritten);
    EXPECT_EQ(r.itemsDone, 3);

    JobTrace trace;
    const std::vector<std::string> log = fe_.log_lines();
    trace.log.assign(log.begin() + static_cast<long>(logBefore), log.end());
    for (const auto& entry : fs::recursive_directory_iterator(out_)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), out_).string();
      if (name == "same.csv" || name.rfind("same/", 0) == 0) {
        trace.files[name] = read_file(entry.path());
      }
    }
    for (const char* path : paths)
      trace.requests[path] = requests_of(std::string("/site/t/") + path);
    traces.push_back(std::move(trace));

    // A failing picture among good ones: its attempt, the line before its retry in its
    // place, then its failure; not tried again for the third item.
    EXPECT_EQ(traces.back().requests["gmiss.jpg"], 2);
    EXPECT_EQ(traces.back().requests["g1.jpg"], 1);
    const auto tried = std::find(traces.back().log.begin(), traces.back().log.end(),
                                 "正在下载第:1/3 个宝贝 宝贝主图 2/3");
    ASSERT_GE(std::distance(tried, traces.back().log.end()), 4);
    EXPECT_EQ(tried[1], "下载失败：" + missing +
                            "(useKeepAlive:1)，返回的错误信息：\r\n404 Not Found - "
                            "文件不存在\r\n重试一次...");
    EXPECT_EQ(tried[2],
              "下载失败：" + missing + "，返回的错误信息：\r\n404 Not Found - 文件不存在");
    EXPECT_EQ(tried[3], "正在下载第:1/3 个宝贝 宝贝主图 3/3");
  }
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[0].log, traces[1].log);
  EXPECT_EQ(traces[0].requests, traces[1].requests);
  EXPECT_EQ(traces[0].files.size(), 8u);  // the CSV, five .tbi, two in desc/
  EXPECT_TRUE(traces[0].files == traces[1].files);
}

// A stop while several pictures of an item are on their way ends them at once: their
// connections are shut down instead of waiting out the receive time-out, and no
// partly written picture stays behind, nor one fetched ahead for the next item.
TEST_F(DownloadJobTest, AStopDuringAParallelItemLeavesNoPartialPicture) {
  test::ScriptedServer slow;
  ASSERT_TRUE(slow.ok()) << slow.error();
  const std::string whole = picture_bytes("fast");
  slow.set_handler([&whole](const test::Request& request) {
    if (request.target.rfind("/slow", 0) == 0) {
      // A head that promises far more than the first bytes that follow, then nothing.
      return test::Reply::whole("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + whole)
          .then_pause(std::chrono::seconds(60));
    }
    return test::Reply::whole(test::http_response(whole));
  });
  const std::vector<std::string> slowOnes = {slow.url("/slow1.jpg"), slow.url("/slow2.jpg"),
                                             slow.url("/slow3.jpg")};
  add_item("8001", {slow.url("/fast1.jpg"), slowOnes[0], slowOnes[1], slowOnes[2]});
  add_item("8002", {slow.url("/fast2.jpg")});
  use_connections(6);
  fe_.push_save_path((out_ / "stopped.csv").string());
  fe_.push_answer(MsgAnswer::kNo);
  fe_.set_on_call([&slow](const FrontendCall& call) {
    if (call.op == "log_line" && call.text == "正在下载第:1/2 个宝贝 宝贝主图 2/4") {
      // Every picture of both items has been asked for: the slow ones are on their way.
      ASSERT_TRUE(slow.wait_for_requests(5));
      EXPECT_TRUE(download_job_stop(MsgAnswer::kYes));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  DownloadJobResult r = run_job();
  const auto took = std::chrono::steady_clock::now() - start;
  fe_.set_on_call(nullptr);

  EXPECT_LT(took, std::chrono::seconds(8));  // the receive time-out is 10 s
  EXPECT_EQ(r.end, DownloadJobEnd::kPackageWritten);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.itemsDone, 0);
  const fs::path pack = out_ / "stopped";
  for (const std::string& address : slowOnes) {
    EXPECT_FALSE(fs::exists(pack / (package_picture_name(address) + ".tbi"))) << address;
  }
  EXPECT_FALSE(fs::exists(pack / (package_picture_name(slow.url("/fast2.jpg")) + ".tbi")));
  // The picture taken before the stop stays, as it does one picture at a time.
  EXPECT_EQ(read_file(pack / (package_picture_name(slow.url("/fast1.jpg")) + ".tbi")), whole);
  // No failure is logged for the pictures the stop ended.
  for (const std::string& line : fe_.log_lines()) {
    EXPECT_EQ(line.find("下载失败"), std::string::npos) << line;
  }
}

TEST_F(DownloadJobTest, PausedJobWaitsAtACheckPointUntilReleasedOrStopped) {
  add_item("4001", {pic("q1.jpg"), pic("q2.jpg")});
  add_item("4002", {pic("q3.jpg")});
  for (MsgAnswer stopAnswer : {MsgAnswer::kCancel, MsgAnswer::kYes}) {
    SCOPED_TRACE(static_cast<int>(stopAnswer));
    const fs::path csv = out_ / (stopAnswer == MsgAnswer::kYes ? "held-stop.csv" : "held.csv");
    fe_.push_save_path(csv.string());
    fe_.set_on_call([](const FrontendCall& call) {
      if (call.op == "log_line" && call.text == "正在下载第:1/2 个宝贝 宝贝主图 1/2") {
        download_worker_hold();
      }
    });
    const size_t logBefore = fe_.log_lines().size();
    ScopedFrontend installed(&fe_);
    DownloadJobResult r;
    std::thread worker([&r, req = request()] { r = download_job_run(req); });
    ASSERT_TRUE(download_worker_await_parked(std::chrono::seconds(60)));
    // Held after the first picture: the second one has not been started.
    std::vector<std::string> log = fe_.log_lines();
    EXPECT_EQ(std::count(log.begin() + static_cast<long>(logBefore), log.end(),
                         "正在下载第:1/2 个宝贝 宝贝主图 2/2"),
              0);
    fe_.set_on_call(nullptr);
    if (stopAnswer == MsgAnswer::kCancel) {
      download_worker_release();
    } else {
      JobState.store(kJobPaused);
      EXPECT_TRUE(download_job_stop(MsgAnswer::kYes));
    }
    worker.join();
    EXPECT_EQ(r.end, DownloadJobEnd::kPackageWritten);
    EXPECT_EQ(r.itemsDone, stopAnswer == MsgAnswer::kYes ? 0 : 2);
    EXPECT_EQ(r.stopped, stopAnswer == MsgAnswer::kYes);
  }
}

// A job waiting for a picture that does not come wakes at once for a stop, whichever
// way the stop arrives, instead of when the picture's receive time-out ends the wait.
TEST_F(DownloadJobTest, AStopWakesAJobWaitingForAPicture) {
  test::ScriptedServer slow;
  ASSERT_TRUE(slow.ok()) << slow.error();
  slow.set_default_reply(test::Reply::whole("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                            picture_bytes("slow"))
                             .then_pause(std::chrono::seconds(60)));
  struct Case {
    const char* how;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"the stop question answered Yes", [] { EXPECT_TRUE(download_job_stop(MsgAnswer::kYes)); }},
      {"JobState set elsewhere, then the job woken",
       [] {
         generateOnStop.store(1);
         JobState.store(kJobStopping);
         download_job_wake();
       }},
      {"paused, then stopped",
       [] {
         download_worker_hold();
         JobState.store(kJobPaused);
         EXPECT_TRUE(download_job_stop(MsgAnswer::kYes));
       }},
  };
  use_connections(2);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    ++n;
    const std::string id = std::to_string(8100 + n);
    add_item(id, {slow.url("/slow" + id + ".jpg")});
    fe_.push_save_path((out_ / ("woken" + id + ".csv")).string());
    fe_.push_answer(MsgAnswer::kNo);
    const int requestsBefore = slow.request_count();
    std::thread stopper([&] {
      // The job has asked for the picture and waits for it.
      EXPECT_TRUE(slow.wait_for_requests(requestsBefore + 1));
      c.stop();
    });
    const auto start = std::chrono::steady_clock::now();
    DownloadJobResult r = run_job();
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(took, std::chrono::seconds(8));  // the receive time-out is 10 s
    EXPECT_EQ(r.end, DownloadJobEnd::kPackageWritten);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.picturesFailed, 0);
    EXPECT_EQ(JobState.load(), kJobIdle);
    download_worker_release();
  }
}

TEST_F(DownloadJobTest, RefusedPathsAndCancelCreateNothing) {
  add_item("5001", {pic("p1.jpg")});
  struct Case {
    std::optional<std::string> path;
    DownloadJobEnd end;
    size_t boxes;
  } cases[] = {
      {std::nullopt, DownloadJobEnd::kCancelled, 0},
      {(out_ / "\xF0\x9F\x98\x80" / "pack").string(), DownloadJobEnd::kPathRefused, 1},
      {(out_ / "\xE6\x95\xB0\xE6\x8D\xAE-pack").string(), DownloadJobEnd::kPackageWritten, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("(cancel)"));
    size_t before = fe_.message_boxes().size();
    fe_.push_save_path(c.path);
    fe_.push_answer(MsgAnswer::kNo);
    DownloadJobResult r = run_job();
    EXPECT_EQ(r.end, c.end);
    if (c.end != DownloadJobEnd::kPackageWritten) {
      EXPECT_EQ(fe_.message_boxes().size(), before + c.boxes);
      EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 0);
    }
  }
  EXPECT_EQ(fe_.message_boxes()[0].caption, "错误");
  EXPECT_EQ(JobState.load(), kJobIdle);
}

TEST_F(DownloadJobTest, APackageFolderThatCannotBeMadeEndsTheJob) {
  add_item("6001", {pic("p1.jpg")});
  // A regular file where the package folder would go.
  std::ofstream(out_ / "pack") << "not a folder";
  fe_.push_save_path((out_ / "pack.csv").string());
  DownloadJobResult r = run_job();
  EXPECT_EQ(r.end, DownloadJobEnd::kFolderFailed);
  ASSERT_EQ(fe_.message_boxes().size(), 1u);
  EXPECT_EQ(fe_.message_boxes()[0].text, "创建 [csv文件同名的文件夹] 失败");
  EXPECT_FALSE(fs::exists(out_ / "pack.csv"));
}

}  // namespace
}  // namespace zuzi
