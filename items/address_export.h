// Saving the item list's addresses as a text file: one item-page address a line, the
// lines separated by CR LF.
#pragma once

#include <string>
#include <vector>

namespace zuzi {

enum class AddressExport {
  kSaved,
  kOpenFailed,   // the file cannot be made
  kWriteFailed,  // the text did not reach the file whole (a full disk)
};

// Writes the addresses of the items (their numIds, in order) to path, replacing it.
AddressExport export_item_addresses(const std::string& path,
                                    const std::vector<std::string>& numIds);

}  // namespace zuzi
