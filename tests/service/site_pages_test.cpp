// The sample site under /site/: files, {origin}, GBK pages, path refusal and the
// pictures made from recipes. ZUZI_NEEDS_SERVICE
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/service_process.h"
#include "util/text.h"

namespace zuzi::test {
namespace {

// SetUp fills a fresh folder before it starts the process, so each test has its own service
// looking at the same sample files. service_ is a pointer because the process can only be built
// once those files exist.
class SitePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    // This file lies beside site/, not in it. NoPathLeavesTheSite searches the refused replies for
    // exactly these words, so change both together.
    ASSERT_TRUE(folder_.write("secret.txt", "outside the site"));
    ASSERT_TRUE(folder_.write("site/index.html", "<html><body>首页 {origin}/site/</body></html>"));
    // The text is handed over as UTF-8 although its meta tag says GBK. The serving test expects
    // the same words back as GBK bytes.
    ASSERT_TRUE(folder_.write(
        "site/shop.htm", "<html><head><meta charset=GBK></head><body>店铺 {origin}</body></html>"));
    ASSERT_TRUE(folder_.write("site/sub/index.html", "<p>sub</p>"));
    ASSERT_TRUE(folder_.write("site/data.json", "{\"at\":\"{origin}/site/data.json\"}"));
    // The explicit length 10 counts the eight characters of {origin}, the zero byte and the last
    // byte. Without it the string would end at the zero.
    ASSERT_TRUE(folder_.write("site/raw.bin", std::string("{origin}\0\x01", 10)));
    ASSERT_TRUE(folder_.write("site/img/kept.jpg", "not made: the file wins"));
    // img/kept.jpg has a recipe here and also a real file above, which lets the serving test show
    // that the file is preferred.
    ASSERT_TRUE(folder_.write("site/pictures.txt",
                              "# recipes\n"
                              "img/a.jpg jpeg 1000 1000 noise 5\n"
                              "img/kept.jpg jpeg 10 10 plain\n"
                              "img/t.png png 700 700 alpha\n"
                              "img/anim.gif gif 120 90 animated\n"
                              "img/b.bmp bmp 64 48 plain\n"
                              "img/small.jpg jpeg 200 100 plain 9\n"
                              "img/moved.jpg -> img/small.jpg_.webp\n"));
    // The link leads back to the folder that holds site/, so /site/link/secret.txt names a file
    // that really exists but lies outside the site.
    std::filesystem::create_directory_symlink(folder_.path(), folder_.path() / "site" / "link");
    service_ = std::make_unique<ServiceProcess>(folder_.path());
    ASSERT_TRUE(service_->ok()) << service_->error();
  }

