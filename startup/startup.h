// Process start-up shared by zuzi and zuzi-cli.
#pragma once

#include <string>

namespace zuzi {

// What core_startup reports; the caller decides the exit code and how to show the text.
enum StartupResult : int {
  kStartupOk = 0,
  // The settings file is unreadable, not JSON, has a key of the wrong type or a listing
  // rule it does not know or out of range, or caFile cannot be loaded. zuzi-cli: exit 2; zuzi:
  // message box "错误", exit -1.
  kStartupBadSettings = 1,
  // Running from inside an archive viewer's temporary folder ('$' and "/Temp/" in the
  // program folder). Show the text with caption "提示", open unpackHelpUrl, exit -1.
  kStartupInArchive = 2,
  // The GBK, UTF-8 and UCS-2LE converters cannot be opened. Same handling as above.
  kStartupNoConverters = 3,
  // A step added later (the cache, the image library) refused to go on; the text says why.
  kStartupFatal = 4,
};

// The non-window start-up steps, in order: settings chosen (configPath, else the
// places of settings_file_path) and installed, archive-folder test,
// converter check, SIGPIPE ignored, connection pools and TLS (with the caFile setting),
// the item cache (sql.db in state_folder(); an existing file that cannot be opened is
// shown through the installed frontend, else on standard error, and start-up goes on),
// random seed. Call once, on the main thread, before any fetch. On a refusal *error
// holds the message (UTF-8) and nothing after the failed step has run.
StartupResult core_startup(const std::string& configPath, std::string* error);

}  // namespace zuzi
