// Binds 127.0.0.1:443, where TLS is chosen: ZUZI_NEEDS_LOW_PORTS
#include "util/tls.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "core/settings.h"
#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "util/http_get.h"
#include "util/socket_pool.h"
#include "util/ssl_socket_pool.h"
#include "util/tcp_connect.h"

namespace zuzi {
namespace {

using test::http_response;
using test::Reply;
using test::ScriptedServer;

// Shares one test authority, its certificate file and the two initialised pools among all tests
// here. The file's path goes into the settings through trust(), which rebuilds the TLS context,
// and each test starts its own server on port 443.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/zuzi-tls-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    ca_ = new test::TestCa(test::make_test_ca());
    ASSERT_TRUE(ca_->ok());
    caFile_ = folder_ + "/ca.pem";
    ASSERT_TRUE(test::write_text_file(caFile_, ca_->certificatePem));
    socket_pool_init();
    ssl_socket_pool_init();
  }
  static void TearDownTestSuite() {
    // The file goes first, because rmdir removes only an empty folder.
    unlink(caFile_.c_str());
    rmdir(folder_.c_str());
    delete ca_;
  }
  // Runs after each test, so that the next one does not inherit trust in the test authority.
  void TearDown() override { trust(""); }

  // Installs caFile (empty: system roots only) and rebuilds the TLS context.
  static void trust(const std::string& caFile) {
    Settings s = default_settings();
    s.caFile = caFile;
    // Must come before tls_init, which is handed no settings and would otherwise build the context
    // from the earlier ones.
    settings_install(s);
    std::string error;
    ASSERT_TRUE(tls_init(&error)) << error;
  }

  static std::string folder_;
  static std::string caFile_;
  static test::TestCa* ca_;
};

std::string TlsTest::folder_;
std::string TlsTest::caFile_;
test::TestCa* TlsTest::ca_ = nullptr;

TEST_F(TlsTest, TrustedThroughCaFileSucceedsAndIsPooled) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared context" : "context per connection");
    // Set before trust(), so that tls_init already runs under the chosen mode.
    tls_set_shared_context(shared);
    trust(caFile_);
    ScriptedServer server(443, test::make_server_identity(*ca_, {"localhost"}));
    ASSERT_TRUE(server.ok()) << server.error();
    server.set_default_reply(Reply::whole(http_response("{\"ok\":1}")));
    HttpResultPtr first(http_get("https://localhost/a?x=1", nullptr, 1, 0));
    ASSERT_EQ(first->ok, 1) << first->error;
    EXPECT_EQ(std::string(first->body), "{\"ok\":1}");
    // The connection must land in the TLS pool alone. In the plain pool its bare socket could be
    // taken for unencrypted use.
    EXPECT_EQ(ssl_socket_pool_idle_count("localhost", 443), 1);
    EXPECT_EQ(socket_pool_idle_count("localhost", 443), 0);
    HttpResultPtr second(http_get("https://localhost/b", nullptr, 1, 0));
    ASSERT_EQ(second->ok, 1) << second->error;
    // Two answers over one connection: the second request took the pooled one.
    EXPECT_EQ(server.connection_count(), 1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Host"), "localhost");  // port 443 is not written
    // Drain the pool so that the next server starts clean.
    TlsConnection* idle = ssl_socket_pool_take("localhost", 443, nullptr, 0);
    // The take removes the connection from the pool and makes the test its owner, so the test has
    // to close it.
    tls_close(idle);
    EXPECT_TRUE(server.wait_for_closed_connections(1));
  }
  // The mode outlives the test, so the shared context is restored for the others.
  tls_set_shared_context(true);
}

