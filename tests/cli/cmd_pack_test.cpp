// zuzi-cli pack as a script runs it (ZUZI_NEEDS_CLI) against zuzi-service on a small
// catalog (ZUZI_NEEDS_SERVICE): results on standard output, exit codes, the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <codecvt>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/picture_bytes.h"
#include "support/run_program.h"
#include "support/scripted_server.h"
#include "support/service_process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using zuzi::test::http_response;
using zuzi::test::Reply;
using zuzi::test::Request;
using zuzi::test::ScriptedServer;
using zuzi::test::ServiceProcess;
using zuzi::test::TemporaryServiceFolder;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> results;  // key=value lines of standard output
};

// Runs zuzi-cli with ZUZI_HOME set; onErr sees standard error as it arrives, with the
// process id (to signal the process at a given point).
CliRun run_cli(const std::vector<std::string>& args, const fs::path& home,
               const std::function<void(const std::string&, int)>& onErr = {}) {
  zuzi::test::ProgramOptions options;
  options.env["ZUZI_HOME"] = home.string();
  options.env["ZUZI_CONFIG"] = "";
  if (onErr) {
    options.onStderr = [&onErr](int pid, const std::string& errSoFar) { onErr(errSoFar, pid); };
  }
  zuzi::test::ProgramResult result =
      zuzi::test::run_program(zuzi::test::bin_path("zuzi-cli"), args, options);
  CliRun run;
  run.status = result.exitCode;
  run.out = result.out;
  run.err = result.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) run.results[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return run;
}

std::string item_json(const std::string& id, const std::vector<std::string>& pictures,
                      const std::string& skuPicture) {
  std::string json = "{\"num_iid\": " + id + ", \"title\": \"item " + id +
                     "\", \"cid\": 50010850, \"location\": {\"state\": \"zj\", \"city\": \"hz\"}, "
                     "\"price\": \"9.90\", \"num\": 3, \"valid_thru\": 7, \"has_invoice\": true, "
                     "\"has_warranty\": false, \"props\": \"\", \"props_name\": \"\", "
                     "\"input_pids\": \"\", \"input_str\": \"\", \"property_alias\": \"\", "
                     "\"desc\": \"<p><img src=\\\"{origin}/site/t/d-" +
                     id +
                     ".png\\\"></p>\", "
                     "\"item_imgs\": {\"item_img\": [";
  for (size_t i = 0; i < pictures.size(); ++i) {
    json += (i > 0 ? ", " : "") + std::string("{\"url\": \"{origin}/site/t/") + pictures[i] + "\"}";
  }
  json +=
      "]}, \"prop_imgs\": {\"prop_img\": [{\"properties\": \"1627207:3232483\", \"url\": "
      "\"{origin}/site/t/" +
      skuPicture + "\"}]}}";
  return json;
}

// A whole picture of the type its name says, its bytes differing from name to name.
std::string picture_bytes(const std::string& name) {
  size_t scan = 200;
  for (char c : name) scan = (scan * 31 + static_cast<unsigned char>(c)) % 1000 + 200;
  return name.ends_with(".png") ? zuzi::test::png_bytes(40, 30, scan)
                                : zuzi::test::jpeg_bytes(40, 30, scan);
}

// A settings file with the item service at itemOrigin and the configuration service at
// configOrigin, and the further members (JSON, without the leading comma) when given.
fs::path write_service_config(const fs::path& path, const std::string& itemOrigin,
                              const std::string& configOrigin, const std::string& more = "") {
  std::ofstream(path) << "{\"itemServiceUrl\": \"" << itemOrigin
                      << "/item?r={rand}&u={account1}&k={account2}&id={id}&n={rows}\", "
                         "\"configServiceUrl\": \""
                      << configOrigin << "/config?v={version}&u={account1}&k={account2}\""
                      << (more.empty() ? "" : ", " + more) << "}\n";
  return path;
}

class CmdPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    for (const char* name :
         {"a1.jpg", "a2.jpg", "b1.jpg", "sa.jpg", "sb.jpg", "d-7001.png", "d-7002.png"}) {
      ASSERT_TRUE(folder_.write(fs::path("site/t") / name, picture_bytes(name)));
    }
    ASSERT_TRUE(
        folder_.write("items/7001.json", item_json("7001", {"a1.jpg", "a2.jpg"}, "sa.jpg")));
    ASSERT_TRUE(
        folder_.write("items/7002.json", item_json("7002", {"b1.jpg", "gone.jpg"}, "sb.jpg")));
    service_ = std::make_unique<ServiceProcess>(folder_.path());
    ASSERT_TRUE(service_->ok()) << service_->error();
    work_ = folder_.path() / "work";
    fs::create_directories(work_ / "home");
    items_ = work_ / "items.txt";
    std::ofstream(items_) << "http://item.taobao.com/item.htm?id=7001\n"
                             "http://item.taobao.com/item.htm?id=7002\n";
    config_ = write_config("config.json", service_->origin());
  }

  fs::path write_config(const std::string& name, const std::string& configOrigin) {
    return write_service_config(work_ / name, service_->origin(), configOrigin);
  }

  CliRun pack(std::vector<std::string> extra = {},
              const std::function<void(const std::string&, int)>& onErrLine = {}) {
    std::vector<std::string> args{"pack",
                                  "--config",
                                  config_.string(),
                                  "--items",
                                  items_.string(),
                                  "--out",
                                  (work_ / "out/pkg").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_cli(args, work_ / "home", onErrLine);
  }

  TemporaryServiceFolder folder_;
  std::unique_ptr<ServiceProcess> service_;
  fs::path work_;
  fs::path items_;
  fs::path config_;
};

