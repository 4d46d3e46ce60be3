#include "package/csv_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/frontend.h"
#include "core/item_row.h"
#include "core/remote_config.h"
#include "items/cache_store.h"
#include "package/item_rules.h"
#include "package/listing_rules.h"
#include "util/files.h"
#include "util/log.h"
#include "util/replacing_file.h"
#include "util/text.h"

namespace zuzi {
namespace {

enum class Source {
  kColumn,        // a cache column
  kConstant,      // fixed text (empty for the always-empty columns)
  kPropsOption,   // cateProps when "下载宝贝属性" is set, else empty
  kMobileOption,  // wireless_desc2 when "下载手机端宝贝描述" is set, else empty
  kCustom,        // the custom property text
};

enum class Form {
  kPlain,         // the text as it is
  kQuoted,        // "text"
  kQuotedDoubled  // "text" with every " written twice
};

struct Column {
  const char* english;
  const char* chinese;  // UTF-8 here; written as GBK
  Source source;
  int column;            // PackageColumn for kColumn and the option columns
  const char* constant;  // for kConstant
  Form form;
};

constexpr Form P = Form::kPlain;
constexpr Form Q = Form::kQuoted;
constexpr Form QD = Form::kQuotedDoubled;

constexpr Column col(const char* en, const char* zh, int column, Form form) {
  return {en, zh, Source::kColumn, column, "", form};
}
constexpr Column fixed(const char* en, const char* zh, const char* text, Form form) {
  return {en, zh, Source::kConstant, -1, text, form};
}

constexpr Column kColumns[60] = {
    col("title", "宝贝名称", kPkgTitle, QD),
    col("cid", "宝贝类目", kPkgCid, P),
    fixed("seller_cids", "店铺类目", "", Q),
    col("stuff_status", "新旧程度", kPkgStuffStatus, P),
    col("location_state", "省", kPkgLocationState, Q),
    col("location_city", "城市", kPkgLocationCity, Q),
    col("item_type", "出售方式", kPkgItemType, P),
    col("price", "宝贝价格", kPkgPrice, P),
    fixed("auction_increment", "加价幅度", "0.00", Q),
    col("num", "宝贝数量", kPkgNum, P),
    col("valid_thru", "有效期", kPkgValidThru, P),
    fixed("freight_payer", "运费承担", "0", P),
    fixed("post_fee", "平邮", "0", P),
    fixed("ems_fee", "EMS", "0", P),
    fixed("express_fee", "快递", "0", P),
    col("has_invoice", "发票", kPkgHasInvoice, P),
    col("has_warranty", "保修", kPkgHasWarranty, P),
    col("approve_status", "放入仓库", kPkgApproveStatus, P),
    fixed("has_showcase", "橱窗推荐", "0", P),
    fixed("list_time", "开始时间", "", Q),
    col("description", "宝贝描述", kPkgDescription2, QD),
    {"cateProps", "宝贝属性", Source::kPropsOption, kPkgCateProps, "", Q},
    fixed("postage_id", "邮费模版ID", "0", P),
    fixed("has_discount", "会员打折", "0", P),
    fixed("modified", "修改时间", "", Q),
    fixed("upload_fail_msg", "上传状态", "200", Q),
    fixed("picture_status", "图片状态", "", Q),
    fixed("auction_point", "返点比例", "0", P),
    col("picture", "新图片", kPkgPicture2, Q),
    fixed("video", "视频", "", Q),
    col("skuProps", "销售属性组合", kPkgSkuProps, Q),
    col("inputPids", "用户输入ID串", kPkgInputPids, Q),
    col("inputValues", "用户输入名-值对", kPkgInputValues, QD),
    fixed("outer_id", "商家编码", "", Q),
    col("propAlias", "销售属性别名", kPkgPropAlias, QD),
    col("auto_fill", "代充类型", kPkgAutoFill, P),
    fixed("num_id", "数字ID", "0", P),
    fixed("local_cid", "本地ID", "0", P),
    fixed("navigation_type", "宝贝分类", "2", P),
    fixed("user_name", "用户名称", "", P),
    fixed("syncStatus", "宝贝状态", "1", P),
    fixed("is_lighting_consigment", "闪电发货", "0", P),
    fixed("is_xinpin", "新品", "0", P),
    col("foodparame", "食品专项", kPkgFoodparame, QD),
    col("features", "尺码库", kPkgFeatures, P),
    fixed("buyareatype", "采购地", "0", P),
    fixed("global_stock_type", "库存类型", "-1", P),
    fixed("global_stock_country", "国家地区", "", P),
    fixed("sub_stock_type", "库存计数", "2", P),
    col("item_size", "物流体积", kPkgItemSize, P),
    col("item_weight", "物流重量", kPkgItemWeight, P),
    fixed("sell_promise", "退换货承诺", "0", P),
    fixed("custom_design_flag", "定制工具", "", P),
    {"wireless_desc", "无线详情", Source::kMobileOption, kPkgWirelessDesc2, "", QD},
    fixed("barcode", "商品条形码", "", P),
    fixed("sku_barcode", "sku 条形码", "", P),
    fixed("newprepay", "7天退货", "1", P),
    col("subtitle", "宝贝卖点", kPkgSubtitle, QD),
    fixed("cpv_memo", "属性值备注", "", Q),
    {"input_custom_cpv", "自定义属性值", Source::kCustom, -1, "", QD},
};

constexpr const char* kCaption = "错误";
constexpr const char* kConvertFailed = "生成淘宝数据包失败：iconv()转码出错了。";
constexpr const char* kWriteFailed = "生成淘宝数据包失败：写入文件出错。";
constexpr const char* kPrepareFailed = "sqlite3_prepare() error";

bool fail(const std::string& messageUtf8) {
  if (Frontend* fe = frontend()) {
    fe->message_box(Owner::kMainWindow, messageUtf8, kCaption, MsgButtons::kOk, MsgIcon::kError);
  } else {
    log_line(messageUtf8);
  }
  return false;
}

// A failed write: a full disk says so, other errors say the write failed.
bool write_failed(bool* diskFull) {
  if (errno == ENOSPC || errno == EDQUOT) {
    if (diskFull != nullptr) *diskFull = true;
    return fail(kDiskFullText);
  }
  return fail(kWriteFailed);
}

void append_field(std::string& line, std::string_view text, Form form) {
  if (form == Form::kPlain) {
    line += text;
    return;
  }
  line += '"';
  if (form == Form::kQuoted) {
    line += text;
  } else {
    // A GBK trail byte is never 0x22, so every quote byte is a quote character.
    for (char c : text) {
      if (c == '"') line += '"';
      line += c;
    }
  }
  line += '"';
}

bool pids_allow(const PtrList* pids, std::string_view pid) {
  if (pids->count == 1 && std::strcmp(static_cast<const char*>(pids->items[0]), "all") == 0) {
    return true;
  }
  for (int32_t i = 0; i < pids->count; ++i) {
    if (pid == static_cast<const char*>(pids->items[i])) return true;
  }
  return false;
}

std::string compose_line(const PackageRowView& row, bool withProperties, bool withMobile,
                         const PtrList* customPropertyPids) {
  size_t estimate = 256;
  for (std::string_view c : row.columns) estimate += c.size() + c.size() / 16;
  std::string line;
  line.reserve(estimate);
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    const Column& c = kColumns[i];
    if (i > 0) line += '\t';
    switch (c.source) {
      case Source::kColumn:
        append_field(line, row.columns[c.column], c.form);
        break;
      case Source::kConstant:
        append_field(line, c.constant, c.form);
        break;
      case Source::kPropsOption:
        append_field(line, withProperties ? row.columns[c.column] : std::string_view(), c.form);
        break;
      case Source::kMobileOption:
        append_field(line, withMobile ? row.columns[c.column] : std::string_view(), c.form);
        break;
      case Source::kCustom:
        append_field(line,
                     custom_property_text(row.columns[kPkgTitle], row.columns[kPkgPropsName],
                                          row.columns[kPkgInputPids], row.columns[kPkgInputValues],
                                          customPropertyPids),
                     c.form);
        break;
    }
  }
  line += '\n';
  return line;
}

// The listing rules and the row's edits applied to the fields they touch; logs a price
// raised to 0.01 and a title cut to the limit, naming the item. The fields' texts live
// in *outcome, which the returned view points into.
PackageRowView listed_row(const PackageRowView& row, const ListingRules& rules,
                          const ListingEdits& edits, ListingOutcome* outcome) {
  ListingFields item{std::string(row.columns[kPkgTitle]), std::string(row.columns[kPkgPrice]),
                     std::string(row.columns[kPkgNum]), std::string(row.columns[kPkgSkuProps])};
  *outcome = listing_apply(rules, item, edits);
  const std::string name =
      std::string(row.columns[kPkgNumId]) + "（" + gbk_to_utf8(row.columns[kPkgTitle]) + "）";
  if (outcome->priceRaised) log_line("宝贝 " + name + "：价格低于 0.01，写为 0.01");
  if (outcome->titleCut) {
    log_line("宝贝 " + name + "：标题超过 60 字节，截断为：" + gbk_to_utf8(outcome->fields.title));
  }
  PackageRowView listed = row;
  listed.columns[kPkgTitle] = outcome->fields.title;
  listed.columns[kPkgPrice] = outcome->fields.price;
  listed.columns[kPkgNum] = outcome->fields.num;
  listed.columns[kPkgSkuProps] = outcome->fields.skuProps;
  return listed;
}

// The row with the job's own package texts in place of the stored ones.
PackageRowView with_own_texts(const PackageRowView& stored, const JobPackageTexts* own) {
  if (own == nullptr) return stored;
  auto found = own->find(std::string(stored.columns[kPkgNumId]));
  if (found == own->end()) return stored;
  PackageRowView row = stored;
  row.columns[kPkgPicture2] = found->second.picture2;
  row.columns[kPkgDescription2] = found->second.description2;
  row.columns[kPkgWirelessDesc2] = found->second.wirelessDesc2;
  return row;
}

// The item rules on a line about to be written. An item with SKUs gets their quantity
// sum as num (its text kept in *num, which the returned view points into); every other
// rule it breaks is logged, and the item's id added to *refusedIds unless the break is a
// note.
// The item is named by its id and the title of its item data (itemTitleGbk).
PackageRowView ruled_row(const PackageRowView& row, std::string_view itemTitleGbk,
                         bool withProperties, std::string* num, std::set<std::string>* refusedIds) {
  const std::string id(row.columns[kPkgNumId]);
  const std::string title = gbk_to_utf8(row.columns[kPkgTitle]);
  const std::string name = id + "（" + title_for_message(gbk_to_utf8(itemTitleGbk)) + "）";
  PackageRowView ruled = row;
  int64_t sum = 0;
  if (sku_quantity_sum(row.columns[kPkgSkuProps], &sum) &&
      std::to_string(sum) != row.columns[kPkgNum]) {
    *num = std::to_string(sum);
    ruled.columns[kPkgNum] = *num;
    log_line("宝贝 " + name + "：数量写为 SKU 数量之和 " + *num + "（宝贝数据为 " +
             gbk_to_utf8(row.columns[kPkgNum]) + "）");
  }
  const std::string price = gbk_to_utf8(ruled.columns[kPkgPrice]);
  const std::string description = gbk_to_utf8(ruled.columns[kPkgDescription2]);
  const std::string cateProps =
      withProperties ? gbk_to_utf8(ruled.columns[kPkgCateProps]) : std::string();
  const std::string skuProps = gbk_to_utf8(ruled.columns[kPkgSkuProps]);
  const std::string propAlias = gbk_to_utf8(ruled.columns[kPkgPropAlias]);
  for (const RuleBreak& b :
       item_rule_breaks({title, price, *num, description, cateProps, skuProps, propAlias})) {
    const std::string text = "列 " + std::string(b.rule->column) + "：" + rule_break_text(b);
    if (b.rule->note) {
      log_line("提示：宝贝 " + name + "：" + text);
      continue;
    }
    log_line("宝贝 " + name + "导入时会被拒绝，请修改 " + text);
    if (refusedIds != nullptr) refusedIds->insert(id);
  }
  return ruled;
}

}  // namespace

