// The item rules (item_rules.h) applied to the rows of a package as the package check
// reads them back: one line per broken rule, in the check's form
// "第 N 行，列 X（标题…）：message".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/package_check.h"
#include "package/package_reader.h"
#include "package/picture_check.h"

namespace zuzi {

struct RowRulesResult {
  std::vector<PackageCheckLine> lines;  // findings and notes, in the order of the columns
  bool refused = false;                 // a finding: the marketplace refuses the item
};

// The rules of the row's fields. text is the package text the record was split from.
RowRulesResult check_row_rules(std::string_view text, const CsvRecord& record);

// The row's title (UTF-8, quotes removed); empty when the row has no fields.
std::string row_title(std::string_view text, const CsvRecord& record);

// What is wrong with the picture file at path by the picture rule, given its structural
// check (picture_check.h): that check's problem, else with decode what a full decode
// finds. Empty when nothing is.
std::string package_picture_problem(const PictureCheck& check, const std::string& path,
                                    bool decode);

// A picture the package job saved: its name in the package ("HEX.tbi", "desc/HEX.jpg")
// and its path.
struct SavedPicture {
  std::string name;
  std::string path;
};

// The picture rule on an item's saved pictures: "图片 NAME：problem" for each that breaks
// it, in order.
std::vector<std::string> saved_picture_problems(const std::vector<SavedPicture>& pictures);

// The finding for a picture of a row: "第 N 行，列 COLUMN（标题…）：图片 PICTURE：problem".
std::string picture_rule_finding(int row, std::string_view titleUtf8, std::string_view column,
                                 std::string_view picture, std::string_view problem);

}  // namespace zuzi