TEST_F(CmdPackTest, WritesThePackageAndPrintsTheResults) {
  fs::create_directories(work_ / "out");
  std::ofstream(work_ / "out/pkg.csv") << "an older package";

  CliRun run = pack();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.results["csv"], (work_ / "out/pkg.csv").string());
  EXPECT_EQ(run.results["folder"], (work_ / "out/pkg").string());
  EXPECT_EQ(run.results["items"], "2");
  EXPECT_EQ(run.results["pictures"], "7");  // a1 a2 sa d-7001 b1 sb d-7002
  EXPECT_EQ(run.results["failed"], "1");    // gone.jpg
  EXPECT_EQ(run.results["refused"], "0");
  EXPECT_EQ(run.results["stopped"], "0");
  EXPECT_EQ(run.out.size(), run.out.find("stopped=0\n") + 10) << run.out;
  // The older file was replaced by a package: the byte order mark and the header.
  std::string csv = read_file(work_ / "out/pkg.csv");
  ASSERT_GE(csv.size(), 2024u);
  EXPECT_EQ(csv.substr(0, 2), "\xFF\xFE");
  size_t tbi = 0;
  for (const auto& entry : fs::directory_iterator(work_ / "out/pkg")) {
    if (entry.path().extension() == ".tbi") ++tbi;
  }
  EXPECT_EQ(tbi, 5u);
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "out/pkg/desc"), fs::directory_iterator()),
            2);
  // Log lines on standard error, not a progress bar (standard error is a pipe).
  EXPECT_NE(run.err.find(" 正在下载第:1/2 个宝贝 宝贝主图 1/2\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" 淘宝数据包已生成，存放在 "), std::string::npos);
}

// An item that breaks an item rule is still written; the log names it and ends with the
// count, which pack prints and check finds again.
TEST_F(CmdPackTest, RefusedItemsAreLoggedCountedAndChecked) {
  ASSERT_TRUE(folder_.write("site/t/bmp.jpg", zuzi::test::bmp_bytes(30, 20)));
  ASSERT_TRUE(folder_.write("items/7003.json", item_json("7003", {"bmp.jpg"}, "sa.jpg")));
  std::ofstream(items_, std::ios::app) << "http://item.taobao.com/item.htm?id=7003\n";
  CliRun run = pack();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.results["items"], "3");
  EXPECT_EQ(run.results["refused"], "1");
  EXPECT_NE(run.err.find(" 宝贝 7003（item 7003）导入时会被拒绝，请修改 图片 "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("BMP 图片，淘宝只接受 JPEG、PNG 和 GIF 图片\n"), std::string::npos);
  // The count is the job's last log line: after the closing tip, before the question.
  const size_t last = run.err.rfind(" 其中 1 个宝贝导入时会被拒绝，详见日志。\n");
  ASSERT_NE(last, std::string::npos) << run.err;
  EXPECT_LT(run.err.rfind(" 提示:"), last);
  EXPECT_EQ(run.err.find(" 提示:", last), std::string::npos);
  EXPECT_GT(run.err.find("是否要打开数据包文件所在的文件夹", last), last);
  // The closing message ends with the counts that standard output gives.
  EXPECT_NE(run.err.find(
                "是否要打开数据包文件所在的文件夹？\n\n"
                "共 3 个宝贝写入数据包，2 张图片下载失败，1 个宝贝导入时会被拒绝（详见日志）。\n",
                last),
            std::string::npos)
      << run.err;

  CliRun check = run_cli({"check", (work_ / "out/pkg.csv").string()}, work_ / "home");
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("第 6 行，列 picture（item 7003）：图片 pkg/"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("1 个问题，其中 1 个宝贝导入时会被拒绝\n"), std::string::npos)
      << check.out;
}

TEST_F(CmdPackTest, OptionsClearTheirParts) {
  CliRun run = pack({"--no-sku-images", "--no-mobile-desc", "--keep-links", "--on-error", "stop"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.results["pictures"], "5");  // no SKU pictures
  EXPECT_EQ(run.err.find("规格图片"), std::string::npos);
}

TEST_F(CmdPackTest, ExitCodes) {
  write_config("forced.json", service_->origin());
  ASSERT_TRUE(folder_.write("config.txt", "2^all^"));
  CliRun forced = run_cli({"pack", "--config", (work_ / "forced.json").string(), "--items",
                           items_.string(), "--out", (work_ / "out/f").string()},
                          work_ / "home");
  EXPECT_EQ(forced.status, 1) << forced.err;
  EXPECT_NE(forced.err.find("软件最近有重要升级，请到官网下载最新版使用！"), std::string::npos);
  EXPECT_FALSE(fs::exists(work_ / "out/f.csv"));
  ASSERT_TRUE(folder_.write("config.txt", "1^all^"));
  CliRun offered = pack();
  EXPECT_EQ(offered.status, 0) << offered.err;
  EXPECT_NE(offered.err.find("检查到新的版本"), std::string::npos);

  // A configuration service that does not answer: a port nobody listens on.
  fs::path unreachable = write_config("unreachable.json", "http://127.0.0.1:1");
  CliRun fatal = run_cli({"pack", "--config", unreachable.string(), "--items", items_.string(),
                          "--out", (work_ / "out/u").string()},
                         work_ / "home");
  EXPECT_EQ(fatal.status, 255) << fatal.err;
  EXPECT_NE(fatal.err.find("无法获取类目属性等信息，请重试！"), std::string::npos);

  // A regular file where the package folder would go.
  std::ofstream(work_ / "out/blocked") << "x";
  CliRun blocked = run_cli({"pack", "--config", config_.string(), "--items", items_.string(),
                            "--out", (work_ / "out/blocked").string()},
                           work_ / "home");
  EXPECT_EQ(blocked.status, 1) << blocked.err;
  EXPECT_NE(blocked.err.find("创建 [csv文件同名的文件夹] 失败"), std::string::npos);

  struct Usage {
    std::vector<std::string> args;
  } usages[] = {
      {{"pack", "--items", items_.string()}},
      {{"pack", "--out", (work_ / "out/x").string()}},
      {{"pack", "--items", items_.string(), "--out", "x", "--on-error", "retry"}},
      {{"pack", "--items", items_.string(), "--out", "x", "--bogus"}},
      {{"pack", "--items", (work_ / "no-such-file.txt").string(), "--out",
        (work_ / "out/x").string(), "--config", config_.string()}},
  };
  for (const Usage& u : usages) {
    CliRun bad = run_cli(u.args, work_ / "home");
    EXPECT_EQ(bad.status, 2) << u.args.back() << "\n" << bad.err;
  }
}

// A package made for the Windows folder it will be imported from, then checked, moved
// and retargeted as a seller does it with zuzi-cli.
TEST_F(CmdPackTest, ImportFolderRelocateAndCheck) {
  const std::string windowsFolder = "D:\\淘宝数据包";
  CliRun made = pack({"--import-folder", windowsFolder});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string csv = read_file(work_ / "out/pkg.csv");
  std::u16string text(reinterpret_cast<const char16_t*>(csv.data() + 2), (csv.size() - 2) / 2);
  std::string utf8 =
      std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>{}.to_bytes(text);
  EXPECT_NE(utf8.find("D:\\淘宝数据包\\pkg\\desc\\"), std::string::npos);
  EXPECT_EQ(utf8.find(work_.string()), std::string::npos) << "a local path is left";
  EXPECT_NE(
      made.err.find("提示:请把数据包(CSV)和与它同名的文件夹一起复制到 D:\\淘宝数据包 后再导入。"),
      std::string::npos)
      << made.err;
  EXPECT_EQ(made.err.find("不要移动或重命名数据包"), std::string::npos);

  const std::string pkg = (work_ / "out/pkg.csv").string();
  const std::string moved = (work_ / "moved/新.csv").string();
  const std::string other = (work_ / "moved/other.csv").string();
  fs::create_directories(work_ / "moved");
  std::ofstream(other) << "mine";
  struct Step {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string inOut;
  } steps[] = {
      {"check for its folder",
       {"check", pkg, "--import-folder", "d:/淘宝数据包/"},
       0,
       "检查完毕：2 行宝贝，"},
      {"check for another folder",
       {"check", pkg, "--import-folder", "E:\\x"},
       1,
       "不在导入文件夹 E:\\x 下"},
      {"relocate", {"relocate", pkg, moved}, 0, "paths=2"},
      {"the moved package keeps its folder",
       {"check", moved, "--import-folder", windowsFolder},
       0,
       "0 个问题"},
      {"refused onto an existing file", {"relocate", moved, other}, 1, ""},
      {"in place for Wine", {"relocate", moved, moved, "--import-folder", "wine"}, 0, "paths=2"},
      {"check for Wine", {"check", moved, "--import-folder", "wine"}, 0, "0 个问题"},
      {"a relative folder is refused", {"check", moved, "--import-folder", "pkgs"}, 2, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    CliRun run = run_cli(step.args, work_ / "home");
    EXPECT_EQ(run.status, step.status) << run.out << run.err;
    EXPECT_NE(run.out.find(step.inOut), std::string::npos) << run.out;
  }
  EXPECT_FALSE(fs::exists(work_ / "out/pkg.csv"));
  EXPECT_FALSE(fs::exists(work_ / "out/pkg"));
  EXPECT_EQ(read_file(other), "mine");

  CliRun refused = pack({"--import-folder", "/srv/packages"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("importFolder"), std::string::npos) << refused.err;
}

// A package copied elsewhere or renamed by hand: check names it with the repair, and
// relocate onto itself mends it.
TEST_F(CmdPackTest, APackageMovedOrRenamedByHandIsFoundAndMended) {
  CliRun made = pack();
  ASSERT_EQ(made.status, 0) << made.err;
  fs::create_directories(work_ / "elsewhere");
  fs::copy(work_ / "out/pkg.csv", work_ / "elsewhere/pkg.csv");
  fs::copy(work_ / "out/pkg", work_ / "elsewhere/pkg", fs::copy_options::recursive);
  const std::string copied = (work_ / "elsewhere/pkg.csv").string();
  fs::rename(work_ / "out/pkg.csv", work_ / "out/shop1.csv");
  fs::rename(work_ / "out/pkg", work_ / "out/shop1");
  const std::string renamed = (work_ / "out/shop1.csv").string();
  // The importFolder setting is what check goes by without --import-folder.
  const fs::path wine = write_service_config(work_ / "wine.json", service_->origin(),
                                             service_->origin(), "\"importFolder\": \"wine\"");
  struct Step {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> inOut;
  } steps[] = {
      {"the copy points at the old place",
       {"check", copied},
       1,
       {"个本机图片路径指向别处：以 " + (work_ / "out/pkg/").string() + " 开头，应以 " +
            (work_ / "elsewhere/pkg/").string() + " 开头",
        "修复：zuzi-cli relocate " + copied + " " + copied, "1 个问题"}},
      {"repaired in place", {"relocate", copied, copied}, 0, {"paths=2"}},
      {"the copy is sound", {"check", copied}, 0, {"0 个问题"}},
      {"for the importFolder setting",
       {"check", copied, "--config", wine.string()},
       1,
       {"应以 Z:"}},
      {"the renamed package names another", {"check", renamed}, 1, {"/out/pkg/ 开头"}},
      {"repaired in place", {"relocate", renamed, renamed}, 0, {"paths=2"}},
      {"the renamed package is sound", {"check", renamed}, 0, {"0 个问题"}},
      {"nothing more to do", {"relocate", renamed, renamed}, 0, {"paths=0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    CliRun run = run_cli(step.args, work_ / "home");
    EXPECT_EQ(run.status, step.status) << run.out << run.err;
    for (const std::string& part : step.inOut) {
      EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
  }
}

TEST_F(CmdPackTest, FirstInterruptStopsAtOnceAndStillWritesThePackage) {
  // The first picture comes from a server that does not answer until the test ends, so
  // the stop lands while that picture is being fetched, and ends that fetch at once.
  ScriptedServer held;
  ASSERT_TRUE(held.ok()) << held.error();
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
  bool released = false;
  held.set_handler([&](const Request&) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    return Reply::whole(http_response(picture_bytes("held")));
  });
  struct Release {
    std::function<void()> release;
    ~Release() { release(); }
  } releaseAtEnd{[&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }};
  std::string json = item_json("7001", {"a1.jpg", "a2.jpg"}, "sa.jpg");
  const std::string first = "{origin}/site/t/a1.jpg";
  json.replace(json.find(first), first.size(), held.url("/held.jpg"));
  ASSERT_TRUE(folder_.write("items/7001.json", json));

  bool interrupted = false;
  CliRun run = pack({}, [&](const std::string& errSoFar, int pid) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!interrupted && errSoFar.find("正在下载第:1/2 个宝贝 宝贝主图 1/2") != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
    if (interrupted && !signalled && errSoFar.find("zuzi-cli: 正在停止") != std::string::npos) {
      signalled = true;
      changed.notify_all();
    }
  });
  ASSERT_TRUE(signalled) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.results["stopped"], "1");
  EXPECT_EQ(run.results["items"], "0");
  EXPECT_EQ(run.results["pictures"], "0");
  EXPECT_EQ(read_file(work_ / "out/pkg.csv").substr(0, 2), "\xFF\xFE");
  // Neither the picture in flight nor those fetched ahead stay in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "out/pkg"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "out/pkg/desc"), fs::directory_iterator()),
            0);
}

// A job killed while it writes the CSV leaves the earlier package whole at the path;
// the next job in that folder removes what the killed one left.
TEST_F(CmdPackTest, KilledWhileWritingTheCsvLeavesTheEarlierPackage) {
  ASSERT_EQ(pack().status, 0);
  const std::string earlier = read_file(work_ / "out/pkg.csv");
  ASSERT_GT(earlier.size(), 2024u);

  bool killed = false;
  CliRun run = pack({}, [&](const std::string& errSoFar, int pid) {
    if (!killed && errSoFar.find("正在生成淘宝数据包(CSV)...") != std::string::npos) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
  });
  ASSERT_TRUE(killed) << run.err;
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(read_file(work_ / "out/pkg.csv") == earlier);

  // What a killed job leaves: temporaries named after a process that has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  const std::string ended = std::to_string(child);
  const fs::path left[] = {work_ / ("out/.pkg.csv.zuzi-tmp-" + ended + "-abcdef"),
                           work_ / ("out/pkg/.x.tbi.zuzi-tmp-" + ended + "-abcdef"),
                           work_ / ("out/pkg/desc/.d.jpg.zuzi-tmp-" + ended + "-abcdef")};
  for (const fs::path& p : left) std::ofstream(p) << "cut";
  CliRun next = pack();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(read_file(work_ / "out/pkg.csv") == earlier);
  for (const auto& entry : fs::recursive_directory_iterator(work_ / "out")) {
    EXPECT_EQ(entry.path().filename().string().find(".zuzi-tmp-"), std::string::npos)
        << entry.path();
  }
}

// The disk fills up while a job packs over an earlier package at the same path: the
// earlier CSV stays byte for byte, zuzi-cli says why and exits 1. The output folder is
// a small tmpfs of its own, mounted in a mount namespace (unshare), so that the rest of
// the machine never sees a full disk.
TEST_F(CmdPackTest, AFullDiskLeavesTheEarlierPackageAndExitsOne) {
  const fs::path small = work_ / "small";
  fs::create_directories(small);
  zuzi::test::ProgramOptions options;
  options.env["ZUZI_HOME"] = (work_ / "home").string();
  options.env["ZUZI_CONFIG"] = "";
  options.env["CLI"] = zuzi::test::bin_path("zuzi-cli");
  options.env["CONFIG"] = config_.string();
  options.env["ITEMS"] = items_.string();
  options.env["OUT"] = small.string();
  options.env["WORK"] = work_.string();
  // The second job finds the disk full: its pictures cannot be written.
  const std::string script =
      "mount -t tmpfs -o size=256k tmpfs \"$OUT\" || exit 99\n"
      "\"$CLI\" pack --config \"$CONFIG\" --items \"$ITEMS\" --out \"$OUT/pkg\" "
      ">/dev/null 2>\"$WORK/first.err\" || exit 98\n"
      "cp \"$OUT/pkg.csv\" \"$WORK/earlier.csv\"\n"
      "dd if=/dev/zero of=\"$OUT/filler\" bs=1k >/dev/null 2>&1\n"
      "\"$CLI\" pack --config \"$CONFIG\" --items \"$ITEMS\" --out \"$OUT/pkg\" "
      ">\"$WORK/second.out\" 2>\"$WORK/second.err\"\n"
      "echo $? >\"$WORK/second.status\"\n"
      "cp \"$OUT/pkg.csv\" \"$WORK/after.csv\"\n";
  zuzi::test::ProgramResult result = zuzi::test::run_program(
      zuzi::test::find_in_path("unshare"), {"-m", "/bin/sh", "-c", script}, options);
  if (result.exitCode == 99 || !result.started) GTEST_SKIP() << "no tmpfs here: " << result.err;
  ASSERT_EQ(result.exitCode, 0) << result.err << read_file(work_ / "first.err");
  EXPECT_EQ(read_file(work_ / "second.status"), "1\n");
  const std::string err = read_file(work_ / "second.err");
  EXPECT_NE(err.find("磁盘空间不足，数据包没有生成；原数据包没有改动"), std::string::npos) << err;
  const std::string earlier = read_file(work_ / "earlier.csv");
  ASSERT_GT(earlier.size(), 2024u);
  EXPECT_TRUE(read_file(work_ / "after.csv") == earlier);
  EXPECT_NE(read_file(work_ / "second.out").find("stopped=1"), std::string::npos);
}

// kill -9 at moments spread over a job (after its n-th picture line) that packs over
// an earlier package of the same items: every picture file is then the earlier one or
// the finished one (here the same bytes, the sample being the same), never a raw
// download or a cut one, and the next job starts clean.
TEST_F(CmdPackTest, KillsOverAnEarlierPackageNeverLeaveAPictureHalfMade) {
  ServiceProcess sample(fs::path(ZUZI_SOURCE_DIR) / "service/sample");
  ASSERT_TRUE(sample.ok()) << sample.error();
  const fs::path config = work_ / "sample.json";
  write_service_config(config, sample.origin(), sample.origin());
  const std::vector<std::string> args = {
      "pack",
      "--config",
      config.string(),
      "--items",
      (fs::path(ZUZI_SOURCE_DIR) / "service/sample/items.txt").string(),
      "--out",
      (work_ / "kills/pkg").string()};
  CliRun earlierRun = run_cli(args, work_ / "home");
  ASSERT_EQ(earlierRun.status, 0) << earlierRun.err;
  const std::string pictureLine = "正在下载第:";
  int lines = 0;
  for (size_t at = earlierRun.err.find(pictureLine); at != std::string::npos;
       at = earlierRun.err.find(pictureLine, at + 1)) {
    ++lines;
  }
  ASSERT_GT(lines, 40);
  std::map<std::string, std::string> earlier;  // picture files by name
  for (const auto& entry : fs::directory_iterator(work_ / "kills/pkg")) {
    if (entry.is_regular_file()) earlier[entry.path().filename().string()] = read_file(entry);
  }
  ASSERT_GT(earlier.size(), 50u);

  constexpr int kKills = 40;
  int killed = 0;
  for (int k = 0; k < kKills; ++k) {
    const int at = 1 + k * (lines - 1) / kKills;
    SCOPED_TRACE("killed after picture line " + std::to_string(at));
    bool sent = false;
    CliRun run = run_cli(args, work_ / "home", [&](const std::string& errSoFar, int pid) {
      if (sent) return;
      int seen = 0;
      for (size_t p = errSoFar.find(pictureLine); p != std::string::npos && seen < at;
           p = errSoFar.find(pictureLine, p + 1)) {
        ++seen;
      }
      if (seen >= at) {
        ::kill(pid, SIGKILL);
        sent = true;
      }
    });
    killed += sent ? 1 : 0;
    for (const auto& entry : fs::directory_iterator(work_ / "kills/pkg")) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.find(".zuzi-tmp-") != std::string::npos) continue;
      auto before = earlier.find(name);
      ASSERT_NE(before, earlier.end()) << name;
      EXPECT_TRUE(read_file(entry) == before->second) << name;
    }
  }
  EXPECT_EQ(killed, kKills);
  CliRun last = run_cli(args, work_ / "home");
  ASSERT_EQ(last.status, 0) << last.err;
  for (const auto& entry : fs::recursive_directory_iterator(work_ / "kills")) {
    EXPECT_EQ(entry.path().filename().string().find(".zuzi-tmp-"), std::string::npos)
        << entry.path();
  }
}

// The bundled sample (its large pictures shrunk on the way) packed with one connection
// and with six, in turn into the same path with a fresh state folder: the same files
// with the same bytes, and the same requests of every address.
TEST_F(CmdPackTest, SampleIsTheSameWithOneOrSixConnections) {
  ServiceProcess sample(fs::path(ZUZI_SOURCE_DIR) / "service/sample");
  ASSERT_TRUE(sample.ok()) << sample.error();
  struct Outcome {
    std::map<std::string, std::string> files;  // below the output folder
    std::map<std::string, int> requests;       // of /site/ addresses
  };
  std::vector<Outcome> outcomes;
  for (int connections : {1, 6}) {
    SCOPED_TRACE(connections);
    const fs::path run = work_ / ("sample-" + std::to_string(connections));
    fs::create_directories(run / "home");
    const fs::path config = run / "zuzi.json";
    write_service_config(config, sample.origin(), sample.origin(),
                         "\"pictureConnections\": " + std::to_string(connections));
    std::error_code ec;
    fs::remove_all(work_ / "same", ec);
    const size_t logStart = sample.standard_error().size();
    CliRun packed = run_cli({"pack", "--config", config.string(), "--items",
                             (fs::path(ZUZI_SOURCE_DIR) / "service/sample/items.txt").string(),
                             "--out", (work_ / "same/pkg").string()},
                            run / "home");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.results["stopped"], "0");

    Outcome outcome;
    for (const auto& entry : fs::recursive_directory_iterator(work_ / "same")) {
      if (entry.is_regular_file()) {
        outcome.files[fs::relative(entry.path(), work_ / "same").string()] =
            read_file(entry.path());
      }
    }
    // The access log has caught up once a later request shows in it.
    const std::string marker = "/site/marker-" + std::to_string(connections);
    sample.fetch(marker);
    ASSERT_TRUE(sample.wait_for_standard_error("GET " + marker + " "));
    std::istringstream log(sample.standard_error().substr(logStart));
    std::string line;
    while (std::getline(log, line)) {
      const size_t get = line.find(" GET /site/");
      if (get == std::string::npos || line.find(marker) != std::string::npos) continue;
      const size_t end = line.find(' ', get + 5);
      ++outcome.requests[line.substr(get + 5, end - get - 5)];
    }
    outcomes.push_back(std::move(outcome));
  }
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_GT(outcomes[0].files.size(), 50u);
  EXPECT_GT(outcomes[0].requests.size(), 50u);
  EXPECT_EQ(outcomes[0].requests, outcomes[1].requests);
  ASSERT_EQ(outcomes[0].files.size(), outcomes[1].files.size());
  for (const auto& [name, bytes] : outcomes[0].files) {
    auto other = outcomes[1].files.find(name);
    ASSERT_NE(other, outcomes[1].files.end()) << name;
    EXPECT_TRUE(bytes == other->second) << name;
  }
}