std::string package_csv_header_gbk() {
  std::string english;
  std::string chinese;
  for (size_t i = 0; i < std::size(kColumns); ++i) {
    if (i > 0) {
      english += '\t';
      chinese += '\t';
    }
    english += kColumns[i].english;
    chinese += kColumns[i].chinese;
  }
  std::string header = "version 1.00\n";
  header.append(english);
  header.push_back('\n');
  header.append(utf8_to_gbk(chinese));
  header.push_back('\n');
  return header;
}

std::string custom_property_text(std::string_view titleGbk, std::string_view propsNameGbk,
                                 std::string_view inputPidsGbk, std::string_view inputValuesGbk,
                                 const PtrList* customPropertyPids) {
  if (inputPidsGbk.empty() || inputValuesGbk.empty()) return std::string();
  const std::vector<std::string_view> entries = str_split(propsNameGbk, ';', EmptyPieces::kKeep);
  const std::vector<std::string_view> ids = str_split(inputPidsGbk, ',', EmptyPieces::kKeep);
  const std::vector<std::string_view> groups = str_split(inputValuesGbk, ',', EmptyPieces::kKeep);
  std::string text;
  for (size_t g = 0; g < groups.size(); ++g) {
    const std::vector<std::string_view> pieces = str_split(groups[g], ';', EmptyPieces::kKeep);
    // The first piece and every second one after it are values; the others are
    // their companions.
    for (size_t k = 0; k < pieces.size(); k += 2) {
      std::string_view value = pieces[k];
      std::string_view pid;
      if (g < ids.size()) {
        pid = ids[g];
      } else {
        log_line(gbk_to_utf8(titleGbk) + " @ [销售属性] - [自定义属性]不符合规范:*\r\ninputPids:" +
                 gbk_to_utf8(inputPidsGbk) + "\r\ninputValues:" + gbk_to_utf8(inputValuesGbk));
      }
      std::string suffix(1, ':');
      suffix.append(value);
      std::string_view vid = "-1001";
      for (std::string_view entry : entries) {
        // A plain prefix test: no separator is required after the id. An empty id
        // begins only an empty entry.
        bool begins = pid.empty() ? entry.empty() : entry.starts_with(pid);
        if (begins && entry.ends_with(suffix)) {
          std::vector<std::string_view> fields = str_split(entry, ':', EmptyPieces::kKeep);
          vid = fields.size() > 1 ? fields[1] : std::string_view();
          break;
        }
      }
      if (customPropertyPids == nullptr || !pids_allow(customPropertyPids, pid)) continue;
      text += pid;
      text += ':';
      text += vid;
      text += ':';
      text += value;
      text += ';';
    }
  }
  return text;
}