TEST_F(TlsTest, UntrustedOrWrongNameFailsAndLeavesNothingOpen) {
  struct {
    const char* name;
    // The second case trusts the authority and still fails, because the certificate names only
    // localhost while the address says 127.0.0.1. Trust and name are thus tested apart.
    bool trustCa;
    std::string address;
  } cases[] = {
      {"untrusted certificate", false, "https://localhost/x"},
      {"name does not match", true, "https://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trust(c.trustCa ? caFile_ : "");
    ScriptedServer server(443, test::make_server_identity(*ca_, {"localhost"}));
    ASSERT_TRUE(server.ok()) << server.error();
    server.set_default_reply(Reply::whole(http_response("never")));

    char error[CONNECT_ERROR_SIZE] = {};
    std::string host = c.address.substr(8, c.address.find('/', 8) - 8);
    EXPECT_EQ(tls_connect(host.c_str(), 443, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "BIO_do_connect(ssl_bio) Error.");

    HttpResultPtr r(http_get(c.address.c_str(), nullptr, 1, 0));
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->errorKind, 1);
    EXPECT_STREQ(r->error, "BIO_do_connect(ssl_bio) Error.");
    // Our direct attempt, the keep-alive attempt and its retry: all closed again.
    EXPECT_TRUE(server.wait_for_closed_connections(3));
    EXPECT_EQ(server.connection_count(), 3);
    // The handshake fails before any request is sent, so the server never gets to see a path or a
    // header.
    EXPECT_EQ(server.request_count(), 0);
    EXPECT_EQ(ssl_socket_pool_idle_count(host.c_str(), 443), 0);
  }
}

TEST_F(TlsTest, CertificateForAnIpAddressIsChecked) {
  trust(caFile_);
  // The counterpart of the wrong name above: the same address is accepted once the certificate
  // names it.
  ScriptedServer server(443, test::make_server_identity(*ca_, {"127.0.0.1"}));
  ASSERT_TRUE(server.ok()) << server.error();
  server.set_default_reply(Reply::whole(http_response("ip")));
  HttpResultPtr r(http_get("https://127.0.0.1/ip", nullptr, 0, 0));
  ASSERT_EQ(r->ok, 1) << r->error;
  EXPECT_EQ(std::string(r->body), "ip");
}

// A TLS connection is reused only when its answer ended exactly where it said: bytes
// already decrypted behind the answer, or bytes that arrived while the connection was
// idle in the pool, close it, and the next request gets its own answer.
TEST_F(TlsTest, BytesPastAnAnswerCloseTheConnection) {
  trust(caFile_);
  const std::string body(12000, 'b');  // the head and the first part read, the rest exactly
  // A complete response in itself, so a client that kept the connection would accept it as the
  // answer to its next request.
  const std::string smuggled = http_response("SMUGGLED");
  struct {
    const char* name;
    Reply first;
  } cases[] = {
      {"decrypted behind the answer", Reply::whole(http_response(body) + smuggled)},
      {"arriving while idle in the pool", Reply::whole(http_response(body))
                                              .then_pause(std::chrono::milliseconds(100))
                                              .then_whole(smuggled)
                                              .then_close()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(443, test::make_server_identity(*ca_, {"localhost"}));
    ASSERT_TRUE(server.ok()) << server.error();
    bool firstAnswer = true;
    server.set_handler([&](const test::Request& request) {
      // exchange returns true once and leaves false behind. The first request gets the prepared
      // reply, later ones get their own target as the body, which shows whose answer arrived.
      if (std::exchange(firstAnswer, false)) return c.first;
      return Reply::whole(http_response(request.target));
    });
    HttpResultPtr one(http_get("https://localhost/1", nullptr, 1, 0));
    ASSERT_EQ(one->ok, 1) << one->error;
    EXPECT_EQ(std::string(one->body), body);
    // With late bytes the test waits for the connection to end, so that they were sent before the
    // second request starts. Without them the surplus was there along with the answer, so the
    // connection must not have entered the pool.
    if (c.first.steps.back().kind == test::ReplyStep::kClose) {
      ASSERT_TRUE(server.wait_for_closed_connections(1));
    } else {
      EXPECT_EQ(ssl_socket_pool_idle_count("localhost", 443), 0);
    }
    HttpResultPtr two(http_get("https://localhost/2", nullptr, 1, 0));
    ASSERT_EQ(two->ok, 1) << two->error;
    // A reused connection would give "SMUGGLED" here.
    EXPECT_EQ(std::string(two->body), "/2");
    EXPECT_EQ(server.connection_count(), 2);
    // Empties the pool, so that the next case does not take a connection to a server that is gone.
    tls_close(ssl_socket_pool_take("localhost", 443, nullptr, 0));
  }
}

TEST_F(TlsTest, UnreadableCaFileIsAClearStartupError) {
  Settings s = default_settings();
  s.caFile = folder_;  // a folder where a file is expected
  // Installed by hand, since trust() asserts that tls_init succeeds. The fixture's TearDown then
  // rebuilds a working context.
  settings_install(s);
  std::string error;
  EXPECT_FALSE(tls_init(&error));
  // The message must name the configured path, so that the reader can tell which setting to
  // correct.
  EXPECT_NE(error.find(folder_), std::string::npos) << error;
}

}  // namespace
}  // namespace zuzi
