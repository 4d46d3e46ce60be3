// An HTML view for crawl tests: pages are scripted per address, navigations recorded,
// and the test delivers the events (document complete, status tick) itself. Showing
// the window runs the test's stand-in for the user; each page read can run the test's
// stand-in for events arriving while the read is awaited.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "intake/html_view.h"

namespace zuzi::test {

class FakeHtmlView : public HtmlView {
 public:
  struct Page {
    std::map<std::string, std::string> elements;  // id -> inner HTML (GBK)
    std::optional<std::string> body;
  };

  // Scripted pages by address; a read on any other address fails.
  std::map<std::string, Page> pages;
  std::string currentUrl = "about:blank";
  // Every address html_navigate was asked for, and what it loaded (through the
  // redirect endpoint of the installed settings when asked).
  std::vector<std::string> requested;
  std::vector<std::string> loaded;
  bool visible = false;
  int opens = 0;
  int hides = 0;
  bool ticking = false;
  int reads = 0;
  int readDepth = 0;
  int deepestRead = 0;
  int abandonedReads = 0;
  // Runs inside browser_window_open while the window is shown.
  std::function<void()> onOpen;
  // Runs inside each page read before it answers.
  std::function<void()> onRead;

  // Delivers events to the installed handler; complete() also makes address current.
  void complete(const std::string& address);
  void tick();

  void html_navigate(const std::string& address, bool throughRedirect) override;
  int html_get_url(std::string* address) override;
  int html_get_element_contents(const std::string& elementId, std::string* contents) override;
  int html_get_body_contents(std::string* contents) override;
  bool window_visible() override { return visible; }
  void browser_window_open() override;
  void request_hide() override;
  void set_status_ticks(bool on) override { ticking = on; }
  void set_event_handler(HtmlEventHandler handler) override { handler_ = std::move(handler); }
  // A read abandoned while it runs fails once its stand-in returns.
  void abandon_read() override {
    if (readDepth > 0) ++abandonedReads, readAbandoned_ = true;
  }

 private:
  // False when the read was abandoned meanwhile.
  bool read_begins();
  HtmlEventHandler handler_;
  bool readAbandoned_ = false;
};

}  // namespace zuzi::test
