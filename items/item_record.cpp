/*
 * Turns the service's JSON answer for one item into a cache row and a row of the item list.
 * process_item_answer parses the body, lets map_item check and convert the item object, stores the
 * values with cache_insert_item and only then adds the list row; an error answer is sorted by its
 * text into gone, wait or neither. Texts are converted from UTF-8 to GBK one by one, and nested
 * arrays are packed into single strings with separators. The kind in the returned answer tells the
 * caller how the item ended.
 */
#include "items/item_record.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/frontend.h"
#include "core/item_row.h"
#include "core/process.h"
#include "items/cache_store.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace zuzi {
namespace {

// Member lookup without regard to the letter case of the key.
const cJSON* member(const cJSON* object, const char* name) {
  // Null passes through, so lookups can be chained over levels that may be absent.
  return object != nullptr ? cJSON_GetObjectItem(object, name) : nullptr;
}

// The text of a member, converted to GBK: a string as given, a number as written,
// true/false as 1/0, null as empty text.
std::string text_gbk(const cJSON* item) {
  if (item == nullptr) return {};
  if (cJSON_IsString(item)) return utf8_to_gbk(item->valuestring);
  if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "1" : "0";
  if (cJSON_IsNumber(item)) {
    double v = item->valuedouble;
    // Below 9.0e15 a double holds whole numbers exactly, and they are written without a point or
    // exponent: 1e3 gives "1000". NaN fails the first test and goes to format_general.
    if (std::fabs(v) < 9.0e15 && v == std::floor(v)) {
      return std::to_string(static_cast<long long>(v));
    }
    return format_general(v, 15);
  }
  return {};
}

// A whole number: a number, true/false as 1/0, or a text of digits.
int64_t integer_of(const cJSON* item) {
  if (item == nullptr) return 0;
  if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1 : 0;
  if (cJSON_IsNumber(item)) {
    // Out of range (or not a number at all): held at the nearest bound, 0 for NaN.
    const double v = item->valuedouble;
    if (std::isnan(v)) return 0;
    // The bounds lie just inside the 64-bit range, because converting a double beyond it is
    // undefined. Within them a fraction is cut off: 3.9 gives 3.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
  }
  // strtoll stops at the first character that is not a digit: "12a" gives 12, and a text that
  // starts with a letter gives 0.
  if (cJSON_IsString(item)) return std::strtoll(item->valuestring, nullptr, 10);
  return 0;
}

double double_of(const cJSON* item) {
  if (cJSON_IsNumber(item)) return item->valuedouble;
  if (cJSON_IsString(item)) return parse_double(item->valuestring);
  if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1 : 0;
  return 0;
}

// The array at object.outer.inner, or nullptr.
const cJSON* nested_array(const cJSON* object, const char* outer, const char* inner) {
  const cJSON* a = member(member(object, outer), inner);
  // Any missing level ends here as null, and cJSON_ArrayForEach makes no turn over null, so the
  // packed string is then empty.
  return cJSON_IsArray(a) ? a : nullptr;
}

// Elements that lack one of their members are left out of a packed string.
std::string pack_pictures(const cJSON* item) {
  std::string out;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, nested_array(item, "item_imgs", "item_img")) {
    const cJSON* url = member(element, "url");
    if (url == nullptr) continue;
    // Two elements with the urls a.jpg and b.jpg give "a.jpg;b.jpg;": the separator also follows
    // the last one.
    out += text_gbk(url);
    out += ';';
  }
  return out;
}

std::string pack_property_pictures(const cJSON* item) {
  std::string out;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, nested_array(item, "prop_imgs", "prop_img")) {
    const cJSON* properties = member(element, "properties");
    const cJSON* url = member(element, "url");
    if (properties == nullptr || url == nullptr) continue;
    // The properties 1:2 with the url r.jpg give "1:2|r.jpg;".
    out += text_gbk(properties);
    out += '|';
    out += text_gbk(url);
    out += ';';
  }
  return out;
}

