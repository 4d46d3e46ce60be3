// Small text helpers of the service: GBK conversion, replacing, the access log's masking.
#pragma once

#include <string>
#include <string_view>

namespace zuzi::service {

// UTF-8 to GBK; characters that GBK cannot hold are dropped. False when the converter
// cannot be opened.
bool utf8_to_gbk(std::string_view utf8, std::string& gbk);

void replace_all(std::string& text, std::string_view from, std::string_view to);

bool contains_ignoring_case(std::string_view text, std::string_view part);

// The request target with the values of the account parameters (u and k) and of the
// sample login's password replaced by "***", so that the access log never holds them.
std::string masked_target(std::string_view target);

// Escapes &, <, > and quotes for HTML text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace zuzi::service