// Two packs at once on one fresh state folder, each into a path of its own: both load
// the items and store their package texts in the same rows. Each CSV is the one a
// solo run writes (apart from its own folder's path), and the store holds one row per
// item. A few rounds, since which job stores first varies.
TEST_F(CmdPackTest, TwoPacksAtOnceEachWriteTheSoloPackage) {
  ServiceProcess sample(fs::path(ZUZI_SOURCE_DIR) / "service/sample");
  ASSERT_TRUE(sample.ok()) << sample.error();
  const fs::path config = work_ / "sample.json";
  write_service_config(config, sample.origin(), sample.origin());
  const std::string items = (fs::path(ZUZI_SOURCE_DIR) / "service/sample/items.txt").string();
  auto pack_into = [&](const fs::path& home, const fs::path& out) {
    return run_cli({"pack", "--config", config.string(), "--items", items, "--out", out.string()},
                   home);
  };
  // The folder path as it stands in the UCS-2LE file.
  auto ucs2 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  auto rows_in = [](const fs::path& db) {
    sqlite3* handle = nullptr;
    std::string counts;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(db.c_str(), &handle) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, "select count(*)||'/'||count(distinct num_id) from cache", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      counts = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return counts;
  };

  fs::create_directories(work_ / "solo/home");
  CliRun solo = pack_into(work_ / "solo/home", work_ / "solo/a/pkg");
  ASSERT_EQ(solo.status, 0) << solo.err;
  ASSERT_EQ(solo.results["items"], "24");
  const std::string reference = read_file(work_ / "solo/a/pkg.csv");
  const std::string soloFolder = ucs2((work_ / "solo/a/pkg").string());

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const fs::path base = work_ / ("round-" + std::to_string(round));
    fs::create_directories(base / "home");
    CliRun runs[2];
    std::thread second([&] { runs[1] = pack_into(base / "home", base / "b/pkg"); });
    runs[0] = pack_into(base / "home", base / "a/pkg");
    second.join();
    const char* names[2] = {"a", "b"};
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(runs[k].status, 0) << runs[k].err;
      EXPECT_EQ(runs[k].results["items"], "24");
      const fs::path folder = base / names[k] / "pkg";
      const std::string csv = read_file(base / (std::string(names[k]) + "/pkg.csv"));
      EXPECT_TRUE(csv == replaced(reference, soloFolder, ucs2(folder.string()))) << names[k];
      EXPECT_EQ(csv.find(ucs2((base / names[1 - k] / "pkg").string())), std::string::npos);
    }
    EXPECT_EQ(rows_in(base / "home/sql.db"), "24/24");
  }
}

