// The data package file: UCS-2LE with a byte order mark, three header lines and one
// line of sixty tab-separated fields per finished item, in the seller assistant's
// import format.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "package/package_texts.h"
#include "util/ptr_list.h"

namespace zuzi {

// Writes the package file at path (platform encoding), replacing it whole (a file
// at the path stays as it was until the new one is complete, see ReplacingFile): the header,
// then one line for each list row in state done, read from the cache. Reads the rows
// and the two options through frontend() and the custom property ids from
// custom_property_pids(). The installed listing rules and the rows' edited titles and
// prices change title, price, num and skuProps as they are written (listing_rules.h);
// the cache keeps the marketplace's values. On a failure shows the message box (owner main window,
// "错误", error icon) and returns false: the caller then ends the program (-1).
// *linesWritten (optional) receives the number of item lines written. With own, an
// item found there is written with the job's own picture list and descriptions rather
// than those of its cache row, which another job may have rewritten since.
// A full disk is said with kDiskFullText (the package at the path is left as it was),
// and *diskFull (optional) is set.
// Every line is judged by the item rules (item_rules.h): an item with SKUs gets the sum of
// their quantities as num (logged when the item data says otherwise), every other rule
// the line breaks is a log line naming the item, and the ids of the items the
// marketplace would refuse are added to *refusedIds (optional).
// With options, the job's choice of columns; without, the window's options.
struct PackageCsvOptions {
  bool properties = true;
  bool mobileDesc = true;
};
bool write_package_csv(const std::string& path, int* linesWritten = nullptr,
                       const JobPackageTexts* own = nullptr, bool* diskFull = nullptr,
                       std::set<std::string>* refusedIds = nullptr,
                       const PackageCsvOptions* options = nullptr);

// The same with the custom property ids given (nullptr: none received).
bool write_package_csv_with(const std::string& path, const PtrList* customPropertyPids,
                            int* linesWritten = nullptr, const JobPackageTexts* own = nullptr,
                            bool* diskFull = nullptr, std::set<std::string>* refusedIds = nullptr,
                            const PackageCsvOptions* options = nullptr);

// The header lines 1 to 3 as GBK text (1233 bytes), line feeds included.
std::string package_csv_header_gbk();

// The custom property text of one item (GBK): for every value of the user-input
// values, "pid:vid:value;" when the ids allow pid ("all" alone allows every one).
// Empty when inputPids or inputValues is empty or the ids are absent. A value
// without a property id logs a warning naming the item's title.
std::string custom_property_text(std::string_view titleGbk, std::string_view propsNameGbk,
                                 std::string_view inputPidsGbk, std::string_view inputValuesGbk,
                                 const PtrList* customPropertyPids);

}  // namespace zuzi
