/*
 * Builds the whole address list in memory, then writes it in one call.
 */
#include "items/address_export.h"

#include <cstdio>

#include "core/settings.h"
#include "util/files.h"

namespace zuzi {

AddressExport export_item_addresses(const std::string& path,
                                    const std::vector<std::string>& numIds) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return AddressExport::kOpenFailed;
  std::string text;
  for (size_t i = 0; i < numIds.size(); ++i) {
    // The separator goes before every address but the first, so the file has no trailing line
    // break and an empty list gives an empty file.
    if (i > 0) text += "\r\n";
    text += item_page_address(numIds[i]);
  }
  // A full disk must not pass for a saved list.
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // file_close is tested first so that it runs even after a short write; buffered text may fail to
  // reach the disk only at the close.
  if (!file_close(file) || !written) return AddressExport::kWriteFailed;
  return AddressExport::kSaved;
}

}  // namespace zuzi
