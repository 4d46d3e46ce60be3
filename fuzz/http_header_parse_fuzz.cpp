#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "util/url.h"

namespace {

zuzi::HttpHeader* parse(const uint8_t* data, size_t size) {
  zuzi::fuzz::Text text(data, size);
  // A heap record of exactly its size: a write outside it is caught.
  auto* header = static_cast<zuzi::HttpHeader*>(std::calloc(1, sizeof(zuzi::HttpHeader)));
  zuzi::http_header_parse(text.get(), header);
  return header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zuzi::HttpHeader* first = parse(data, size);
  // Every text field is terminated inside its size.
  if (strnlen(first->location, sizeof first->location) == sizeof first->location) std::abort();
  if (strnlen(first->connection, sizeof first->connection) == sizeof first->connection)
    std::abort();
  if (strnlen(first->contentEncoding, sizeof first->contentEncoding) ==
      sizeof first->contentEncoding) {
    std::abort();
  }
  if (first->isChunked != 0 && first->isChunked != 1) std::abort();
  // No state is kept between calls: the same head gives the same record.
  zuzi::HttpHeader* second = parse(data, size);
  if (std::memcmp(first, second, sizeof *first) != 0) std::abort();
  std::free(first);
  std::free(second);
  return 0;
}
