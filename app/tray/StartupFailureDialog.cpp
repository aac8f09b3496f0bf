#include "app/tray/StartupFailureDialog.h"

#include <gtk/gtk.h>

#include "app/tray/GtkHandles.h"
#include "app/tray/ProductInfo.h"

namespace Tray {

void ShowStartupFailure(const char* message) {
    WidgetPtr dialog = AdoptWidget(gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), kProductName);
    // No tray icon holds the program's place on the desktop: the dialog comes
    // to the front and stays in the taskbar until it is closed.
    gtk_window_set_position(GTK_WINDOW(dialog.get()), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog.get()), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog.get()));
}

}  // namespace Tray
