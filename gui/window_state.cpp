#include "gui/window_state.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTimer>

#include "core/process.h"
#include "gui/look.h"
#include "gui/main_window.h"
#include "ui_main_window.h"

namespace zuzi {
namespace {

constexpr int kSaveDelayMs = 400;
// The strip of a window's frame a user grabs to move it: a remembered position is
// restored only when this much of it lies on a screen.
constexpr int kTitleStrip = 30;

const QString kMainGroup = QStringLiteral("MainWindow");
const QString kFolderGroup = QStringLiteral("Folders");
const QString kLastPackage = QStringLiteral("Package/last");

QSettings state_file() { return QSettings(window_state_path(), QSettings::IniFormat); }

// Writes the main window's state a moment after its last change (moving or resizing
// sends many), and at once when the window is asked to close.
class MainWindowTracker : public QObject {
 public:
  explicit MainWindowTracker(MainWindow* window) : QObject(window), window_(window) {
    timer_.setSingleShot(true);
    timer_.setInterval(kSaveDelayMs);
    connect(&timer_, &QTimer::timeout, this, [this] { save_main_window_state(window_); });
    connect(window->ui()->itemList->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { timer_.start(); });
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        timer_.start();
        break;
      case QEvent::Close:
        timer_.stop();
        save_main_window_state(window_);
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  MainWindow* window_;
  QTimer timer_;
};

bool on_some_screen(const QRect& frame) {
  const QRect strip(frame.topLeft(), QSize(frame.width(), kTitleStrip));
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(strip)) return true;
  }
  return false;
}

}  // namespace

QString window_state_path() {
  return QString::fromStdString(state_folder()) + QStringLiteral("/window.ini");
}

bool restore_main_window_state(MainWindow* window) {
  QSettings ini = state_file();
  ini.beginGroup(kMainGroup);
  // What is not of its kind (a file edited by hand) is left out.
  const QVariant size = ini.value(QStringLiteral("size"));
  if (size.typeId() == QMetaType::QSize && size.toSize().isValid()) {
    window->resize(size.toSize().expandedTo(window->minimumSize()));
  }
  QHeaderView* header = window->ui()->itemList->horizontalHeader();
  const QStringList widths = ini.value(QStringLiteral("columns")).toStringList();
  for (int i = 0; i < widths.size() && i < header->count(); ++i) {
    const int width = widths[i].toInt();
    if (width > 0) header->resizeSection(i, width);
  }
  // Only X11 lets a program place its own window; a position on no screen (a monitor
  // since unplugged) would hide it.
  bool placed = false;
  const QVariant pos = ini.value(QStringLiteral("pos"));
  if (pos.typeId() == QMetaType::QPoint &&
      QGuiApplication::platformName() == QLatin1String("xcb")) {
    const QRect frame(pos.toPoint(), window->frameSize());
    if (on_some_screen(frame)) {
      window->move(frame.topLeft());
      placed = true;
    }
  }
  if (!placed) center_on_screen(window);
  const bool maximized = ini.value(QStringLiteral("maximized")).toString() == QLatin1String("true");
  ini.endGroup();
  new MainWindowTracker(window);
  return maximized;
}

void save_main_window_state(MainWindow* window) {
  QSettings ini = state_file();
  ini.beginGroup(kMainGroup);
  const Qt::WindowStates states = window->windowState();
  ini.setValue(QStringLiteral("maximized"), (states & Qt::WindowMaximized) != 0);
  // The size and place of the normal window, which a maximised one returns to.
  if ((states & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) == 0) {
    ini.setValue(QStringLiteral("size"), window->size());
    ini.setValue(QStringLiteral("pos"), window->pos());
  }
  QVariantList widths;
  QHeaderView* header = window->ui()->itemList->horizontalHeader();
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
  ini.setValue(QStringLiteral("columns"), widths);
  ini.endGroup();
}

QString remembered_folder(const QString& dialogTitle) {
  QSettings ini = state_file();
  ini.beginGroup(kFolderGroup);
  const QString folder = ini.value(dialogTitle).toString();
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void remember_folder(const QString& dialogTitle, const QString& file) {
  QSettings ini = state_file();
  ini.beginGroup(kFolderGroup);
  ini.setValue(dialogTitle, QFileInfo(file).absolutePath());
}

std::string last_package() {
  const QString path = state_file().value(kLastPackage).toString();
  return !path.isEmpty() && QFileInfo(path).isFile() ? path.toStdString() : std::string();
}

void remember_package(const std::string& csvPath) {
  state_file().setValue(kLastPackage, QString::fromStdString(csvPath));
}

}  // namespace zuzi
