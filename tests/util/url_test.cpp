/*
 * Tests the URL and HTTP header helpers against tables of inputs and expected results, with
 * malformed, empty and overlong text among them. Header tests mostly go through parse, which gives
 * the parser a private writable copy of the text and returns the filled record by value. Buffers
 * from url_encode belong to the test and go back through std::free, while a ParsedUrl is given
 * back through url_release.
 */
#include "util/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zuzi {
namespace {

TEST(UrlParse, SplitsHostPortAndPath) {
  struct Case {
    const char* address;
    int ok;
    const char* host;
    int32_t port;
    const char* path;
  } cases[] = {
      {"http://Img.Example.TEST:8080/a/b.jpg?x=1", 1, "Img.Example.TEST", 8080, "/a/b.jpg?x=1"},
      {"https://img.example.test/p.jpg", 1, "img.example.test", 443, "/p.jpg"},
      {"HTTPS://img.example.test/p.jpg", 1, "img.example.test", 80, "/p.jpg"},
      {"//img.example.test/p.jpg", 1, "img.example.test", 80, "/p.jpg"},
      {"http://:81/", 1, "", 81, "/"},
      {"http://host:/x", 1, "host", 0, "/x"},
      {"http:///x", 1, "", 80, "/x"},
      {"http://host:99999999999/x", 1, "host", INT32_MAX, "/x"},
      {"http://h/p#frag", 1, "h", 80, "/p#frag"},
      {"http://host", 0, nullptr, 0, nullptr},
      {"http://host?q=1", 0, nullptr, 0, nullptr},
      {"ftp://host/x", 0, nullptr, 0, nullptr},
      {"http", 0, nullptr, 0, nullptr},
      {"http:/", 0, nullptr, 0, nullptr},
      {"", 0, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    ParsedUrl url;
    // No row expects this value, so the failure branch can tell that a rejected address leaves
    // port untouched.
    url.port = -7;
    EXPECT_EQ(url_parse(c.address, &url), c.ok) << c.address;
    if (c.ok) {
      EXPECT_STREQ(url.host, c.host) << c.address;
      EXPECT_EQ(url.port, c.port) << c.address;
      EXPECT_STREQ(url.path, c.path) << c.address;
    } else {
      EXPECT_EQ(url.host, nullptr);
      EXPECT_EQ(url.path, nullptr);
      EXPECT_EQ(url.port, -7);
    }
    // Rejected rows come through here too, so release has to accept null pointers.
    url_release(&url);
    url_release(&url);  // twice is harmless
    EXPECT_EQ(url.host, nullptr);
  }
}

// Takes the text by value because http_header_parse gets a writable buffer. That copy dies on
// return, so the record must hold its own text, not pointers into head.
HttpHeader parse(std::string head) {
  HttpHeader header;
  // Zeroed text fields read as "", but the -1 expected for a missing length has to come from the
  // parser.
  std::memset(&header, 0, sizeof header);
  http_header_parse(head.data(), &header);
  return header;
}

// Names match in either letter case, but "Content-Length:12" without the space is not taken.
// Chunked must be the entire value, so "gzip, chunked" or a trailing space gives 0. Of repeated
// lines the last wins, and a final line without a line break still counts.
TEST(HttpHeaderParse, ReadsTheLinesTheClientsActOn) {
  struct Case {
    const char* head;
    int32_t contentLength;
    int32_t chunked;
    const char* location;
    const char* connection;
    const char* encoding;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: keep-alive\r\n", 12, 0, "",
       "keep-alive", ""},
      {"HTTP/1.1 200 OK\r\ncontent-length: 12", 12, 0, "", "", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length:12", -1, 0, "", "", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n", -1, 1, "", "", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n", -1, 0, "", "", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked \r\n", -1, 0, "", "", ""},
      {"HTTP/1.1 302 Found\n\n\r\r\nLOCATION: http://b.test/x\r\nContent-Encoding: gzip", -1, 0,
       "http://b.test/x", "", "gzip"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\nConnection: keep-alive\r\n"
       "Connection: close\r\n",
       7, 0, "", "close", ""},
      {"", -1, 0, "", "", ""},
      {"\r\n\r\n", -1, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    HttpHeader h = parse(c.head);
    EXPECT_EQ(h.contentLength, c.contentLength) << c.head;
    EXPECT_EQ(h.isChunked, c.chunked) << c.head;
    EXPECT_STREQ(h.location, c.location) << c.head;
    EXPECT_STREQ(h.connection, c.connection) << c.head;
    EXPECT_STREQ(h.contentEncoding, c.encoding) << c.head;
  }
}

// The cuts at 511, 15 and 31 characters must not disturb what follows: the Content-Length line
// after them is still read as 3.
TEST(HttpHeaderParse, OverlongValuesAreCutToFitTheirField) {
  std::string longLocation = "http://b.test/" + std::string(600, 'p');
  std::string head = "HTTP/1.1 302 Found\r\nLocation: " + longLocation +
                     "\r\nConnection: keep-alive, Upgrade, something-else\r\n"
                     "Content-Encoding: " +
                     std::string(40, 'e') + "\r\nContent-Length: 3\r\n";
  // Guard bytes around the record show nothing is written outside the fields.
  struct Guarded {
    char before[16];
    HttpHeader header;
    char after[16];
  } g;
  // Clearing comes first, since doing it after the guards are filled would wipe their pattern.
  std::memset(&g, 0, sizeof g);
  std::memset(g.before, 0x5A, sizeof g.before);
  std::memset(g.after, 0x5A, sizeof g.after);
  http_header_parse(head.data(), &g.header);
  EXPECT_EQ(std::string(g.header.location), longLocation.substr(0, 511));
  EXPECT_EQ(std::string(g.header.connection), "keep-alive, Upg");
  EXPECT_EQ(std::string(g.header.contentEncoding), std::string(31, 'e'));
  EXPECT_EQ(g.header.contentLength, 3);
  for (char c : g.before) EXPECT_EQ(c, 0x5A);
  for (char c : g.after) EXPECT_EQ(c, 0x5A);

  // A later, shorter value replaces an earlier long one completely.
  HttpHeader h = parse("X\r\nLocation: " + longLocation + "\r\nLocation: /short\r\n");
  EXPECT_STREQ(h.location, "/short");
}

TEST(HttpHeaderParse, KeepsNoStateBetweenCallsOnSeveralThreads) {
  auto worker = [](int id, bool* ok) {
    for (int i = 0; i < 2000; ++i) {
      // Thread 1 uses 100000 to 101999 and thread 2 starts at 200000, so a value leaking from
      // another thread cannot match.
      std::string value = std::to_string(id * 100000 + i);
      HttpHeader h = parse("HTTP/1.1 200 OK\r\nContent-Length: " + value + "\r\nLocation: /" +
                           value + "\r\n\r\n");
      if (h.contentLength != std::atoi(value.c_str()) || std::string(h.location) != "/" + value) {
        *ok = false;
        return;
      }
    }
  };
  // One flag per thread avoids a data race; they are read after the joins.
  bool ok1 = true, ok2 = true, ok3 = true;
  std::thread a(worker, 1, &ok1), b(worker, 2, &ok2), c(worker, 3, &ok3);
  a.join();
  b.join();
  c.join();
  EXPECT_TRUE(ok1 && ok2 && ok3);
}

// Reading stops at the first character that is no hex digit, such as ';'. An 'x' discards the
// digits before it, so "9x10" is 16. Values wrap at 32 bits: "ffffffff" is -1 and "100000000" is
// 0.
TEST(HexToInt, ReadsChunkSizeLines) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"1A", 26},
      {"0x1a", 26},
      {"0X1A", 26},
      {"1a;ext=1", 26},
      {"  ff", 255},
      {"\tff\r\n", 255},
      {"", 0},
      {"zz", 0},
      {"x", 0},
      {"9x10", 16},
      {"ffffffff", -1},
      {"100000000", 0},
      {"7fffffff", INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(hex_to_int(c.text), c.value) << '"' << c.text << '"';
}

// A trailing dot yields an empty extension and dest, whereas no dot in the last segment, or no
// slash in the address, yields nullptr.
TEST(UrlFileExtension, TakesTheLastSegmentsExtension) {
  struct Case {
    const char* address;
    size_t max;
    const char* want;  // nullptr: none
  } cases[] = {
      {"http://a.test/p/pic.JPG?v=2", 7, "JPG"},
      {"http://a.test/p/pic.jpg", 7, "jpg"},
      {"http://a.test/p/pic.tar.gz#top", 7, "gz"},
      {"http://a.test/p/pic.webpxxxxx", 7, "webpxxx"},
      {"http://a.test/p/pic.jpg_430x430.jpg?x", 3, "jpg"},
      {"http://a.test/p/pic.", 7, ""},
      {"http://a.test/p/pic", 7, nullptr},
      {"http://a.test/p.d/pic", 7, nullptr},
      {"pic.jpg", 7, nullptr},
  };
  for (const Case& c : cases) {
    char dest[16];
    std::memset(dest, 0, sizeof dest);
    char* got = url_file_extension(c.address, dest, c.max);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.address;
      EXPECT_STREQ(dest, "");
    } else {
      EXPECT_EQ(got, dest) << c.address;
      EXPECT_STREQ(dest, c.want) << c.address;
    }
    // With max 7, bytes 7 to 15 must still be zero, so at most max characters are copied.
    for (size_t i = c.max; i < sizeof dest; ++i) ASSERT_EQ(dest[i], '\0') << c.address;
  }
}

