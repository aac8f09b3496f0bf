#pragma once

#include <glib.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "app/tray/AboutBox.h"
#include "app/tray/GtkHandles.h"
#include "app/tray/ProductIcon.h"

namespace Tray {

// The desktop face of the server: an icon in the system tray (XEmbed tray
// protocol) with the tooltip "QelMediaServer", a notification about one second
// after start, and a menu on left or right click: "update" opens the product
// page in the default browser, "exit" ends the program, "web page" opens the
// server's own browser page (/web/) in the default browser, and, below a
// separator, the About box. The program has no other window and no taskbar
// entry. SIGINT and SIGTERM end it like "exit".
// Create, use and destroy on the GUI thread after gtk_init.
class TrayShell {
public:
    // Shows the tray icon and arms the one-second notification timer and the
    // signal handlers; `icon` is used for the tray, the About box and the
    // notification.
    explicit TrayShell(const ProductIcon& icon);
    ~TrayShell();  // removes the icon, the timer and the signal handlers

    TrayShell(const TrayShell&) = delete;
    TrayShell& operator=(const TrayShell&) = delete;

    // Runs the main loop until "exit" is chosen or SIGINT/SIGTERM arrives. The
    // tray icon is gone when it returns.
    void Run();

private:
    void BuildMenu();
    void AddMenuItem(const char* label, GCallback onActivate, bool mnemonic = false);
    void PopUpMenu(const GdkEvent* trigger);
    void ShowRunningNotification();
    void Quit();

    static gboolean OnButtonPress(GtkStatusIcon* statusIcon, GdkEventButton* event, gpointer self);
    static void OnPopupMenu(GtkStatusIcon* statusIcon, guint button, guint time, gpointer self);
    static void OnUpdate(GtkMenuItem* item, gpointer self);
    static void OnExit(GtkMenuItem* item, gpointer self);
    static void OnWebPage(GtkMenuItem* item, gpointer self);
    static void OnAbout(GtkMenuItem* item, gpointer self);
    static gboolean OnNotifyTimer(gpointer self);
    static gboolean OnTerminateSignal(gpointer self);

    ProductIcon icon_;
    GObjectPtr<GtkStatusIcon> statusIcon_;
    WidgetPtr menu_;
    AboutBox about_;
    GObjectPtr<NotifyNotification> notification_;
    guint notifyTimer_ = 0;  // 0 once fired or removed
    guint sigintSource_ = 0;
    guint sigtermSource_ = 0;
    bool running_ = false;  // inside Run's main loop and not yet asked to quit
};

}  // namespace Tray