// --category: a crawl of the shop's category instead of an items file.
class CmdPackCategoryTest : public CmdPackTest {
 protected:
  void SetUp() override {
    CmdPackTest::SetUp();
    std::string many;
    for (int i = 0; i < 1001; ++i)
      many += (i > 0 ? ", \"" : "\"") + std::to_string(90000 + i) + "\"";
    ASSERT_TRUE(folder_.write(
        "shops.json",
        "{\"shops\": [{\"host\": \"pack-shop.taobao.com\", \"name\": \"s\", \"categories\": ["
        "{\"cid\": \"1\", \"form\": \"list\", \"perPage\": 1, \"items\": [\"7002\", \"7001\"]},"
        "{\"cid\": \"2\", \"form\": \"list\", \"items\": []},"
        "{\"cid\": \"3\", \"form\": \"list\", \"perPage\": 2000, \"items\": [" +
            many + "]}]}]}"));
    // The service reads its shops when it starts.
    service_ = std::make_unique<ServiceProcess>(folder_.path());
    ASSERT_TRUE(service_->ok()) << service_->error();
    config_ = work_ / "category.json";
    const std::string origin = service_->origin();
    write_service_config(
        config_, origin, origin,
        "\"crawlerConfigUrl\": \"" + origin + "/crawler?v={version}&u={account1}&k={account2}\"");
  }
  CliRun pack_category(const std::string& cid, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{
        "pack",
        "--config",
        config_.string(),
        "--category",
        service_->url("/site/shop/pack-shop.taobao.com/category.htm?cid=" + cid),
        "--out",
        (work_ / "out/cat").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_cli(args, work_ / "home");
  }
};

TEST_F(CmdPackCategoryTest, BuildsThePackageOfTheCrawledCategory) {
  CliRun run = pack_category("1");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.results["csv"], (work_ / "out/cat.csv").string());
  EXPECT_EQ(run.results["items"], "2");
  // The crawl's lines, then the items loaded in the order of the category.
  const size_t crawled = run.err.find("共 2 页。\n正在读取第 1 页...\n正在读取第 2 页...\n");
  const size_t counted = run.err.find("共 2 个宝贝\n");
  const size_t first = run.err.find("加载宝贝 http://item.taobao.com/item.htm?id=7002");
  const size_t second = run.err.find("加载宝贝 http://item.taobao.com/item.htm?id=7001");
  ASSERT_NE(crawled, std::string::npos) << run.err;
  ASSERT_NE(counted, std::string::npos) << run.err;
  ASSERT_NE(second, std::string::npos) << run.err;
  EXPECT_LT(crawled, counted);
  EXPECT_LT(counted, first);
  EXPECT_LT(first, second);
}

