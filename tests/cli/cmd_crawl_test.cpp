// zuzi-cli crawl (ZUZI_NEEDS_CLI) against the sample shops of zuzi-service
// (ZUZI_NEEDS_SERVICE): addresses on standard output, the message area's lines on
// standard error, the exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scoped_home.h"
#include "support/service_process.h"

namespace zuzi {
namespace {

using test::ProgramResult;
using Strings = std::vector<std::string>;

// The expected messages are compared byte for byte with standard error, so rewording them in the
// program means changing them here too.
const char kStart[] = "批量获取宝贝地址...\n";
const char kNoItems[] = "没有找到任何宝贝，如有疑问请联系我们的客服。\n";
const char kHint[] =
    "\n如果你确认该分类下存在宝贝列表，可以尝试勾选下面的登录淘宝网获取宝贝分类，然后重试。\n";

std::string taobao(const std::string& id) { return "http://item.taobao.com/item.htm?id=" + id; }

// Runs the real program against one service that the whole suite shares, since starting it for
// each test would be slow; the home folder is a member and so is new for each test.
class CliCrawl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new test::ServiceProcess(test::sample_service_root());
    ASSERT_TRUE(service_->ok()) << service_->error();
  }
  static void TearDownTestSuite() { delete service_; }

  // zuzi-cli crawl with a zuzi.json whose crawler configuration is at crawlerOrigin.
  ProgramResult crawl(const Strings& args, const std::string& crawlerOrigin = "") {
    const std::string config = home_.file("zuzi.json");
    // The crawler configuration comes from the shared service unless a case names another origin.
    // The names in braces are written to the file as they stand; filling them in is left to the
    // program.
    write_file(config, R"({"crawlerConfigUrl":")" +
                           (crawlerOrigin.empty() ? service_->origin() : crawlerOrigin) +
                           R"(/crawler?v={version}&u={account1}&k={account2}"})");
    Strings full = {"crawl", "--config", config};
    full.insert(full.end(), args.begin(), args.end());
    test::ProgramOptions options;
    options.env["ZUZI_HOME"] = home_.path();
    options.env["ZUZI_CONFIG"] = "";
    return test::run_program(test::bin_path("zuzi-cli"), full, options);
  }
  std::string shop(const std::string& path) { return service_->url("/site/shop/" + path); }

  static test::ServiceProcess* service_;
  ScopedHome home_;
};
test::ServiceProcess* CliCrawl::service_ = nullptr;