TEST(UrlEncode, FormStylePercentEncoding) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"a b", "a+b"},
      {"~", "%7E"},
      {"-._09AZaz", "-._09AZaz"},
      {"3.5", "3.5"},
      {"a&b=c/d?", "a%26b%3Dc%2Fd%3F"},
      {"\xD6\xD0", "%D6%D0"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const Case& c : cases) {
    // A value no row expects, so a length that was not written shows up.
    size_t length = 999;
    char* got = url_encode(c.input.data(), c.input.size(), &length);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), c.want);
    EXPECT_EQ(length, c.want.size());
    std::free(got);
  }
  // Null input gives null even with a length of 3, while empty input gives an allocated "" that
  // must be freed.
  EXPECT_EQ(url_encode(nullptr, 3, nullptr), nullptr);
  char* empty = url_encode("", 0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

// Incomplete or invalid escapes such as "%4" and "%zz" stay as they are.
TEST(UrlDecode, ReversesEncodingInPlace) {
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {"a+b%26c", "a b&c"}, {"%d6%D0", "\xD6\xD0"}, {"100%", "100%"},
      {"%4", "%4"},         {"%zz", "%zz"},         {"", ""},
  };
  for (const Case& c : cases) {
    std::string buffer = c.input;
    size_t n = url_decode(buffer.data(), buffer.size());
    // Decoding shortens the text inside the buffer, so only the first n bytes are the result.
    EXPECT_EQ(buffer.substr(0, n), c.want) << c.input;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  size_t length = 0;
  char* encoded = url_encode(all.data(), all.size(), &length);
  // The first byte is 0, which encodes as an empty text; skip it for the round trip.
  std::free(encoded);
  encoded = url_encode(all.data() + 1, all.size() - 1, &length);
  size_t decoded = url_decode(encoded, length);
  EXPECT_EQ(std::string(encoded, decoded), all.substr(1));
  std::free(encoded);
}

}  // namespace
}  // namespace zuzi
