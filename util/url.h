// Address and response-head parsing shared by the HTTP clients.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuzi {

struct ParsedUrl {
  char* host = nullptr;  // heap
  char* path = nullptr;  // heap, always begins with '/'
  int32_t port = 0;
};

struct HttpHeader {
  int32_t contentLength;
  int32_t isChunked;
  char location[512];
  char connection[16];
  char contentEncoding[32];
};

// 1 when split (host and path are heap copies), 0 when not of the accepted form.
int url_parse(const char* address, ParsedUrl* out);
void url_release(ParsedUrl* url);

// One owner for a parsed address.
struct UrlOwner {
  ParsedUrl url{};
  UrlOwner() = default;
  UrlOwner(const UrlOwner&) = delete;
  UrlOwner& operator=(const UrlOwner&) = delete;
  ~UrlOwner() { url_release(&url); }
};
// head is modified in place; header must be zero-filled by the caller.
void http_header_parse(char* head, HttpHeader* header);
int32_t hex_to_int(const char* text);
// Copies at most maxLength bytes of the extension; returns dest, or nullptr when none.
char* url_file_extension(const char* address, char* dest, size_t maxLength);
// New heap string (free it); nullptr when input is null. *outLength receives the length.
char* url_encode(const char* bytes, size_t count, size_t* outLength);
// Decodes in place over count bytes; returns the decoded length.
size_t url_decode(char* text, size_t count);

}  // namespace zuzi