  // Members are destroyed in reverse order, so the folder has to be declared before the process
  // object that works in it.
  TemporaryServiceFolder folder_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(SitePagesTest, FilesAreServedWithTypeLengthAndOrigin) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  const std::string origin = service_->origin();
  // Text types get {origin} replaced, while raw.bin must keep its placeholder byte for byte. A
  // folder serves its index page with or without the closing slash.
  const Case cases[] = {
      {"/site/", "text/html; charset=utf-8", "<html><body>首页 " + origin + "/site/</body></html>"},
      {"/site/index.html", "text/html; charset=utf-8",
       "<html><body>首页 " + origin + "/site/</body></html>"},
      {"/site/sub/", "text/html; charset=utf-8", "<p>sub</p>"},
      {"/site/sub", "text/html; charset=utf-8", "<p>sub</p>"},
      {"/site/data.json", "application/json; charset=utf-8",
       "{\"at\":\"" + origin + "/site/data.json\"}"},
      {"/site/raw.bin", "application/octet-stream", std::string("{origin}\0\x01", 10)},
      {"/site/shop.htm", "text/html; charset=GBK",
       utf8_to_gbk("<html><head><meta charset=GBK></head><body>店铺 " + origin + "</body></html>")},
      {"/site/img/kept.jpg", "image/jpeg", "not made: the file wins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const ServiceReply reply = service_->fetch(c.target);
    // A failed ASSERT ends the test here, because without a reply the checks below would say
    // nothing useful.
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    // The length must count the bytes actually sent, after {origin} is filled in and the text is
    // converted: 店铺 takes 4 bytes in GBK but 6 in UTF-8.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(SitePagesTest, NoPathLeavesTheSite) {
  // The targets spell the same step upwards in several ways. %252e becomes %2e after one decoding
  // and a dot only after a second, and %5c is a backslash. /site/./index.html stays within the
  // site but is refused too.
  const char* targets[] = {
      "/site/../secret.txt",        "/site/%2e%2e/secret.txt",
      "/site/%2E%2e/service.json",  "/site/sub/%252e%252e/x",
      "/site/..%2fsecret.txt",      "/site/sub/..%252fsecret.txt",
      "/site/%2fetc%2fpasswd",      "/site//etc/passwd",
      "/site/a%5c..%5csecret.txt",  "/site/link/secret.txt",
      "/site/link/service.json",    "/site/./index.html",
      "/site/sub/../../secret.txt", "/site/a%00b",
  };
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const ServiceReply reply = service_->fetch(target);
    ASSERT_TRUE(reply.received);
    // Either status counts as a refusal, but a 404 does not: the path itself has to be rejected.
    EXPECT_TRUE(reply.status == 403 || reply.status == 400) << reply.status;
    EXPECT_EQ(reply.body.find("outside the site"), std::string::npos);
    EXPECT_EQ(reply.body.find("zuzi-demo"), std::string::npos);
  }
}

TEST_F(SitePagesTest, MissingFilesAndOtherMethodsAreErrors) {
  EXPECT_EQ(service_->fetch("/site/nothing.html").status, 404);
  EXPECT_EQ(service_->fetch("/site/img/nothing.jpg").status, 404);
  EXPECT_EQ(service_->fetch("/site/sub/nothing/").status, 404);
  // The page exists, so the 405 can only be about the method.
  EXPECT_EQ(service_->fetch("/site/index.html", {"Content-Length: 0"}, "POST").status, 405);
  // The file is in the service folder, but only what lies under site/ has an address.
  EXPECT_EQ(service_->fetch("/secret.txt").status, 404);
}

TEST_F(SitePagesTest, PicturesAreMadeFromTheirRecipes) {
  struct Case {
    std::string target;
    std::string type;
    std::string magic;
    size_t minimumSize;
  };
  // magic holds the first bytes of each format. None of these signatures contains a zero byte, so
  // a std::string made from the literal keeps it whole. For the BMP, 64 * 48 * 3 = 9216 bytes is
  // the pixel data at three bytes a pixel, and the headers must push the file above that.
  const Case cases[] = {
      {"/site/img/a.jpg", "image/jpeg", "\xFF\xD8\xFF", 512000},
      {"/site/img/t.png", "image/png", "\x89PNG\r\n\x1A\n", 512000},
      {"/site/img/anim.gif", "image/gif", "GIF89a", 100},
      {"/site/img/b.bmp", "image/bmp", "BM", 64 * 48 * 3},
      {"/site/img/small.jpg", "image/jpeg", "\xFF\xD8\xFF", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const ServiceReply reply = service_->fetch(c.target);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), c.type);
    EXPECT_EQ(reply.body.compare(0, c.magic.size(), c.magic), 0);
    EXPECT_GT(reply.body.size(), c.minimumSize);
    // The same picture again: the same bytes.
    EXPECT_EQ(service_->fetch(c.target).body, reply.body);
  }
  // The PNG keeps an alpha channel (colour type 6: RGBA), the GIF loops several frames.
  const std::string png = service_->fetch("/site/img/t.png").body;
  // Index 25 is the colour type: 8 signature bytes, 4 of chunk length, 4 of chunk name, 4 of
  // width, 4 of height and 1 of bit depth come before it. The size check keeps that index in
  // range.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[25], 6);
  const std::string gif = service_->fetch("/site/img/anim.gif").body;
  EXPECT_NE(gif.find("NETSCAPE2.0"), std::string::npos);
  size_t frames = 0;
  // These three bytes open a GIF graphic control block, which normally stands before each frame. p
  // is set to the match and ++p steps past it, or the same block would be found for ever.
  for (size_t p = 0; (p = gif.find("\x21\xF9\x04", p)) != std::string::npos; ++p) ++frames;
  EXPECT_GE(frames, 2u);
  // The small picture must stay under the same size that a.jpg and t.png have to exceed.
  EXPECT_LT(service_->fetch("/site/img/small.jpg").body.size(), 512000u);
  // A moved picture redirects, as image hosts do, to a "_.webp" address.
  const ServiceReply moved = service_->fetch("/site/img/moved.jpg");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("Location"), service_->url("/site/img/small.jpg_.webp"));
}

