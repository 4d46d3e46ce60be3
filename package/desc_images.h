// The text side of the package job: finding the picture addresses in an item's
// description (HTML) and mobile description (a text of <img> elements), rewriting
// both to the saved files, composing the package picture list and storing the three
// texts in the item's cache row. Description texts are GBK throughout.
#pragma once

#include <string>
#include <string_view>

#include "package/package_texts.h"
#include "util/hash_map.h"
#include "util/ptr_list.h"

namespace zuzi {

// Appends to `list` (heap copies, each address once, in order of first discovery)
// every address found by the nine description patterns, except those holding a
// skipped host suffix and the placeholder address (settings). On a pattern or
// matching error, logs it, shows "提取宝贝描述中的图片地址时发生错误" (owner main
// window, "错误", error icon) and returns false; the caller then ends the program.
bool extract_description_images(std::string_view descriptionGbk, PtrList* list);

// The same over a mobile description with the mobile pattern (no skip test); its
// error message is "提取无线详情中的图片地址时发生错误".
bool extract_wireless_images(std::string_view wirelessDescGbk, PtrList* list);

// How a saved file is named inside a description, converted to GBK: for the
// importFolder setting, its absolute path (platform encoding, UTF-8) as it is (empty),
// as Wine shows it to Windows programs ("wine": Z: and backslashes), or as it will lie
// under a Windows folder (FOLDER\NAME\desc\FILE).
std::string description_local_path(std::string_view pathUtf8);
// True when GBK holds every character of the path (else descriptions would point
// at a name that does not exist).
bool path_fits_gbk(std::string_view pathUtf8);

// descImageMap: address -> full path (UTF-8) of the saved file, "" when the download
// failed. Every listed address is replaced by its description_local_path, or by the
// placeholder address when it failed or is missing from the map. Occurrences are
// replaced in one pass, longest address first at each place, so an address that is
// part of another never lands inside the other's occurrences.
std::string rewrite_description(std::string_view descriptionGbk, const PtrList* images,
                                const HashMap* descImageMap);

// Saved addresses are replaced by their local path; for a failed (or unmapped)
// address the element "<img>" address "</img>" is removed. A failed picture whose
// element carries attributes keeps its address.
std::string rewrite_wireless_desc(std::string_view wirelessDescGbk, const PtrList* images,
                                  const HashMap* descImageMap);

// imageMap: address -> package file name (32 hex digits), "" when it failed.
// Main pictures "NAME:1:POS:|;" (POS counts the pictures written, from 0), then SKU
// pictures "NAME:2:0:PROP|;" where an entry is "PROP|address"; failed and unmapped
// pictures, and SKU entries without "|", are left out.
std::string build_picture2(const PtrList* mainPictures, const PtrList* skuPictures,
                           const HashMap* imageMap);

// Stores picture2, description2 and wireless_desc2 of the item. With removeLinks,
// every "href=" of the description becomes "hhhh=" first (exact case). A store that
// cannot take the update leaves the row as it was; the result is not examined.
// *kept (optional) receives the three texts as stored, for the job's own CSV.
void store_package_texts(const char* numId, const std::string& picture2, std::string description2,
                         const std::string& wirelessDesc2, bool removeLinks,
                         PackageTexts* kept = nullptr);

}  // namespace zuzi