std::string pack_skus(const cJSON* item) {
  std::string out;
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, nested_array(item, "skus", "sku")) {
    const cJSON* price = member(element, "price");
    const cJSON* quantity = member(element, "quantity");
    const cJSON* properties = member(element, "properties");
    if (price == nullptr || quantity == nullptr || properties == nullptr) continue;
    // The price "9.90", quantity 5 and properties "1:2;3:4" give "9.90:5::1:2;3:4;". Nothing is
    // escaped, so separators inside properties stand as they came.
    out += text_gbk(price);
    out += ':';
    out += std::to_string(integer_of(quantity));
    out += "::";
    out += text_gbk(properties);
    out += ';';
  }
  return out;
}

std::string pack_food_security(const cJSON* item) {
  static const char* const kKeys[] = {
      "contact",          "design_code",        "factory",
      "factory_site",     "food_additive",      "mix",
      "period",           "plan_storage",       "prd_license_no",
      "product_date_end", "product_date_start", "stock_date_end",
      "stock_date_start", "supplier",           "health_product_no"};
  std::string out;
  const cJSON* food = member(item, "food_security");
  if (!cJSON_IsObject(food)) return out;
  // The order is that of kKeys, not of the answer. An absent key is skipped; one that is present
  // but null still gives its name, as in "mix:;".
  for (const char* key : kKeys) {
    const cJSON* value = member(food, key);
    if (value == nullptr) continue;
    out += key;
    out += ':';
    out += text_gbk(value);
    out += ';';
  }
  return out;
}

std::string without_webp_suffix(const std::string& text) {
  return str_replaced(text, "_.webp", "");
}

// The first 256 bytes of the answer, not cut inside a UTF-8 character.
std::string_view body_head(const char* body, size_t length) {
  size_t n = length < 256 ? length : 256;
  // Steps back over continuation bytes (10xxxxxx). If a three-byte character fills bytes 254 to
  // 256, n goes from 256 over 255 to 254, its first byte, and the head ends before it. The test n
  // < length also keeps body[n] inside the answer.
  if (n < length) {
    while (n > 0 && (static_cast<unsigned char>(body[n]) & 0xC0) == 0x80) --n;
  }
  return {body, n};
}

void log_bad_answer(const char* firstLine, const char* body, size_t length) {
  log_line(firstLine);
  log_line(body_head(body, length));
}

// Fills the values from the item object; false (with the missing member's name) when
// a member that every item carries is absent.
bool map_item(const cJSON* item, CacheItemValues* v, const char** missing) {
  // Only presence is tested: a member that is null passes and becomes empty text or 0. *v is
  // written only after all checks, so a refused item leaves it untouched.
  static const char* const kRequired[] = {
      "title", "cid",   "price",      "num",        "valid_thru", "has_invoice",    "has_warranty",
      "desc",  "props", "props_name", "input_pids", "input_str",  "property_alias", "num_iid"};
  if (!cJSON_IsObject(item)) {
    *missing = "item";
    return false;
  }
  for (const char* name : kRequired) {
    if (member(item, name) == nullptr) {
      *missing = name;
      return false;
    }
  }
  const cJSON* location = member(item, "location");
  if (member(location, "state") == nullptr) {
    *missing = "location.state";
    return false;
  }
  if (member(location, "city") == nullptr) {
    *missing = "location.city";
    return false;
  }

  v->title = text_gbk(member(item, "title"));
  v->cid = integer_of(member(item, "cid"));
  v->locationState = text_gbk(member(location, "state"));
  v->locationCity = text_gbk(member(location, "city"));
  v->price = text_gbk(member(item, "price"));
  v->num = integer_of(member(item, "num"));
  v->validThru = integer_of(member(item, "valid_thru"));
  v->hasInvoice = integer_of(member(item, "has_invoice"));
  v->hasWarranty = integer_of(member(item, "has_warranty"));
  v->description = without_webp_suffix(text_gbk(member(item, "desc")));
  v->cateProps = text_gbk(member(item, "props"));
  v->propsName = text_gbk(member(item, "props_name"));
  v->picture = pack_pictures(item);
  v->propImg = pack_property_pictures(item);
  v->skuProps = pack_skus(item);
  v->inputPids = text_gbk(member(item, "input_pids"));
  v->inputValues = text_gbk(member(item, "input_str"));
  v->propAlias = text_gbk(member(item, "property_alias"));
  // Read as a double so that a number and a text of digits give the same id; a double is exact up
  // to 2^53. The result becomes num_id, which must equal the text that lookups ask for.
  v->numId = format_fixed(double_of(member(item, "num_iid")), 0);
  v->foodparame = pack_food_security(item);
  v->features = text_gbk(member(item, "features"));
  v->itemSize = text_gbk(member(item, "item_size"));
  v->itemWeight = text_gbk(member(item, "item_weight"));
  v->wirelessDesc = text_gbk(member(item, "wireless_desc"));
  v->subtitle = text_gbk(member(item, "sell_point"));
  v->atTime = static_cast<int64_t>(std::time(nullptr));
  return true;
}

}  // namespace

