/*
 * Checks an item CSV and the picture files that belong to it, gathering findings and notes as text
 * lines. check_package_file turns a path into bytes plus two lookup functions, one for a picture's
 * size and one for its problem, and hands them to check_package_bytes. That function reads the
 * header, then goes over the rows twice: first to learn the path prefixes used in the
 * descriptions, then to look up pictures and report row by row. The helpers write into one shared
 * Checker, and the per-prefix counts gathered on the second pass feed a report that has to come
 * last.
 */
#include "package/package_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>

#include "package/csv_writer.h"
#include "package/folder_pictures.h"
#include "package/package_layout.h"
#include "package/package_reader.h"
#include "package/row_rules.h"
#include "util/files.h"
#include "util/text.h"

namespace zuzi {
namespace {

// The state shared by the helpers during one check. in is a reference, so the input must outlive
// the Checker, and check_package_bytes fills the members by position, so their order matters.
struct Checker {
  const PackageCheckInput& in;
  PackageCheckResult result;
  std::vector<std::string> headerLines;  // the three header lines, UTF-8
  std::vector<std::string> columnNames;  // the English names
  std::string title;                     // of the row in hand, UTF-8
  bool rowRefused = false;               // the row in hand breaks an item rule

  // Counts towards result.findings; note() adds its line without counting. The flag stored first
  // in a line is true for a note.
  void finding(std::string text) {
    ++result.findings;
    result.lines.push_back({false, std::move(text)});
  }
  void note(std::string text) { result.lines.push_back({true, std::move(text)}); }
  // The picture rule for a picture that is there; true when it found a problem.
  bool picture_rule(int row, const std::string& column, const std::string& relativePath,
                    std::string_view extension) {
    // Without a pictureProblem function the picture rules are off, and a picture merely has to
    // exist.
    if (!in.pictureProblem) return false;
    const std::string problem = in.pictureProblem(relativePath, extension);
    if (problem.empty()) return false;
    finding(picture_rule_finding(row, title, column, in.name + "/" + relativePath, problem));
    // Makes the row loop count this row as refused, even when its text fields passed the item
    // rules.
    rowRefused = true;
    return true;
  }

