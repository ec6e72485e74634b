#pragma once
// The Qt side of sistem_my: the wait that keeps the event loop running, the
// localized message box, the translator that gives Qt's own dialog buttons
// the loaded texts, the locale read from Qt, and windows kept on the screen.
#include <cstdint>
#include <string>

#include "sistem_my/locale.h"
#include "sistem_my/show_my_dialog.h"

class QWidget;

namespace sistem_my {

// Runs the event loop for `ms` milliseconds (timers and handlers run meanwhile).
// True when the time ran out; false when the application is quitting (a quit
// request arrived during the wait, or it is closing down). ms ≤ 0: true at once.
bool Delay_ProcessMessages(int32_t ms);

// Modal message box owned by `Owner` (may be null) with the caption and icon
// of `Kind` and the buttons of `Buttons` carrying the loaded texts. Returns
// 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No, or -1 for an
// unsupported set or a failed box. An installed handler answers instead
// (SetShowMyDialogHandler). HelpContext is accepted and not used.
int ShowMyDialog(QWidget* Owner, const std::string& Text, int Kind, ButtonSet Buttons,
                 int HelpContext = 0);

// Installs (once) the translator through which Qt's standard dialog buttons
// show the texts of SetMyDialogButtons. Needs the application object.
void InstallMyDialogTranslator();

// Decimal mark, short date format and language code of Qt's system locale.
LocaleInfo LocaleFromQt();

// Keeps a top-level window on its screen: one larger than the screen's
// available area (with its frame) becomes smaller, down to its minimum size,
// and it moves so that its title bar and as much of it as fits lie on the
// screen.
void FitToScreen(QWidget* window);

}  // namespace sistem_my
