#pragma once
// The program body of plateconf.
//
// Start-up: options; system utilities and the locale (decimal mark, short
// date format, language code from QLocale; the C locale counts as English);
// the settings folder (general_var/settings_folder.h); the reporting of failed
// saves (stderr, then the status bar); the settings (Parametrs.ini, all
// groups); the language (Leng_Apply(-1)); the application; the main window;
// the device manager with its HID controller (real devices, or under
// --simulate one simulated platform and one receiver); the charts window;
// Leng_Apply(0); the event loop.
//
// Shut-down (after a close, or SIGTERM / SIGHUP, which end the event loop
// the same way): the refresh timer stops, every worker thread is stopped and
// joined, every device is released; then the settings not yet written are
// written (languages_unit_Stop, at most a few seconds for a lock another
// program holds).
//
// For tests and measurements (environment):
//   PLATECONF_EXIT_AFTER_MS=N   close the main window N ms after it was first shown
//   PLATECONF_GRAB=FILE.png     save a picture of the main window just before that
//   PLATECONF_STARTUP_REPORT=1  print "shown after N ms" when the window first paints
//   PLATECONF_TEST_CLICK=A,B    with PLATECONF_EXIT_AFTER_MS: click the buttons named
//                               (object names) halfway to the close
//   PLATECONF_TEST_CLICK_AFTER_MS=N  the clicks N ms after the window was first shown
//   PLATECONF_TEST_TEXTS=1      with PLATECONF_EXIT_AFTER_MS: print the title and the
//                               visible buttons' and labels' texts ("name<TAB>text")
//                               before the close
namespace app {

// Returns the exit code: 0 after a normal close, 2 for bad options, 1 when
// the program cannot start.
int PlateconfMain(int argc, char** argv);

}  // namespace app