  // Falls back to a position counted from 1 when no name is known: index 60 with sixty names gives
  // column 61.
  std::string column_name(size_t index) const {
    return index < columnNames.size() ? columnNames[index]
                                      : "第 " + std::to_string(index + 1) + " 列";
  }
  static std::string where(int row, const std::string& column) {
    return "第 " + std::to_string(row) + " 行，列 " + column + "：";
  }
};

std::string_view field_text(std::string_view text, const CsvField& f) {
  return text.substr(f.begin, f.end - f.begin);
}

// The field without its enclosing quotes (the doubled quotes stay doubled: the
// paths and names looked for here hold none).
std::string_view field_inner(std::string_view text, const CsvField& f) {
  // A complete field "a" loses both quotes. One with a broken quote loses just the opening one,
  // since its last character may be content.
  std::string_view raw = field_text(text, f);
  if (f.quoted && raw.size() >= 2 && raw.back() == '"' && !f.quoteBroken) {
    return raw.substr(1, raw.size() - 2);
  }
  if (f.quoted && !raw.empty()) return raw.substr(1);
  return raw;
}

// True for an empty text as well, so the caller tests the length too.
bool all_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Entries are separated by semicolons, and the file name is what stands before the first colon, or
// the whole entry without one. The entry is counted before its name is tested, so malformed names
// are in the picture total too.
void check_pictures(Checker& c, int row, std::string_view value) {
  for (std::string_view entry : str_split(value, ';', EmptyPieces::kDrop)) {
    ++c.result.pictures;
    const std::string name(entry.substr(0, entry.find(':')));
    const std::string file = name + ".tbi";
    if (name.size() != 32 || !all_hex(name)) {
      c.finding(c.where(row, "picture") + "图片名 \"" + name + "\" 不是 32 位十六进制数");
      continue;
    }
    // A negative size means the file is missing, and so does having no fileSize function.
    const int64_t size = c.in.fileSize ? c.in.fileSize(file) : -1;
    // The cases exclude each other: a missing file is not put to the picture rule, and a picture
    // with a rule problem gets no size note on top. Being over the size limit is a note, so it
    // leaves the finding count alone.
    if (size < 0) {
      c.finding(c.where(row, "picture") + "缺少图片文件 " + c.in.name + "/" + file);
    } else if (!c.picture_rule(row, "picture", file, {}) && size > kPackagePictureLimit) {
      c.note("提示：" + c.where(row, "picture") + "图片 " + c.in.name + "/" + file + " 有 " +
             std::to_string(size) + " 字节，超过 " + std::to_string(kPackagePictureLimit) +
             " 字节（动图或无法再压缩的图片会如此）");
    }
  }
}

const char* form_text(PathForm form) {
  switch (form) {
    case PathForm::kLocal:
      return "本机";
    case PathForm::kWine:
      return "Wine";
    case PathForm::kWindows:
      return "Windows";
  }
  return "";
}

std::string windows_folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The picture path prefixes of the package and where each should point.
struct PrefixPlan {
  // The five vectors run in parallel: index i means the same prefix in all of them, and
  // PicturePath::prefix is such an index. Add to them together.
  std::vector<std::string> prefixes;  // as learned from the file
  std::vector<PathForm> forms;
  std::vector<std::string> expected;  // the prefix each should be
  std::vector<int> counts;            // paths found with each
  std::vector<bool> placed;           // the prefix is as expected
};

// Three cases decide the expected prefix: a given import folder settles it for all forms; without
// one, a Windows path keeps its own folder and takes the package name; a local or Wine path must
// point at the folder where the CSV lies now.
PrefixPlan plan_prefixes(const PackageCheckInput& in, std::vector<std::string> prefixes) {
  PrefixPlan plan;
  PackageLayout layout;
  layout.folder = in.csvFolder;
  layout.name = in.name;
  for (std::string& prefix : prefixes) {
    PathForm form;
    // A prefix whose form is not recognised is left out here, so later indexes count the kept
    // prefixes and not the learned ones.
    if (!picture_prefix_form(prefix, in.name, &form)) continue;
    std::string expected;
    bool placed;
    if (in.importFolder) {
      expected = picture_path_prefix(layout, *in.importFolder);
      placed = in.importFolder->kind == ImportFolderKind::kWindows
                   ? windows_folded(prefix) == windows_folded(expected)
                   : prefix == expected;
    } else if (form == PathForm::kWindows) {
      // The importing machine's folder is not known here: only the name can be wrong.
      expected = std::string(prefix_folder(prefix)) + in.name + prefix.back();
      placed = windows_folded(prefix) == windows_folded(expected);
    } else {
      // The kind keeps its default unless the path is a Wine one.
      ImportFolder here;
      if (form == PathForm::kWine) here.kind = ImportFolderKind::kWine;
      expected = picture_path_prefix(layout, here);
      placed = prefix == expected;
    }
    // The move has to follow the comparisons above, which still read prefix.
    plan.prefixes.push_back(std::move(prefix));
    plan.forms.push_back(form);
    plan.expected.push_back(std::move(expected));
    plan.counts.push_back(0);
    plan.placed.push_back(placed);
  }
  return plan;
}

// paths must come from find_picture_paths on this same value with plan.prefixes: begin and end are
// offsets into value, and prefix indexes plan.counts.
void check_descriptions(Checker& c, PrefixPlan& plan, int row, const std::string& column,
                        std::string_view value, const std::vector<PicturePath>& paths) {
  for (const PicturePath& p : paths) {
    ++c.result.descPictures;
    ++plan.counts[p.prefix];
    std::string relative(p.relative);
    // The lookup functions take forward slashes, so a\b.jpg is asked for as a/b.jpg.
    for (char& ch : relative) {
      if (ch == '\\') ch = '/';
    }
    if (!c.in.fileSize || c.in.fileSize(relative) < 0) {
      c.finding(c.where(row, column) + "缺少描述图片文件 " + c.in.name + "/" + relative + "（" +
                std::string(value.substr(p.begin, p.end - p.begin)) + "）");
    } else {
      // The text after the last dot is passed as the extension the picture should match; the
      // temporary string lives until the call returns.
      c.picture_rule(row, column, relative, relative.substr(relative.rfind('.') + 1));
    }
  }
}

// One finding for each form of path whose prefixes point elsewhere, with how to mend it.
void report_misplaced(Checker& c, const PrefixPlan& plan) {
  for (PathForm form : {PathForm::kLocal, PathForm::kWine, PathForm::kWindows}) {
    int count = 0;
    std::string found;
    std::string expected;
    for (size_t i = 0; i < plan.prefixes.size(); ++i) {
      // Prefixes that are in place, or that no description path used, are not reported.
      if (plan.forms[i] != form || plan.placed[i] || plan.counts[i] == 0) continue;
      count += plan.counts[i];
      found += (found.empty() ? "" : "、") + plan.prefixes[i];
      // Prefixes with the same target name it once: two wrong local prefixes with 3 and 4 paths
      // give one finding of 7 paths, two beginnings and one expected beginning.
      if (expected.find(plan.expected[i]) == std::string::npos) {
        expected += (expected.empty() ? "" : "、") + plan.expected[i];
      }
    }
    if (count == 0) continue;
    std::string where = c.in.importFolder && c.in.importFolder->kind == ImportFolderKind::kWindows
                            ? "不在导入文件夹 " + import_folder_text(*c.in.importFolder) + " 下"
                            : "指向别处";
    c.finding("描述中有 " + std::to_string(count) + " 个" + form_text(form) + "图片路径" + where +
              "：以 " + found + " 开头，应以 " + expected + " 开头（数据包被移动或改名了）" +
              (c.in.repairHint.empty() ? std::string() : "。修复：" + c.in.repairHint));
  }
}

// The three header lines: "version 1.00", then the English and the Chinese column
// names. The seller assistant's newer export goes on after our sixty names with
// columns of its own; *columns receives the count the rows must have.
void check_header(Checker& c, std::string_view text, const std::vector<CsvRecord>& records,
                  size_t* columns) {
  static const char* const kHeaderWhat[3] = {"\"version 1.00\"", "六十个英文列名",
                                             "六十个中文列名"};
  *columns = static_cast<size_t>(kCsvFieldCount);
  bool headerOk = true;
  for (size_t h = 0; h < 3; ++h) {
    const bool present = h < records.size();
    const std::string_view line =
        present ? text.substr(records[h].begin, records[h].end - records[h].begin)
                : std::string_view();
    // The version line has to match exactly; the two name lines may also go on with more names, as
    // tested below.
    bool same = present && h < c.headerLines.size() && line == c.headerLines[h];
    if (!same && present && h > 0 && h < c.headerLines.size()) {
      // Ours, then more names.
      const std::string& ours = c.headerLines[h];
      // At least one character must follow the tab: if ours ends in "b", then "b<tab>c" passes,
      // while "bc" and "b<tab>" fail.
      same = line.size() > ours.size() + 1 && line.substr(0, ours.size()) == ours &&
             line[ours.size()] == '\t';
    }
    if (same && h > 0) {
      // The English line sets the column count, and the Chinese line must then have as many
      // fields. If the English line fails, the count stays at kCsvFieldCount and the rows are
      // measured against that.
      const size_t count = records[h].fields.size();
      if (h == 1) {
        *columns = count;
        // Starts after the names already known, so that findings in the extra columns can name
        // them.
        for (size_t f = c.columnNames.size(); f < count; ++f) {
          c.columnNames.push_back(csv_field_value(text, records[h].fields[f]));
        }
      } else if (count != *columns) {
        same = false;
      }
    }
    if (!same) {
      headerOk = false;
      c.finding("第 " + std::to_string(h + 1) + " 行：应为" + kHeaderWhat[h] +
                (present ? std::string() : "，文件在这里已经结束"));
    }
  }
  c.result.isPackage = headerOk;
}

}  // namespace

PackageCheckResult check_package_bytes(const PackageCheckInput& input) {
  Checker c{input, {}, {}, {}, {}, false};
  std::string_view bytes = input.bytes;
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    c.finding("文件开头没有 UCS-2LE 字节顺序标记（FF FE），不是淘宝数据包");
    return c.result;
  }
  // An odd length is reported, but the check goes on with the text it can read.
  if (bytes.size() % 2 != 0) {
    c.finding("文件长度是奇数（" + std::to_string(bytes.size()) +
              " 字节），不是完整的 UCS-2LE 文本");
  }
  // Skips the two bytes of the byte order mark. Records and fields hold offsets into this text, so
  // it must stay unchanged until the end.
  const std::string text = ucs2le_to_utf8(bytes.substr(2));
  const std::string header = gbk_to_utf8(package_csv_header_gbk());
  for (std::string_view line : str_split(header, '\n', EmptyPieces::kDrop)) {
    c.headerLines.emplace_back(line);
  }
  if (c.headerLines.size() > 1) {
    // Empty names are kept here, because dropping one would shift the names after it to the wrong
    // column.
    for (std::string_view name : str_split(c.headerLines[1], '\t', EmptyPieces::kKeep)) {
      c.columnNames.emplace_back(name);
    }
  }