TEST_F(CmdPackCategoryTest, RefusalsAndExitCodes) {
  CliRun empty = pack_category("2");
  EXPECT_EQ(empty.status, 1) << empty.err;
  EXPECT_NE(empty.err.find("没有找到任何宝贝，如有疑问请联系我们的客服。"), std::string::npos);
  EXPECT_EQ(empty.results["csv"], "");
  EXPECT_FALSE(fs::exists(work_ / "out/cat.csv"));

  CliRun notCategory =
      run_cli({"pack", "--config", config_.string(), "--category",
               service_->url("/site/index.html"), "--out", (work_ / "out/cat").string()},
              work_ / "home");
  EXPECT_EQ(notCategory.status, 2) << notCategory.err;
  EXPECT_NE(notCategory.err.find("请输入一个正确的宝贝分类地址"), std::string::npos);

  // Items from a file or from a category, not both.
  CliRun both = pack_category("1", {"--items", items_.string()});
  EXPECT_EQ(both.status, 2) << both.err;
  EXPECT_NE(both.err.find("usage: zuzi-cli pack"), std::string::npos);
}

// The rows of a package file as fields, quotes taken off ("" inside as one quote).
std::vector<std::vector<std::string>> package_rows(const std::string& bytes) {
  const std::string body = bytes.size() >= 2 ? bytes.substr(2) : std::string();
  std::string text(body.size() * 2 + 16, '\0');
  size_t produced = 0;
  zuzi::iconv_convert("UCS-2LE", "UTF-8", body.data(), body.size(), text.data(), text.size(),
                      &produced);
  text.resize(produced);
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (field.empty() && text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (text[i] == '"') {
          ++i;
          break;
        } else {
          field += text[i];
        }
      }
      continue;
    }
    if (text[i] == '\t' || text[i] == '\n') {
      rows.back().push_back(field);
      field.clear();
      if (text[i] == '\n') rows.emplace_back();
    } else {
      field += text[i];
    }
    ++i;
  }
  rows.pop_back();
  return rows;
}

