/*
 * Finds the picture addresses in an item's description and wireless text, and later rewrites both
 * texts to name the saved pictures. The extract functions fill a list of distinct addresses; the
 * rewrite functions take such a list with a map from address to saved path, so extraction and
 * saving come first. Both rewrites only build pairs of key and replacement and leave the work to
 * replace_keys. build_picture2 composes the picture column from a similar map, and
 * store_package_texts puts the finished texts in the cache row and, when asked, in the job's own
 * copy.
 */
#include "package/desc_images.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/frontend.h"
#include "core/import_folder.h"
#include "core/settings.h"
#include "items/cache_store.h"
#include "util/log.h"
#include "util/pcre.h"
#include "util/text.h"

namespace zuzi {
namespace {

// Capture group 1 of each is the picture address.
constexpr std::array<const char*, 9> kDescriptionPatterns = {
    R"re(<img [^>]*src[ ]*=[ ]*["]+[ ]*((http[s]?:)?//[^"]*))re",
    R"re(<img [^>]*src[ ]*=[ ]*[']+[ ]*((http[s]?:)?//[^']*))re",
    R"re(<img [^>]*[ ]*src[ ]*=[ ]*((http[s]?:)?//[^ |>]*))re",
    R"re(background[ ]*=[ ]*["]+[ ]*((http[s]?:)?//[^"]*))re",
    R"re(background[ ]*=[ ]*[']+[ ]*((http[s]?:)?//[^']*))re",
    R"re(background[ ]*=[ ]*((http[s]?:)?//[^ |>]*))re",
    R"re(background[ ]*:[ ]*url[ ]*\([ ]*["]+[ ]*((http[s]?:)?//[^"]*))re",
    R"re(background[ ]*:[ ]*url[ ]*\([ ]*[']+[ ]*((http[s]?:)?//[^']*))re",
    R"re(background[ ]*:[ ]*url[ ]*\([ ]*((http[s]?:)?//[^\)]*))re",
};
// Here the address is the text between the tags, not an attribute; it ends at the first "<".
constexpr const char* kWirelessPattern = R"re(<img[^>]*>((http[s]?:)?//[^<]*)</img>)re";

constexpr const char* kDescriptionError = "提取宝贝描述中的图片地址时发生错误";
constexpr const char* kWirelessError = "提取无线详情中的图片地址时发生错误";

// Without a frontend nothing is shown, and the caller's false result alone tells of the failure.
void report_failure(const char* messageUtf8) {
  if (Frontend* fe = frontend()) {
    fe->message_box(Owner::kMainWindow, messageUtf8, "错误", MsgButtons::kOk, MsgIcon::kError);
  }
}

// Runs one pattern over the whole subject and hands every group-1 text to `take`.
// Returns false (after logging) on a compile or matching error.
template <typename Take>
bool for_each_match(const char* pattern, std::string_view subject, Take take) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // Case is ignored, so "<IMG SRC=" matches too. No UTF mode is set: the subject is GBK, which
  // would fail a UTF-8 check, and is matched byte by byte.
  PcreCodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_CASELESS, &errorCode, &errorOffset, nullptr));
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(errorCode, message, sizeof message);
    log_line(str_printf("PCRE compilation failed at offset %d: %s", static_cast<int>(errorOffset),
                        reinterpret_cast<const char*>(message)));
    return false;
  }
  PcreMatchDataPtr match(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  if (!match) {
    log_line(str_printf("Matching error: %d", PCRE2_ERROR_NOMEMORY));
    return false;
  }
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  size_t offset = 0;
  // An offset equal to the size is still tried, since a pattern may match empty at the end; one
  // past it ends the loop.
  while (offset <= subject.size()) {
    int rc = pcre2_match(code.get(), bytes, subject.size(), offset, 0, match.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      log_line(str_printf("Matching error: %d", rc));
      return false;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
    // rc is one more than the highest group that matched, so group 1 exists only from 2 on. The
    // offsets count from the start of the subject, not from the search offset, and can cut it
    // directly.
    if (rc >= 2 && ov[2] != PCRE2_UNSET && ov[3] != PCRE2_UNSET) {
      take(subject.substr(ov[2], ov[3] - ov[2]));
    }
    // The next search starts where the whole match ended; past an empty match,
    // one byte further so that the search always moves on.
    size_t next = ov[1];
    if (next <= offset || next == ov[0]) next = std::max(offset, static_cast<size_t>(ov[0])) + 1;
    offset = next;
  }
  return true;
}

// Appends a copy of text unless the list holds it already.
void append_new(PtrList* list, std::string_view text) {
  // A view has no terminating zero, which the list's C string comparison and strdup both need.
  const std::string key(text);
  if (ptr_list_contains(list, key.c_str(), str_equal)) return;
  char* copy = strdup(key.c_str());
  if (!copy) return;
  // The list holds the malloc'd copy once the append succeeds; until then it belongs to this
  // function and is freed here.
  if (ptr_list_append(list, copy) < 0) std::free(copy);
}

// The placeholder must match whole, but a host counts anywhere in the address, path and query
// included. An empty host would be found in every address, hence the test for it. A skipped
// address is not listed, so the rewrite makes no key for it.
bool is_skipped(std::string_view address) {
  const Settings& s = settings();
  if (address == s.placeholderImageUrl) return true;
  for (const std::string& host : s.skippedImageHosts) {
    if (!host.empty() && address.find(host) != std::string_view::npos) return true;
  }
  return false;
}

// A null map gives null, which the callers treat like an empty value: the picture was not saved.
const char* map_value(const HashMap* map, const char* key) {
  if (!map) return nullptr;
  return static_cast<const char*>(hash_map_get(map, key));
}

// Replaces every occurrence of every key in one pass over the text. At each place
// the longest key that occurs there wins; replaced text is never searched again.
std::string replace_keys(std::string_view text,
                         std::vector<std::pair<std::string, std::string>> keys) {
  // An empty key would match everywhere without moving i forward, and the loop would never end.
  std::erase_if(keys, [](const auto& k) { return k.first.empty(); });
  if (keys.empty()) return std::string(text);
  // Longest first, so that with keys "//h/a.jpg" and "//h/a.jpg_b.jpg" the longer address is
  // replaced whole rather than leaving "_b.jpg" behind the shorter one's replacement.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  // The buckets keep the sorted order and point into keys, which must not change from here on.
  std::array<std::vector<const std::pair<std::string, std::string>*>, 256> byFirstByte;
  for (const auto& k : keys) {
    byFirstByte[static_cast<unsigned char>(k.first[0])].push_back(&k);
  }
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto& candidates = byFirstByte[static_cast<unsigned char>(text[i])];
    const std::pair<std::string, std::string>* hit = nullptr;
    for (const auto* k : candidates) {
      // Near the end of the text compare sees fewer bytes than the key has and reports a
      // difference, so it cannot read past the end.
      if (text.compare(i, k->first.size(), k->first) == 0) {
        hit = k;
        break;
      }
    }
    if (hit) {
      out += hit->second;
      i += hit->first.size();
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

}  // namespace

// The list is ordered by pattern first and by place in the text second. On a failure the addresses
// found so far stay in it.
bool extract_description_images(std::string_view descriptionGbk, PtrList* list) {
  for (const char* pattern : kDescriptionPatterns) {
    bool ok = for_each_match(pattern, descriptionGbk, [list](std::string_view address) {
      if (!is_skipped(address)) append_new(list, address);
    });
    if (!ok) {
      report_failure(kDescriptionError);
      return false;
    }
  }
  return true;
}

// Unlike the description, no address is skipped here, so the placeholder and the skipped hosts are
// listed too.
bool extract_wireless_images(std::string_view wirelessDescGbk, PtrList* list) {
  bool ok = for_each_match(kWirelessPattern, wirelessDescGbk,
                           [list](std::string_view address) { append_new(list, address); });
  if (!ok) report_failure(kWirelessError);
  return ok;
}

// The result is GBK because it is inserted into GBK text.
std::string description_local_path(std::string_view pathUtf8) {
  // Start-up refuses a value that is no import folder; such a value here names the
  // local file, as an empty one does.
  ImportFolder folder;
  if (!parse_import_folder(settings().importFolder, &folder, nullptr)) folder = ImportFolder{};
  return utf8_to_gbk(import_picture_path(folder, pathUtf8));
}

// A character that GBK lacks does not survive the way there and back, so the comparison fails for
// it.
bool path_fits_gbk(std::string_view pathUtf8) {
  return gbk_to_utf8(utf8_to_gbk(pathUtf8)) == pathUtf8;
}

// A listed picture without a saved path gets the placeholder address, so its tag stays in place. A
// null list leaves the text unchanged.
std::string rewrite_description(std::string_view descriptionGbk, const PtrList* images,
                                const HashMap* descImageMap) {
  std::vector<std::pair<std::string, std::string>> keys;
  const std::string& placeholder = settings().placeholderImageUrl;
  for (int32_t i = 0; images && i < images->count; ++i) {
    const char* address = static_cast<const char*>(images->items[i]);
    const char* saved = map_value(descImageMap, address);
    keys.emplace_back(address,
                      saved && *saved ? description_local_path(saved) : std::string(placeholder));
  }
  return replace_keys(descriptionGbk, std::move(keys));
}

std::string rewrite_wireless_desc(std::string_view wirelessDescGbk, const PtrList* images,
                                  const HashMap* descImageMap) {
  std::vector<std::pair<std::string, std::string>> keys;
  for (int32_t i = 0; images && i < images->count; ++i) {
    const char* address = static_cast<const char*>(images->items[i]);
    const char* saved = map_value(descImageMap, address);
    if (saved && *saved) {
      keys.emplace_back(address, description_local_path(saved));
    } else {
      // The key takes in the tags, so an unsaved picture disappears as a whole; a saved one has
      // only its address replaced and keeps its tags.
      keys.emplace_back(std::string("<img>") + address + "</img>", std::string());
    }
  }
  return replace_keys(wirelessDescGbk, std::move(keys));
}

// Main pictures a and c saved, b between them not, give "a:1:0:|;c:1:1:|;": position counts the
// pictures written, not the list index, so no number is left out. A SKU entry "p:v|address" saved
// as s adds "s:2:0:p:v|;".
std::string build_picture2(const PtrList* mainPictures, const PtrList* skuPictures,
                           const HashMap* imageMap) {
  std::string out;
  int position = 0;
  for (int32_t i = 0; mainPictures && i < mainPictures->count; ++i) {
    const char* name = map_value(imageMap, static_cast<const char*>(mainPictures->items[i]));
    if (!name || !*name) continue;
    out += str_printf("%s:1:%d:|;", name, position);
    ++position;
  }
  for (int32_t i = 0; skuPictures && i < skuPictures->count; ++i) {
    const char* entry = static_cast<const char*>(skuPictures->items[i]);
    // The first bar divides the entry, so further bars belong to the address.
    const char* bar = std::strchr(entry, '|');
    if (!bar) continue;
    const char* name = map_value(imageMap, bar + 1);
    if (!name || !*name) continue;
    out += name;
    out += ":2:0:";
    out.append(entry, static_cast<size_t>(bar - entry));
    out += "|;";
  }
  return out;
}

// The description is taken by value because the link change edits it; the cache row and kept then
// receive the same text.
void store_package_texts(const char* numId, const std::string& picture2, std::string description2,
                         const std::string& wirelessDesc2, bool removeLinks, PackageTexts* kept) {
  if (removeLinks) {
    // Disables the description's links; exact case, so "HREF=" stays.
    description2 = str_replaced(description2, "href=", "hhhh=");
  }
  // A failed update leaves the row as it was; the job goes on.
  (void)cache_update_package_texts(numId, picture2, description2, wirelessDesc2);
  // Filled even when the cache update failed. The move must come after that call, which still
  // reads description2.
  if (kept != nullptr) *kept = PackageTexts{picture2, std::move(description2), wirelessDesc2};
}

}  // namespace zuzi