  const std::vector<CsvRecord> records = split_csv_records(text);
  size_t columns = 0;
  check_header(c, text, records, &columns);

  // The description texts of a row, unquoted.
  auto descriptions = [&text](const CsvRecord& record) {
    // A short row may lack one or both columns, so each value carries its column number.
    std::vector<std::pair<int, std::string>> values;
    for (int column : {kCsvDescriptionColumn, kCsvWirelessColumn}) {
      if (record.fields.size() > static_cast<size_t>(column)) {
        values.emplace_back(column,
                            csv_field_value(text, record.fields[static_cast<size_t>(column)]));
      }
    }
    return values;
  };
  // What needs no picture is read for every row first: the pictures are looked into
  // meanwhile, and the rows wait for them only after that.
  std::vector<std::vector<std::pair<int, std::string>>> rowDescriptions;
  std::vector<RowRulesResult> rowRules;
  std::vector<std::string> learned;
  // Data starts after the three header records, so row r is stored at r - 3 in rowDescriptions,
  // rowRules and rowPaths. With fewer than four records the loops do not run.
  for (size_t r = 3; r < records.size(); ++r) {
    rowDescriptions.push_back(descriptions(records[r]));
    for (const auto& [column, value] : rowDescriptions.back()) {
      learn_picture_prefixes(value, &learned);
    }
    if (input.itemRules) rowRules.push_back(check_row_rules(text, records[r]));
  }
  // Has to wait until all rows are read, since a prefix may first appear in the last one.
  PrefixPlan plan = plan_prefixes(input, std::move(learned));
  // The picture paths of each description, found before the rows wait for the pictures.
  std::vector<std::vector<std::vector<PicturePath>>> rowPaths;
  rowPaths.reserve(rowDescriptions.size());
  for (const auto& values : rowDescriptions) {
    std::vector<std::vector<PicturePath>>& paths = rowPaths.emplace_back();
    for (const auto& [column, value] : values) {
      paths.push_back(find_picture_paths(value, plan.prefixes));
    }
  }