ItemAnswer process_item_answer(const char* body, size_t bodyLength, std::string_view) {
  ItemAnswer answer;
  // Keeps pointer and length in step: a null body is parsed and logged as empty text.
  if (body == nullptr) bodyLength = 0;
  // The answer is parsed as UTF-8 and each text converted to GBK on its own, so that
  // a GBK trail byte can never be read as a JSON escape.
  JsonPtr root(cJSON_ParseWithLength(body != nullptr ? body : "", bodyLength));
  if (!root) {
    log_bad_answer("错误: 无法解析宝贝的JSON数据", body, bodyLength);
    return answer;
  }

  if (const cJSON* response = member(root.get(), "item_get_response")) {
    CacheItemValues values;
    const char* missing = nullptr;
    if (!map_item(member(response, "item"), &values, &missing)) {
      log_line(std::string("错误:宝贝的JSON数据存在问题 (缺少 ") + missing + ")");
      log_line(body_head(body, bodyLength));
      return answer;
    }
    // kNotPrepared does not stop here: without a working cache the item is still listed. Only a
    // statement that was prepared and then failed ends the program.
    if (cache_insert_item(values) == CacheInsertResult::kStepFailed) {
      if (Frontend* f = frontend()) {
        f->message_box(Owner::kMainWindow, "宝贝数据保存到数据库失败", "错误", MsgButtons::kOk,
                       MsgIcon::kError);
      } else {
        std::fputs("错误: 宝贝数据保存到数据库失败\n", stderr);
      }
      end_program(-1);
    }
    log_line(gbk_to_utf8(values.title));
    if (Frontend* f = frontend()) {
      if (ItemRow* row =
              item_row_new(values.numId.c_str(), values.title.c_str(), values.price.c_str())) {
        f->add_item_row(row);
      }
    }
    answer.kind = ItemAnswerKind::kItem;
    answer.numId = values.numId;
    return answer;
  }

  if (const cJSON* error = member(root.get(), "error_response")) {
    std::string subMsg = text_gbk(member(error, "sub_msg"));
    // Back to UTF-8 because the phrases searched for below are UTF-8 literals in this source.
    std::string formedUtf8 = "错误:" + gbk_to_utf8(subMsg) + "\n";
    log_line(formedUtf8);
    // Tested before the waiting phrase, so a text that holds both counts as gone.
    if (formedUtf8.find("没有找到宝贝") != std::string::npos ||
        formedUtf8.find("已被删除") != std::string::npos) {
      answer.kind = ItemAnswerKind::kGone;
    } else if (formedUtf8.find("请等待 ") != std::string::npos) {
      answer.kind = ItemAnswerKind::kWait;
      answer.waitTextGbk = subMsg;
    }
    return answer;
  }

  log_bad_answer("错误:宝贝的JSON数据存在问题", body, bodyLength);
  return answer;
}

}  // namespace zuzi
