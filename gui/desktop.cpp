/*
 * Carries out what the windows ask of the system through Qt widgets, D-Bus, the browser opener and
 * standard threads. A message box request becomes a modal box whose pressed button is turned back
 * into an answer. The save and open choosers run through one helper that differs by a flag and
 * keeps a folder per dialog title. Showing a file asks the session bus first and falls back to
 * opening the folder. The modal parts create widgets, so they belong on the GUI thread.
 */
#include "gui/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <system_error>
#include <thread>

#include "core/process.h"
#include "gui/qt_text.h"
#include "gui/window_state.h"
#include "startup/shell.h"

namespace zuzi {
namespace {

QMessageBox::Icon icon_of(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kWarning:
      return QMessageBox::Warning;
    case MsgIcon::kError:
      return QMessageBox::Critical;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
    case MsgIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

MsgAnswer Desktop::message_box(QWidget* owner, const MessageBoxRequest& request) {
  QMessageBox box(icon_of(request.icon), qs(request.caption), qs(request.text),
                  QMessageBox::NoButton, owner);
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* cancel = nullptr;
  QPushButton* ok = nullptr;
  // Buttons that the request does not ask for keep their null pointer, which the comparisons after
  // the box closes depend on.
  switch (request.buttons) {
    case MsgButtons::kOk:
      ok = box.addButton(qs(request.labels.ok), QMessageBox::AcceptRole);
      box.setDefaultButton(ok);
      box.setEscapeButton(ok);
      break;
    case MsgButtons::kYesNo:
      yes = box.addButton(qs(request.labels.yes), QMessageBox::YesRole);
      no = box.addButton(qs(request.labels.no), QMessageBox::NoRole);
      // No escape button is named here; Qt then takes the single button with the No role for
      // Escape and for closing the box.
      box.setDefaultButton(yes);
      break;
    case MsgButtons::kYesNoCancel:
      yes = box.addButton(qs(request.labels.yes), QMessageBox::YesRole);
      no = box.addButton(qs(request.labels.no), QMessageBox::NoRole);
      cancel = box.addButton(qs(request.labels.cancel), QMessageBox::RejectRole);
      box.setDefaultButton(yes);
      box.setEscapeButton(cancel);
      break;
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // The null test has to come first: in a box with just an Ok button yes is null as well, so a
  // missing clicked button would otherwise compare equal to it and be answered as Yes.
  if (clicked != nullptr && clicked == yes) return MsgAnswer::kYes;
  if (clicked != nullptr && clicked == no) return MsgAnswer::kNo;
  if (clicked != nullptr && clicked == ok) return MsgAnswer::kOk;
  if (request.buttons == MsgButtons::kOk) return MsgAnswer::kOk;
  if (request.buttons == MsgButtons::kYesNo) return MsgAnswer::kNo;
  return MsgAnswer::kCancel;
}

namespace {

// Qt's own dialog on every desktop, so that it looks and reads the same everywhere
// (and assistive technology finds the same controls).
bool file_dialog(QWidget* owner, const SaveDialogRequest& request, bool forSaving,
                 std::string* path) {
  QFileDialog dialog(owner, qs(request.title));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(forSaving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts a name that does not exist yet, while opening insists on an existing file.
  dialog.setFileMode(forSaving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilter(qs(request.filter));
  dialog.setDefaultSuffix(qs(request.defaultExt));
  dialog.resize(640, 420);
  // Each dialog opens where it was last left, in this run or an earlier one.
  const QString title = qs(request.title);
  // The title is the key, so two dialogs with the same title share their folder. An empty result
  // leaves Qt's own starting directory.
  const QString folder = remembered_folder(title);
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return false;
  // Reached only after a file was accepted; cancelling leaves both the remembered folder and *path
  // as they were.
  remember_folder(title, files.first());
  *path = files.first().toStdString();
  return true;
}

}  // namespace

bool Desktop::save_dialog(QWidget* owner, const SaveDialogRequest& request, std::string* path) {
  return file_dialog(owner, request, true, path);
}

bool Desktop::open_dialog(QWidget* owner, const SaveDialogRequest& request, std::string* path) {
  return file_dialog(owner, request, false, path);
}

bool Desktop::open_url(const std::string& address) { return open_url_in_browser(address); }

bool Desktop::show_in_file_manager(const std::string& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path)).toString()} << QString();
    // Blocks the calling thread for up to 5000 ms. An error reply, which is also what a timeout
    // yields, goes on to the folder fallback below.
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  const size_t slash = path.rfind('/');
  // The slash is kept, so "/data/a.txt" gives "/data/" and "/a.txt" gives "/" instead of an empty
  // string. A bare file name gives the current directory.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return open_url_in_browser(folder);
}

// The namespace qualification is needed: unqualified, the name would find this method and call
// itself without end.
void Desktop::end_program(int code) { zuzi::end_program(code); }

bool Desktop::start_thread(std::function<void()> body) {
  try {
    // Nobody can join a detached thread, so body must own or outlive-proof whatever it uses. The
    // catch covers a failed start only; an exception leaving body on the new thread ends the
    // program.
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

Desktop& system_desktop() {
  // Made on the first call and then shared; the language makes this initialisation happen once
  // even when threads race to it.
  static Desktop desktop;
  return desktop;
}

void worker_start_failed(Desktop& desktop) {
  // Without a frontend the message is skipped, but the program is still ended through the desktop
  // passed in, so a substitute desktop receives that call too.
  if (Frontend* fe = frontend()) {
    fe->message_box(Owner::kMainWindow, "启动工作线程失败", "提示", MsgButtons::kOk,
                    MsgIcon::kError);
  }
  desktop.end_program(-1);
}

}  // namespace zuzi