  // Where the place itself is one the package job refuses: for the import folder, else
  // for the paths' own forms (under a Windows folder only the name reaches the paths).
  if (!input.csvFolder.empty()) {
    PackageLayout layout;
    layout.folder = input.csvFolder;
    layout.name = input.name;
    layout.csvPath = input.csvFolder + "/" + input.name + ".csv";
    ImportFolder form = input.importFolder.value_or(ImportFolder{});
    // all_of is true for an empty list, so the first test keeps a package without description
    // paths from being taken for a Windows one.
    const bool onlyWindows =
        !plan.forms.empty() && std::all_of(plan.forms.begin(), plan.forms.end(),
                                           [](PathForm f) { return f == PathForm::kWindows; });
    if (!input.importFolder && onlyWindows) {
      form.kind = ImportFolderKind::kWindows;
      form.windowsFolder = "D:";
    }
    const std::string refusal = package_place_refusal(layout, form);
    if (!refusal.empty()) c.finding(str_replaced(refusal, "\n\n", ""));
  }

  // Each item row is visited here, once.
  for (size_t r = 3; r < records.size(); ++r) {
    const CsvRecord& record = records[r];
    ++c.result.rows;
    if (record.fields.size() != columns) {
      c.finding("第 " + std::to_string(record.number) + " 行：有 " +
                std::to_string(record.fields.size()) + " 个字段，应为 " + std::to_string(columns) +
                " 个");
    }
    // Set afresh for each row, because picture_rule below may turn it on. The title is set before
    // the pictures are checked, as their findings quote it.
    c.rowRefused = false;
    if (input.itemRules) {
      RowRulesResult& rules = rowRules[r - 3];
      c.title = row_title(text, record);
      c.rowRefused = rules.refused;
      for (PackageCheckLine& line : rules.lines) {
        line.note ? c.note(std::move(line.text)) : c.finding(std::move(line.text));
      }
    }
    for (size_t f = 0; f < record.fields.size(); ++f) {
      if (record.fields[f].quoteBroken) {
        c.finding(c.where(record.number, c.column_name(f)) +
                  "引号不完整（带引号的字段应以一个不成对的引号结束，其后是制表符或行尾）");
      }
    }
    if (record.fields.size() > static_cast<size_t>(kCsvPictureColumn)) {
      check_pictures(c, record.number, field_inner(text, record.fields[kCsvPictureColumn]));
    }
    for (size_t d = 0; d < rowDescriptions[r - 3].size(); ++d) {
      const auto& [column, value] = rowDescriptions[r - 3][d];
      check_descriptions(c, plan, record.number, c.column_name(static_cast<size_t>(column)), value,
                         rowPaths[r - 3][d]);
    }
    // Comes after the picture checks and counts a row once, however many rules it breaks.
    if (c.rowRefused) ++c.result.refused;
  }
  // The counts in plan are complete only after the last row.
  report_misplaced(c, plan);
  return c.result;
}

