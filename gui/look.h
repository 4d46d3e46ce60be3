// The program's look, shared by every window: the font, the style and where a window
// opens.
#pragma once

#include <QFont>

class QWidget;

namespace zuzi {

// The font every window of the program uses: SimSun, else an installed CJK font, 12
// pixels (the 9-point GUI font at 96 dots per inch).
QFont shared_font();

// The program's look: the classic Windows style (unless -style or QT_STYLE_OVERRIDE
// chose another) and the shared font. Call once the application exists.
void apply_program_look();

// Puts a window's client area in the middle of the screen, 26 pixels above the centre.
void center_on_screen(QWidget* window);

}  // namespace zuzi
