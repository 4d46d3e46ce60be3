/*
 * Turns the broken item rules of a CSV row, and what is wrong with its pictures, into the message
 * lines a user reads. check_row_rules takes the checked fields out of the raw text through
 * field_value, hands them to item_rule_breaks and puts the prefix built by where before each
 * break, a prefix picture_rule_finding shares. The picture functions turn a file's check into a
 * problem text, in which an empty string means that nothing was found. No state is kept between
 * calls.
 */
#include "package/row_rules.h"

#include "package/item_rules.h"
#include "package/picture_decode.h"

namespace zuzi {
namespace {

// A field as the importer reads it: enclosing quotes removed, doubled quotes undoubled.
std::string field_value(std::string_view text, const CsvRecord& record, size_t index) {
  // A row with too few columns reads as having empty fields here.
  if (index >= record.fields.size()) return {};
  const CsvField& f = record.fields[index];
  std::string_view raw = text.substr(f.begin, f.end - f.begin);
  if (!f.quoted) return std::string(raw);
  raw.remove_prefix(1);
  // With a broken quote the last character is kept, since a '"' there is not taken for the closing
  // one.
  if (!f.quoteBroken && !raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  std::string value;
  value.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    value += raw[i];
    // Skips the second quote of a pair: a""b becomes a"b.
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
  return value;
}

std::string where(int row, std::string_view column, std::string_view titleUtf8) {
  std::string text = "第 " + std::to_string(row) + " 行，列 " + std::string(column);
  if (!titleUtf8.empty()) text += "（" + title_for_message(titleUtf8) + "）";
  return text + "：";
}

}  // namespace

std::string row_title(std::string_view text, const CsvRecord& record) {
  return field_value(text, record, kCsvTitleColumn);
}

RowRulesResult check_row_rules(std::string_view text, const CsvRecord& record) {
  const std::string title = field_value(text, record, kCsvTitleColumn);
  const std::string price = field_value(text, record, kCsvPriceColumn);
  const std::string num = field_value(text, record, kCsvNumColumn);
  const std::string description = field_value(text, record, kCsvDescriptionColumn);
  const std::string cateProps = field_value(text, record, kCsvCatePropsColumn);
  const std::string skuProps = field_value(text, record, kCsvSkuPropsColumn);
  const std::string propAlias = field_value(text, record, kCsvPropAliasColumn);
  RowRulesResult result;
  for (const RuleBreak& b :
       item_rule_breaks({title, price, num, description, cateProps, skuProps, propAlias})) {
    const std::string line = where(record.number, b.rule->column, title) + rule_break_text(b);
    // A note is reported but leaves refused as it is; a single break that is not a note sets it
    // for the whole row.
    if (b.rule->note) {
      result.lines.push_back({true, "提示：" + line});
    } else {
      result.lines.push_back({false, line});
      result.refused = true;
    }
  }
  return result;
}

std::string package_picture_problem(const PictureCheck& check, const std::string& path,
                                    bool decode) {
  // The structural problem comes first, so the file is decoded only when that check found none.
  if (check.problem != PictureProblem::kNone) return rule_break_text(picture_rule_break(check));
  return decode ? picture_decode_problem(path) : std::string();
}

std::vector<std::string> saved_picture_problems(const std::vector<SavedPicture>& pictures) {
  std::vector<std::string> problems;
  for (const SavedPicture& p : pictures) {
    // "desc/X.jpg" gives "jpg"; a .tbi name, or one without a dot, gives an empty extension.
    const size_t dot = p.name.rfind('.');
    const std::string extension = p.name.ends_with(".tbi") || dot == std::string::npos
                                      ? std::string()
                                      : p.name.substr(dot + 1);
    const std::string problem =
        package_picture_problem(check_picture_file(p.path, extension), p.path, false);
    if (!problem.empty()) problems.push_back("图片 " + p.name + "：" + problem);
  }
  return problems;
}

std::string picture_rule_finding(int row, std::string_view titleUtf8, std::string_view column,
                                 std::string_view picture, std::string_view problem) {
  return where(row, column, titleUtf8) + "图片 " + std::string(picture) + "：" +
         std::string(problem);
}

}  // namespace zuzi