PackageCheckResult check_package_file(const std::string& csvPath,
                                      const std::optional<ImportFolder>& importFolder,
                                      const std::string& repairHint, PackageCheckDepth depth) {
  PackageCheckResult refused;
  // A refusal ends the check with a single finding and without looking at any row.
  auto refuse = [&](std::string text) {
    refused.findings = 1;
    refused.lines.push_back({false, std::move(text)});
    return refused;
  };
  struct stat st {};
  if (::stat(csvPath.c_str(), &st) != 0) return refuse("无法打开数据包 " + csvPath);
  if (!S_ISREG(st.st_mode)) return refuse(csvPath + " 不是一个文件");
  if (st.st_size > kMaxPackageBytes) {
    return refuse(csvPath + " 超过 " + std::to_string(kMaxPackageBytes) + " 字节，不是淘宝数据包");
  }
  PackageLayout layout;
  if (!package_layout_for(csvPath, &layout)) return refuse("数据包路径不对：" + csvPath);
  // The closing slash lets a relative picture path be appended directly.
  const std::string packageFolder = layout.package_folder() + "/";
  // kFiles checks that pictures exist without the item rules, and kDecode has the pictures decoded
  // on top of the rules.
  const bool itemRules = depth != PackageCheckDepth::kFiles;
  const bool decode = depth == PackageCheckDepth::kDecode;
  // With the rules every picture of the folder is looked into, on several threads, while
  // the CSV is read and parsed; the rows wait for it at their first picture. What the
  // survey did not find is looked up one by one.
  std::future<FolderPictures> surveying;
  // The task holds packageFolder by reference, so that string must be declared before the future.
  // A future from std::async waits in its destructor: an early return below blocks until the
  // survey ends, and the string is destroyed after that.
  if (itemRules) {
    surveying = std::async(std::launch::async, [&packageFolder, decode] {
      return FolderPictures::survey(packageFolder, decode);
    });
  }
  FolderPictures pictures;
  // The first call waits for the survey and takes its result; get() leaves the future invalid, so
  // later calls return the stored one. Without item rules no survey was started, pictures stays
  // empty and lookups fall through to stat.
  auto surveyed = [&surveying, &pictures]() -> const FolderPictures& {
    if (surveying.valid()) pictures = surveying.get();
    return pictures;
  };

  std::string bytes;
  {
    FilePtr file(std::fopen(csvPath.c_str(), "rb"));
    if (!file) return refuse("无法打开数据包 " + csvPath);
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
      bytes.append(buffer, n);
      // The size is tested again while reading, as the file may have grown since stat.
      if (static_cast<int64_t>(bytes.size()) > kMaxPackageBytes) {
        return refuse(csvPath + " 超过 " + std::to_string(kMaxPackageBytes) +
                      " 字节，不是淘宝数据包");
      }
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    if (std::ferror(file.get())) return refuse("读取数据包 " + csvPath + " 时出错");
  }

  PackageCheckInput in;
  in.bytes = bytes;
  in.csvFolder = layout.folder;
  in.name = layout.name;
  in.repairHint = repairHint;
  in.importFolder = importFolder;
  in.itemRules = itemRules;
  // A picture's size and then its problem are asked for one after the other: the second
  // question finds it here.
  std::string lastAsked;
  // The pointer leads into pictures, which is assigned at most once, before the first lookup, so
  // it stays valid. A null result is remembered as well.
  const FolderPicture* lastFound = nullptr;
  auto find = [&surveyed, &lastAsked, &lastFound](const std::string& relative) {
    if (relative != lastAsked) {
      lastAsked = relative;
      lastFound = surveyed().find(relative);
    }
    return lastFound;
  };
  in.fileSize = [&packageFolder, &find](const std::string& relative) -> int64_t {
    if (const FolderPicture* p = find(relative)) return p->size;
    struct stat fileStat {};
    // Anything but a regular file, a folder for instance, counts as missing.
    if (::stat((packageFolder + relative).c_str(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode)) {
      return -1;
    }
    return static_cast<int64_t>(fileStat.st_size);
  };
  if (in.itemRules) {
    in.pictureProblem = [&packageFolder, &find, decode](const std::string& relative,
                                                        std::string_view extension) {
      const FolderPicture* p = find(relative);
      // The survey's verdict holds for the extension it was made with; for another one the file is
      // checked again.
      if (p != nullptr && p->extension == extension) return p->problem;
      const std::string path = packageFolder + relative;
      return package_picture_problem(check_picture_file(path, extension), path, decode);
    };
  }
  return check_package_bytes(in);
}

// The part about refused items appears only when there are some.
std::string package_check_summary(const PackageCheckResult& result) {
  return "检查完毕：" + std::to_string(result.rows) + " 行宝贝，" +
         std::to_string(result.pictures) + " 张图片，" + std::to_string(result.descPictures) +
         " 张描述图片，" + std::to_string(result.findings) + " 个问题" +
         (result.refused > 0 ? "，其中 " + std::to_string(result.refused) + " 个宝贝导入时会被拒绝"
                             : std::string());
}

}  // namespace zuzi
