#pragma once

namespace Tray {

// Tells the user that the server could not start: an error dialog titled
// "QelMediaServer" with `message` (one line) and an OK button. Returns when the
// user has closed it (OK, Escape or the title bar). Call on the GUI thread
// after gtk_init; nothing of the tray exists then.
void ShowStartupFailure(const char* message);

}  // namespace Tray