bool write_package_csv(const std::string& path, int* linesWritten, const JobPackageTexts* own,
                       bool* diskFull, std::set<std::string>* refusedIds,
                       const PackageCsvOptions* options) {
  return write_package_csv_with(path, custom_property_pids(), linesWritten, own, diskFull,
                                refusedIds, options);
}

bool write_package_csv_with(const std::string& path, const PtrList* customPropertyPids,
                            int* linesWritten, const JobPackageTexts* own, bool* diskFull,
                            std::set<std::string>* refusedIds, const PackageCsvOptions* options) {
  if (linesWritten) *linesWritten = 0;
  Frontend* fe = frontend();

  // Written beside the path and renamed over it at the end: a package at the path
  // stays whole until the new one is.
  ReplacingFile file;
  if (!file.open(path)) {
    if (errno == ENOSPC || errno == EDQUOT) return write_failed(diskFull);
    return fail("fopen() error!\n\n" + path);
  }
  if (!converters_available()) return fail(kConvertFailed);

  const std::string header = gbk_to_ucs2le(package_csv_header_gbk());
  static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
  if (!file.write_all(kByteOrderMark, 2) || !file.write_all(header.data(), header.size())) {
    return write_failed(diskFull);
  }

  std::vector<std::string> doneIds;
  std::map<std::string, ListingEdits, std::less<>> edits;  // by item id
  for (const ItemRow& row : fe ? fe->item_rows() : std::vector<ItemRow>()) {
    if (row.state == kRowDone) {
      doneIds.emplace_back(row.numId);
      if (row.hasEditedTitle) edits[row.numId].titleGbk = row.editedTitle;
      if (row.hasEditedPrice) edits[row.numId].price = row.editedPrice;
    }
  }
  const ListingRules rules = listing_rules_installed();

  if (!doneIds.empty()) {
    bool writeFailed = false;
    int writeErrno = 0;
    int written = 0;
    const bool withProperties =
        options != nullptr ? options->properties : fe->is_checked(Option::kProperties);
    const bool withMobile =
        options != nullptr ? options->mobileDesc : fe->is_checked(Option::kMobileDesc);
    bool prepared = cache_select_package_rows(doneIds, [&](const PackageRowView& stored) {
      const PackageRowView row = with_own_texts(stored, own);
      // Without rules and edits the row goes out exactly as the cache holds it.
      const auto edited = edits.find(row.columns[kPkgNumId]);
      ListingOutcome outcome;
      const PackageRowView& listed =
          rules.empty() && edited == edits.end()
              ? row
              : listed_row(row, rules, edited == edits.end() ? ListingEdits() : edited->second,
                           &outcome);
      std::string num(listed.columns[kPkgNum]);
      const PackageRowView ruled =
          ruled_row(listed, row.columns[kPkgTitle], withProperties, &num, refusedIds);
      const std::string line =
          gbk_to_ucs2le(compose_line(ruled, withProperties, withMobile, customPropertyPids));
      if (!file.write_all(line.data(), line.size())) {
        writeFailed = true;
        writeErrno = errno;
        return false;
      }
      ++written;
      return true;
    });
    if (linesWritten) *linesWritten = written;
    if (!prepared) return fail(kPrepareFailed);
    if (writeFailed) {
      errno = writeErrno;
      return write_failed(diskFull);
    }
  }

  // The pictures the lines name were written without waiting for the disk: they reach
  // it before the CSV that names them does.
  if (!sync_file_system_of(file.temporary().empty() ? file.target() : file.temporary())) {
    return write_failed(diskFull);
  }
  // Buffered bytes reach the disk only here: a full disk shows up now.
  if (!file.commit()) return write_failed(diskFull);
  return true;
}

}  // namespace zuzi
