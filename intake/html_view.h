// The HTML view the browser-driven crawl reads category pages through: navigation by
// address, the document-complete and status-tick events, and the three page reads.
// The desktop program implements it with its browser window; tests with a fake.
// Page texts handed out are GBK, as the crawler configuration's patterns are.
#pragma once

#include <functional>
#include <string>

namespace zuzi {

// Codes of the view's notifications.
enum class HtmlEvent : unsigned {
  kDocumentComplete = 0x400000C9,  // a document finished loading at an address
  kStatusTick = 0x400000CB,        // activity; re-runs the crawl step
  kNewWindow = 0x400000CE,         // the page asks for a new window at an address
  kHttpError = 0x400000CF,         // a page failed to load: bring the hidden window back
};

// Receives document-complete (with its address) and status-tick (address null) events.
using HtmlEventHandler = std::function<void(HtmlEvent event, const std::string* address)>;

class HtmlView {
 public:
  virtual ~HtmlView() = default;

  // Loads an address; the call returns at once and the outcome arrives as events. With
  // throughRedirect the address goes through the redirect endpoint of the settings
  // (see navigation_address).
  virtual void html_navigate(const std::string& address, bool throughRedirect) = 0;

  // 0 and the current document's address, or -1.
  virtual int html_get_url(std::string* address) = 0;
  // 0 and the inner HTML (GBK) of the first element in document order whose id equals
  // elementId exactly, letter case included; -1 when there is none, the id is empty, or
  // the page cannot be read.
  virtual int html_get_element_contents(const std::string& elementId, std::string* contents) = 0;
  // 0 and the inner HTML (GBK) of the document body, or -1.
  virtual int html_get_body_contents(std::string* contents) = 0;

  // The window around the view.
  virtual bool window_visible() = 0;
  // Shows the window to the user until they close it (nested event loop); returns at
  // once when it is already shown that way. Events keep arriving meanwhile.
  virtual void browser_window_open() = 0;
  // Asks the shown window to hide, ending its loop (the window message 1027).
  virtual void request_hide() = 0;
  // Status ticks every 250 ms while on.
  virtual void set_status_ticks(bool on) = 0;

  virtual void set_event_handler(HtmlEventHandler handler) = 0;
  // Ends the page read being awaited, if any, at once: it fails (-1).
  virtual void abandon_read() {}
};

// The title of the browser window: the login hint, or the security-check hint when the
// address contains the security-check site (an empty site never matches). UTF-8.
extern const char* const kBrowserLoginHint;
extern const char* const kBrowserSecurityCheckHint;
const char* browser_window_title(const std::string& address, const std::string& securityCheckSite);

// What the view loads for html_navigate: with throughRedirect and a non-empty endpoint,
// the endpoint followed by the address percent-encoded with url_encode; else the
// address unchanged.
std::string navigation_address(const std::string& address, bool throughRedirect,
                               const std::string& redirectEndpoint);

// True for the addresses a page may have opened in the user's browser: http and https
// (scheme without regard to case). Anything else (file, mailto, custom schemes) could
// make the desktop open local files or programs.
bool is_web_address(const std::string& address);

}  // namespace zuzi
