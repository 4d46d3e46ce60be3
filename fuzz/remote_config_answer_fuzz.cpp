// The configuration service's answer decides whether the program may run and which
// property ids go into packages: its reading must hold up against any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/remote_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const zuzi::RemoteConfigAnswer answer = zuzi::parse_remote_config_answer(body);
  if (answer.status.find('^') != std::string::npos || body.find(answer.status) != 0) std::abort();
  for (const std::string& id : answer.ids) {
    if (id.empty() || id.find_first_of("^,") != std::string::npos ||
        body.find(id) == std::string_view::npos)
      std::abort();
  }
  return 0;
}