TEST_F(CliCrawl, ThreePageCategory) {
  // The address names page 2, yet the crawl is expected to begin at page 1 and list the whole
  // category. The ten items fall into pages of 4, 4 and 2.
  ProgramResult r = crawl({shop("demo-shop.taobao.com/category.htm?cid=101&pageNo=2")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected;
  // The ids are larger than 32 bits can hold, hence long long.
  for (long long id = 610000000001; id <= 610000000010; ++id) {
    expected += taobao(std::to_string(id)) + "\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, std::string(kStart) +
                       "共 3 页。\n正在读取第 1 页...\n正在读取第 2 页...\n正在读取第 3 页...\n"
                       "共 10 个宝贝\n");
}

TEST_F(CliCrawl, AsynchronousTmallCategory) {
  ProgramResult r = crawl({shop("demo.tmall.com/category.htm?cid=202")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Written out because taobao() builds addresses on the other host.
  EXPECT_EQ(r.out,
            "http://detail.tmall.com/item.htm?id=610000000020\n"
            "http://detail.tmall.com/item.htm?id=610000000021\n"
            "http://detail.tmall.com/item.htm?id=610000000022\n");
  // The follow-up starts over; on a console its first line stays.
  EXPECT_EQ(r.err, std::string(kStart) + kStart +
                       "共 2 页。\n正在读取第 1 页...\n正在读取第 2 页...\n共 3 个宝贝\n");
}

TEST_F(CliCrawl, NothingListedAndBadInput) {
  // Exit status 2 stands for input refused before the crawl starts, so those cases expect no start
  // line; 1 stands for a crawl that began but found nothing or failed, or for a configuration that
  // could not be fetched.
  struct Case {
    const char* name;
    Strings args;
    std::string crawlerOrigin;
    int exitCode;
    std::string err;  // exact, or a part when it ends in '~'
  } cases[] = {
      {"no items",
       {shop("demo-shop.taobao.com/category.htm?cid=103")},
       "",
       1,
       std::string(kStart) + kNoItems + kHint},
      // Without the login the page is the login page, which has no page count.
      {"login needed",
       {shop("demo.tmall.com/category.htm?cid=204")},
       "",
       1,
       std::string(kStart) + kNoItems + kHint},
      {"first page failed",
       {shop("nowhere.taobao.com/category.htm?cid=1")},
       "",
       1,
       std::string(kStart) + "错误:\n~"},
      {"not a category address",
       {service_->url("/site/maker/index.html")},
       "",
       2,
       "请输入一个正确的宝贝分类地址\n"},
      {"configuration unreachable",
       {shop("demo-shop.taobao.com/category.htm?cid=101")},
       "http://127.0.0.1:1",
       1,
       "~"},
      {"no address", {}, "", 2, "usage: zuzi-cli crawl [--config FILE] URL\n"},
      {"two addresses",
       {"http://a/c.htm", "http://b/c.htm"},
       "",
       2,
       "zuzi-cli crawl: unexpected argument 'http://b/c.htm'\n~"},
  };
  for (const Case& c : cases) {
    ProgramResult r = crawl(c.args, c.crawlerOrigin);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    if (!c.err.empty() && c.err.back() == '~') {
      // The text before '~' must open the output, and the size test asks for at least two more
      // bytes. For a bare "~" the compared part is empty, so the output only has to be two bytes
      // or longer.
      EXPECT_EQ(r.err.substr(0, c.err.size() - 1), c.err.substr(0, c.err.size() - 1)) << c.name;
      EXPECT_GT(r.err.size(), c.err.size()) << c.name << ": no error text";
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
}

TEST_F(CliCrawl, LoginHintFollowsFieldEighteen) {
  // The sample's configuration with field 18 "null", and a shorter one without it.
  const std::string sample = read_file((test::sample_service_root() / "crawler.txt").string());
  const std::string holder = "J_ShopAsynSearchURL\n";
  // Both variants depend on this line being present: replace would throw if it were not found. The
  // first keeps all 22 fields and changes one; the second cuts the text before field 18, which
  // leaves 17.
  ASSERT_NE(sample.find(holder), std::string::npos);
  std::string nulled = sample;
  nulled.replace(nulled.find(holder), holder.size(), "null\n");
  std::string shortened = sample.substr(0, sample.find(holder));

  for (const std::string& crawler : {nulled, shortened}) {
    test::TemporaryServiceFolder folder;
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(folder.write("crawler.txt", crawler));
    ASSERT_TRUE(folder.write("shops.json",
                             read_file((test::sample_service_root() / "shops.json").string())));
    // Declared after the folder, so it is destroyed before the folder it serves from. Both the
    // shop address and the configuration must point at this service, not at the shared one.
    test::ServiceProcess service(folder.path());
    ASSERT_TRUE(service.ok()) << service.error();
    ProgramResult r = crawl({service.url("/site/shop/demo-shop.taobao.com/category.htm?cid=103")},
                            service.origin());
    EXPECT_EQ(r.exitCode, crawler == nulled ? 1 : 2) << r.err;
    if (crawler == nulled) {
      // The same empty category gives the login hint in the table of cases above; the exact
      // comparison proves that it is absent here.
      EXPECT_EQ(r.err, std::string(kStart) + kNoItems);
    } else {
      // Fields 18 to 22 missing: reported in the log, and no address is a category one.
      EXPECT_NE(r.err.find("宝贝分类配置只有 17 项，应为 22 项\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("请输入一个正确的宝贝分类地址\n"), std::string::npos) << r.err;
    }
  }
}

// Ctrl+C during a crawl of a slow marketplace (every answer held a while), sent while
// the second of three pages is being fetched.
class CliCrawlInterrupt : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(slow_.ok()) << slow_.error(); }
  // signals: how many SIGINTs; the first when page 2 is being read, the next ones
  // once the stop notice is out.
  ProgramResult crawl_interrupted(int signals) {
    const std::string config = home_.file("zuzi.json");
    write_file(config, R"({"crawlerConfigUrl":")" + slow_.origin() +
                           R"(/crawler?v={version}&u={account1}&k={account2}"})");
    test::ProgramOptions options;
    options.env["ZUZI_HOME"] = home_.path();
    options.env["ZUZI_CONFIG"] = "";
    int sent = 0;
    // sent separates the two stages and caps the signals: page 2 triggers the first, and the stop
    // notice triggers the next only while fewer than signals have gone out. Without it, text that
    // matches again would send more than were asked for.
    options.onStderr = [&](int pid, const std::string& err) {
      if (sent == 0 && err.find("正在读取第 2 页...") != std::string::npos) {
        kill(pid, SIGINT);
        ++sent;
      } else if (sent > 0 && sent < signals && err.find(kStopNotice) != std::string::npos) {
        kill(pid, SIGINT);
        ++sent;
      }
    };
    ProgramResult r =
        test::run_program(test::bin_path("zuzi-cli"),
                          {"crawl", "--config", config,
                           slow_.url("/site/shop/demo-shop.taobao.com/category.htm?cid=101")},
                          options);
    // Fails when an awaited message never appeared, which would otherwise look like a wrong exit
    // status.
    EXPECT_EQ(sent, signals) << r.err;
    return r;
  }

  static constexpr const char* kStopNotice = "zuzi-cli: 正在停止";
  // The delay keeps page 2 in progress long enough for the signal to arrive before page 3 starts.
  test::ServiceProcess slow_{test::sample_service_root(), {"--latency", "1500"}};
  ScopedHome home_;
};

TEST_F(CliCrawlInterrupt, FirstCtrlCListsWhatTheReadPagesGave) {
  // The signal arrives while page 2 is being fetched, yet that page still counts: 4 + 4 gives the
  // 8 addresses expected. The status is 1 even though addresses are printed, so a caller can tell
  // a partial list from a full one.
  ProgramResult r = crawl_interrupted(1);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Pages 1 and 2 of the three-page category.
  std::string expected;
  for (long long id = 610000000001; id <= 610000000008; ++id) {
    expected += taobao(std::to_string(id)) + "\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_NE(r.err.find(kStopNotice), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("正在读取第 3 页"), std::string::npos) << r.err;
  const std::string end = "获取宝贝地址已中止，共 8 个宝贝。\n";
  // Without this check a shorter output would make the subtraction below wrap around and substr
  // throw.
  ASSERT_GE(r.err.size(), end.size());
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
}

TEST_F(CliCrawlInterrupt, SecondCtrlCEndsAtOnce) {
  ProgramResult r = crawl_interrupted(2);
  // 130 is the shell's convention for an end by SIGINT, 128 + 2. Nothing is listed, although page
  // 1 had already been read.
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zuzi