TEST_F(SitePagesTest, PicturesAreTheSameInEveryRun) {
  const std::string first = service_->fetch("/site/img/small.jpg").body;
  // Without this, two empty bodies would pass as the same picture.
  ASSERT_FALSE(first.empty());
  // The second process reads the same folder while the first still runs, so equal bytes show that
  // the picture does not depend on anything chosen when a process starts.
  ServiceProcess second(folder_.path());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.fetch("/site/img/small.jpg").body, first);
  // A different recipe must give different bytes, otherwise the equality above would prove little.
  EXPECT_NE(second.fetch("/site/img/a.jpg").body, first);
}

TEST_F(SitePagesTest, RedirectEndpointLeadsOnlyToPagesOfTheSite) {
  const std::string origin = service_->origin();
  struct Case {
    std::string url;    // decoded value of the url parameter
    std::string query;  // as sent
    int status;
  };
  // Only the 302 cases fill in url. In the first one, %26 keeps the inner & signs within the url
  // value instead of starting new parameters. The last one begins with the right origin but
  // continues the host name, so comparing the beginning of the text is not enough to accept it.
  const Case cases[] = {
      {origin + "/site/shop/demo-shop.taobao.com/category.htm?cid=101&rnd=3&list",
       "url=http%3A%2F%2F127.0.0.1%3A" + std::to_string(service_->port()) +
           "%2Fsite%2Fshop%2Fdemo-shop.taobao.com%2Fcategory.htm%3Fcid%3D101%26rnd%3D3%26list",
       302},
      {origin + "/site/index.html", "url=" + origin + "/site/index.html", 302},
      {"", "", 400},
      {"", "url=", 400},
      {"", "url=http%3A%2F%2Felsewhere.example.test%2Fsite%2F", 403},
      {"", "url=%2F%2Felsewhere.example.test%2F", 403},
      {"", "url=" + origin + "%2Fconfig%3Fv%3D3.5", 403},
      {"", "url=" + origin + "%2Fsite%2F..%2Fconfig.txt", 403},
      {"", "url=" + origin + "%2Fsite%2F%252e%252e%2Fconfig.txt", 403},
      {"", "url=" + origin + "%2Fsite%2F%5C..%5Cconfig.txt", 403},
      {"", "url=" + origin + "%2Fsite%2F%0D%0ASet-Cookie%3A%20x%3D1", 403},
      {"", "url=" + origin + "%2Fsite%2F%2F%2Felsewhere.example.test", 403},
      {"", "url=file%3A%2F%2F%2Fetc%2Fpasswd", 403},
      {"", "url=" + origin + ".elsewhere.example.test%2Fsite%2F", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const ServiceReply reply = service_->fetch("/site/go?" + c.query);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, c.status);
    // A refusal must not name any target, so its Location has to be empty.
    EXPECT_EQ(reply.header("Location"), c.status == 302 ? c.url : "");
    // One query decodes to a line break followed by a Set-Cookie line, which must not turn into a
    // header of the reply.
    EXPECT_EQ(reply.header("Set-Cookie"), "");
  }
}

TEST_F(SitePagesTest, BusyPageAnswersAnErrorWithAPage) {
  // SetUp writes no busy.htm, so this page comes from the service itself.
  const ServiceReply reply = service_->fetch("/site/busy.htm");
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=GBK");
  // The body is GBK, so the words are converted before the search; their UTF-8 bytes would not
  // match.
  EXPECT_NE(reply.body.find(utf8_to_gbk("服务器繁忙")), std::string::npos);
}

}  // namespace
}  // namespace zuzi::test