// The seller's rules on the sample: --rules replaces the settings' listingRules; the
// package shows the rules' prices, titles and stock; wrong rules are refused before any
// work; empty rules give the same bytes as none.
TEST_F(CmdPackTest, ListingRulesOnTheSample) {
  ServiceProcess sample(fs::path(ZUZI_SOURCE_DIR) / "service/sample");
  ASSERT_TRUE(sample.ok()) << sample.error();
  const fs::path config = work_ / "sample.json";
  write_service_config(config, sample.origin(), sample.origin(),
                       "\"listingRules\": {\"quantity\": 9}");
  const fs::path items = work_ / "sample-items.txt";
  std::ofstream(items) << "http://item.taobao.com/item.htm?id=610000000009\n"
                          "http://item.taobao.com/item.htm?id=610000000001\n";
  const fs::path out = work_ / "rules/pkg";
  auto run = [&](const std::string& rulesJson) {
    std::error_code ec;
    fs::remove_all(work_ / "rules", ec);
    std::vector<std::string> args{"pack",         "--config", config.string(), "--items",
                                  items.string(), "--out",    out.string()};
    if (!rulesJson.empty()) {
      std::ofstream(work_ / "rules.json") << rulesJson;
      args.push_back("--rules");
      args.push_back((work_ / "rules.json").string());
    }
    return run_cli(args, work_ / "home");
  };
  const fs::path csv = out.string() + ".csv";

  // The settings' rules alone: quantity 9 on both SKUs of each item.
  CliRun settingsRules = run("");
  ASSERT_EQ(settingsRules.status, 0) << settingsRules.err;
  auto rows = package_rows(read_file(csv));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][9], "18");

  CliRun none = run("{}");
  ASSERT_EQ(none.status, 0) << none.err;
  const std::string plain = read_file(csv);

  struct Case {
    const char* name;
    std::string rules;
    std::string price1;                // the price of 610000000001 (39.90)
    std::vector<std::string> fields9;  // title, price, num, skuProps of 610000000009 (19.90)
  };
  const std::vector<Case> cases = {
      {"mark-up 1.15, quantity 50, title pairs, prefix and a long suffix",
       R"({"price": {"multiply": 1.15}, "quantity": 50,
           "title": {"replace": [["洗碗布", "抹布"], ["抹布", "百洁布"]], "prefix": "【包邮】",
                     "suffix": "这是一个很长的后缀用来看标题在六十字节处截断"}})",
       "45.89",
       {"【包邮】竹纤维百洁布 不沾油百洁布 10片装这是一个很长的后缀用", "22.89", "100",
        "22.89:50::1627207:28341;22.89:50::1627207:28340;"}},
      {"x1.2 + 5, one decimal",
       R"({"price": {"multiply": 1.2, "add": 5, "decimals": 1}})",
       "52.90",
       {"竹纤维洗碗布 不沾油抹布 10片装", "28.90", "45",
        "28.90:19::1627207:28341;28.90:26::1627207:28340;"}},
      {"whole yuan",
       R"({"price": {"decimals": 0}})",
       "40.00",
       {"竹纤维洗碗布 不沾油抹布 10片装", "20.00", "45",
        "20.00:19::1627207:28341;20.00:26::1627207:28340;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun r = run(c.rules);
    ASSERT_EQ(r.status, 0) << r.err;
    rows = package_rows(read_file(csv));
    ASSERT_EQ(rows.size(), 5u);
    // Lines come in the order of the items file: 610000000009 first.
    ASSERT_EQ(rows[4].size(), 60u);
    EXPECT_EQ(rows[4][7], c.price1);
    const std::vector<std::string> nine{rows[3][0], rows[3][7], rows[3][9], rows[3][30]};
    EXPECT_EQ(nine, c.fields9);
  }

  // Empty rules: the same bytes as a package without rules.
  std::string settingsFree = read_file(config);
  settingsFree.replace(settingsFree.find(", \"listingRules\""), std::string::npos, "}\n");
  std::ofstream(config, std::ios::trunc) << settingsFree;
  CliRun noRules = run("");
  ASSERT_EQ(noRules.status, 0) << noRules.err;
  EXPECT_TRUE(read_file(csv) == plain);

  struct Refusal {
    const char* rules;
    const char* key;
  };
  for (const Refusal& bad : std::vector<Refusal>{
           {R"({"price": {"multiply": 0}})", "\"price.multiply\""},
           {R"({"price": {"decimals": 3}})", "\"price.decimals\""},
           {R"({"quantity": "many"})", "\"quantity\""},
           {R"({"quantity": -1})", "\"quantity\""},
           {R"({"title": {"replace": [["a"]]}})", "\"title.replace[0]\""},
           {R"({"title": {"replace": [["", "b"]]}})", "\"title.replace[0][0]\""},
           {R"({"stock": 5})", "\"stock\""},
       }) {
    SCOPED_TRACE(bad.rules);
    CliRun r = run(bad.rules);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(bad.key), std::string::npos) << r.err;
    EXPECT_NE(r.err.find((work_ / "rules.json").string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(csv));
    EXPECT_EQ(r.out, "");
  }

  // A wrong rule in the settings file is a settings error.
  std::ofstream(config, std::ios::trunc) << "{\"listingRules\": {\"price\": {\"multiply\": -1}}}\n";
  CliRun r = run("");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\"listingRules.price.multiply\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(config.string()), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(csv));
}

}  // namespace
