/*
 * Answers page reads from the scripted page at the current address. Navigating does not change
 * that address: html_navigate only records what was asked and loaded, and complete() moves
 * currentUrl. The three read methods first go through read_begins, which runs the test's hook and
 * reports whether the read was abandoned during it.
 */
#include "support/fake_html_view.h"

#include <algorithm>

#include "core/settings.h"

namespace zuzi::test {

void FakeHtmlView::complete(const std::string& address) {
  currentUrl = address;
  if (handler_) handler_(HtmlEvent::kDocumentComplete, &address);
}

void FakeHtmlView::tick() {
  if (handler_) handler_(HtmlEvent::kStatusTick, nullptr);
}

void FakeHtmlView::html_navigate(const std::string& address, bool throughRedirect) {
  requested.push_back(address);
  loaded.push_back(navigation_address(address, throughRedirect, settings().redirectEndpoint));
}

bool FakeHtmlView::read_begins() {
  ++reads;
  ++readDepth;
  // The depth passes 1 only when onRead itself starts another read; one read inside another leaves
  // deepestRead at 2.
  deepestRead = std::max(deepestRead, readDepth);
  readAbandoned_ = false;
  if (onRead) onRead();
  --readDepth;
  const bool abandoned = readAbandoned_;
  readAbandoned_ = false;
  return !abandoned;
}

int FakeHtmlView::html_get_url(std::string* address) {
  if (!read_begins()) return -1;
  *address = currentUrl;
  return 0;
}

int FakeHtmlView::html_get_element_contents(const std::string& elementId, std::string* contents) {
  if (!read_begins()) return -1;
  // Looked up after the hook has run, so a complete() called inside onRead decides which page
  // answers.
  const auto page = pages.find(currentUrl);
  if (elementId.empty() || page == pages.end()) return -1;
  const auto element = page->second.elements.find(elementId);
  if (element == page->second.elements.end()) return -1;
  *contents = element->second;
  return 0;
}

int FakeHtmlView::html_get_body_contents(std::string* contents) {
  if (!read_begins()) return -1;
  const auto page = pages.find(currentUrl);
  if (page == pages.end() || !page->second.body) return -1;
  *contents = *page->second.body;
  return 0;
}

void FakeHtmlView::browser_window_open() {
  // A call made while the window is shown returns without counting or running onOpen again.
  if (visible) return;
  visible = true;
  ++opens;
  if (onOpen) onOpen();
  visible = false;
}

void FakeHtmlView::request_hide() {
  ++hides;
  visible = false;
}

}  // namespace zuzi::test
