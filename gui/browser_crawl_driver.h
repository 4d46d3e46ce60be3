// The category dialog's login option, login button and browser crawl: the login button
// opens the browser window on the marketplace's login page; the fetch button, with the
// login option ticked, asks for a login first when the window has never been opened, then
// runs the browser-driven crawl of the typed address in it.
#pragma once

namespace zuzi {

class CategoryDialog;

// Installs the login button's and the fetch button's browser actions on the dialog.
void attach_browser_crawl(CategoryDialog* dialog);

}  // namespace zuzi
