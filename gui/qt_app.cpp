#include "gui/qt_app.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/remote_config.h"
#include "core/settings.h"
#include "gui/browser_crawl_driver.h"
#include "gui/browser_host.h"
#include "gui/category_dialog.h"
#include "gui/item_address_dialog.h"
#include "gui/look.h"
#include "gui/main_window.h"
#include "gui/package_tools.h"
#include "gui/qt_frontend.h"
#include "gui/qt_gui_call.h"
#include "gui/window_state.h"
#include "startup/shell.h"
#include "util/files.h"
#include "util/log.h"

namespace zuzi {

void report_startup_refusal(StartupResult result, const std::string& errorUtf8, Desktop& desktop) {
  Frontend* fe = frontend();
  switch (result) {
    case kStartupOk:
      return;
    case kStartupInArchive:
    case kStartupNoConverters:
      if (fe != nullptr) {
        fe->message_box(Owner::kNone, errorUtf8, "提示", MsgButtons::kOk, MsgIcon::kError);
        fe->open_url(settings().unpackHelpUrl);
      }
      break;
    case kStartupBadSettings:
    case kStartupFatal:
      if (fe != nullptr) {
        fe->message_box(Owner::kNone, errorUtf8, "错误", MsgButtons::kOk, MsgIcon::kError);
      }
      break;
  }
  desktop.end_program(-1);
}

void startup_thread_main(MainWindow* window) {
  run_on_gui_thread([window] {
    window->setWindowTitle(QStringLiteral("Zovovoduvadurova(V") +
                           QString::fromStdString(program_version_text()) + QLatin1Char(')'));
  });
  RemoteConfigResult result = fetch_remote_config(true);
  if (result.outcome == RemoteConfigOutcome::kUnreachable) window->desktop().end_program(-1);
  if (result.outcome == RemoteConfigOutcome::kUpdateForced) window->desktop().end_program(0);
}

void offer_desktop_shortcut(MainWindow* window, QtFrontend* frontend) {
  if (file_exists(desktop_shortcut_path().c_str())) return;
  const std::string marker = no_shortcut_marker_path();
  if (file_exists(marker.c_str())) return;
  MessageBoxRequest request;
  request.owner = Owner::kMainWindow;
  request.text = "需要在电脑桌面创建一个软件打开的快捷方式吗？";
  request.caption = "询问";
  request.buttons = MsgButtons::kYesNoCancel;
  request.icon = MsgIcon::kQuestion;
  request.labels.no = "不用再提示";
  request.labels.cancel = "否(&N)";
  switch (frontend->message_box_labelled(request)) {
    case MsgAnswer::kYes:
      window->create_desktop_shortcut();
      break;
    case MsgAnswer::kNo:
      if (FILE* f = std::fopen(marker.c_str(), "w")) std::fclose(f);
      break;
    default:
      break;
  }
}

void install_dialogs(MainWindow* window, QtFrontend* frontend, LoadingWorkerStarter starter) {
  auto starter_for = [starter](Owner dialog) -> WorkerDialog::WorkerStarter {
    if (!starter) return {};
    return [starter, dialog](PtrList* ids) { return starter(ids, dialog); };
  };
  window->set_add_items_handler([window, frontend, starter_for] {
    auto* dialog = window->findChild<ItemAddressDialog*>();
    if (dialog == nullptr) {
      dialog = new ItemAddressDialog(window, window->desktop(), starter_for(Owner::kItemDialog));
      frontend->set_dialog(Owner::kItemDialog, dialog,
                           [dialog](int code) { dialog->worker_finished(code); });
    }
    dialog->open_modal();
  });
  window->set_add_category_handler([window, frontend, starter_for] {
    std::shared_ptr<const CrawlerConfig> config = category_dialog_config();
    if (!config) return;
    auto* dialog = window->findChild<CategoryDialog*>();
    if (dialog == nullptr) {
      dialog = new CategoryDialog(window, window->desktop(), starter_for(Owner::kCategoryDialog));
      frontend->set_dialog(Owner::kCategoryDialog, dialog,
                           [dialog](int code) { dialog->worker_finished(code); });
      new BrowserCrawlDriver(dialog, window->desktop());
    }
    dialog->open_modal(std::move(config));
  });
}

void run_desktop_program(int argc, char** argv, Desktop& desktop) {
  // WebEngine itself starts with the first browser window (browser_host.h).
  prepare_web_engine_environment();
  QApplication app(argc, argv);
  // Numbers in service requests and files are written with a '.', whatever the
  // user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("zuzi"));
  // No application display name: Qt's X11 and Wayland back ends would append it to
  // every window title, and each window's title is exactly its own caption. The
  // launcher and the about box carry the program name themselves.
  apply_program_look();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/zuzi/zuzi.png")));
  // Qt's own dialogs and menus speak Chinese like the rest of the program.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
  QTranslator qtTranslations;
  if (qtTranslations.load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTranslations);
  }

  QtFrontend fe(desktop);
  set_frontend(&fe);
  std::string error;
  const StartupResult started = core_startup("", &error);
  if (started != kStartupOk) report_startup_refusal(started, error, desktop);

  MainWindow window(desktop);
  fe.set_main_window(&window);
  install_dialogs(&window, &fe);
  install_package_menu(&window);
  // As the window was last left: its size, place, columns, and maximised or not.
  if (restore_main_window_state(&window)) {
    window.showMaximized();
  } else {
    window.show();
  }
  // Unknown keys of the settings file, now that the log is there to show them.
  for (const std::string& warning : settings_warnings()) log_line(warning);

  if (!window.desktop().start_thread([&window] { startup_thread_main(&window); })) {
    worker_start_failed(window.desktop());
  }
  offer_desktop_shortcut(&window, &fe);
  const int code = QApplication::exec();
  end_program(code);
}

}  // namespace zuzi
