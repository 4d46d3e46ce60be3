// zuzi, the desktop program.
#include "app/qt_app.h"

int main(int argc, char** argv) { zuzi::run_desktop_program(argc, argv); }
