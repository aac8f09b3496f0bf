#include "app/tray/TrayShell.h"

#include <glib-unix.h>

#include <csignal>
#include <iostream>

#include "app/tray/ProductInfo.h"

namespace Tray {
namespace {

constexpr guint kNotifyDelayMs = 1000;
constexpr int kNotificationIconPixels = 48;
constexpr guint kLeftButton = 1;
constexpr guint kRightButton = 3;

// GtkStatusIcon is deprecated in GTK 3 but is the toolkit's only XEmbed tray
// icon; the deprecation warnings are silenced here and nowhere else.
GtkStatusIcon* NewStatusIcon(GIcon* icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* statusIcon = gtk_status_icon_new_from_gicon(icon);
    gtk_status_icon_set_tooltip_text(statusIcon, kProductName);
    gtk_status_icon_set_title(statusIcon, kProductName);
    gtk_status_icon_set_visible(statusIcon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return statusIcon;
}

void HideStatusIcon(GtkStatusIcon* statusIcon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(statusIcon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// Starts the desktop's URL handler directly (no shell); a failure, e.g. no
// browser installed, is ignored.
void OpenInDefaultBrowser(const char* url) {
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url, G_APP_LAUNCH_CONTEXT(context), &error)) {
        g_clear_error(&error);
    }
    g_object_unref(context);
}

}  // namespace

TrayShell::TrayShell(const ProductIcon& icon)
    : icon_{GObjectPtr<GIcon>(G_ICON(g_object_ref(icon.icon.get()))), icon.file},
      statusIcon_(NewStatusIcon(icon.icon.get())),
      menu_(AdoptWidget(gtk_menu_new())),
      about_(icon.icon.get()) {
    BuildMenu();
    g_signal_connect(statusIcon_.get(), "button-press-event", G_CALLBACK(&TrayShell::OnButtonPress),
                     this);
    // Keyboard or accessibility activation of the icon.
    g_signal_connect(statusIcon_.get(), "popup-menu", G_CALLBACK(&TrayShell::OnPopupMenu), this);
    notifyTimer_ = g_timeout_add(kNotifyDelayMs, &TrayShell::OnNotifyTimer, this);
    sigintSource_ = g_unix_signal_add(SIGINT, &TrayShell::OnTerminateSignal, this);
    sigtermSource_ = g_unix_signal_add(SIGTERM, &TrayShell::OnTerminateSignal, this);
}

TrayShell::~TrayShell() {
    for (guint* source : {&notifyTimer_, &sigintSource_, &sigtermSource_}) {
        if (*source != 0) {
            g_source_remove(*source);
            *source = 0;
        }
    }
    // The notification goes with the icon, as a tray balloon does.
    if (notification_) {
        notify_notification_close(notification_.get(), nullptr);
    }
    HideStatusIcon(statusIcon_.get());
}

void TrayShell::Run() {
    running_ = true;
    gtk_main();
}

void TrayShell::BuildMenu() {
    AddMenuItem(kUpdateLabel, G_CALLBACK(&TrayShell::OnUpdate));
    AddMenuItem(kExitLabel, G_CALLBACK(&TrayShell::OnExit));
    AddMenuItem(kWebPageLabel, G_CALLBACK(&TrayShell::OnWebPage));
    // No window of this program can hold the keyboard focus, so the About box
    // gets a menu entry instead of a keyboard shortcut.
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), gtk_separator_menu_item_new());
    AddMenuItem(kAboutMenuLabel, G_CALLBACK(&TrayShell::OnAbout), true);
    gtk_widget_show_all(menu_.get());
}

void TrayShell::AddMenuItem(const char* label, GCallback onActivate, bool mnemonic) {
    GtkWidget* item =
        mnemonic ? gtk_menu_item_new_with_mnemonic(label) : gtk_menu_item_new_with_label(label);
    g_signal_connect(item, "activate", onActivate, this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
}

void TrayShell::PopUpMenu(const GdkEvent* trigger) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), trigger);
}

void TrayShell::ShowRunningNotification() {
    std::cout << kRunningMessage << std::endl;
    if (!notify_is_initted()) {
        return;
    }
    notification_.reset(notify_notification_new(kProductName, kRunningMessage,
                                                icon_.file.empty() ? nullptr : icon_.file.c_str()));
    if (icon_.file.empty()) {
        // The built-in icon has no file name to hand over: send the image itself.
        GObjectPtr<GdkPixbuf> image(RenderProductIcon(icon_, kNotificationIconPixels));
        if (image) {
            notify_notification_set_image_from_pixbuf(notification_.get(), image.get());
        }
    }
    // Without a notification service (no session bus, no daemon) this fails;
    // the program runs on, as it does when a tray balloon cannot be shown.
    GError* error = nullptr;
    if (!notify_notification_show(notification_.get(), &error)) {
        g_clear_error(&error);
        notification_.reset();  // nothing on screen to close at exit
    }
}

// Removes the icon and leaves the main loop; the caller of Run stops the server.
void TrayShell::Quit() {
    if (!running_) {
        return;
    }
    running_ = false;
    HideStatusIcon(statusIcon_.get());
    gtk_main_quit();
}

gboolean TrayShell::OnButtonPress(GtkStatusIcon* /*statusIcon*/, GdkEventButton* event,
                                  gpointer self) {
    // Double and triple clicks arrive as extra events after the plain press.
    if (event->type != GDK_BUTTON_PRESS ||
        (event->button != kLeftButton && event->button != kRightButton)) {
        return FALSE;
    }
    static_cast<TrayShell*>(self)->PopUpMenu(reinterpret_cast<const GdkEvent*>(event));
    return TRUE;
}

void TrayShell::OnPopupMenu(GtkStatusIcon* /*statusIcon*/, guint /*button*/, guint /*time*/,
                            gpointer self) {
    static_cast<TrayShell*>(self)->PopUpMenu(nullptr);
}

void TrayShell::OnUpdate(GtkMenuItem* /*item*/, gpointer /*self*/) {
    OpenInDefaultBrowser(kUpdatePageUrl);
}

void TrayShell::OnExit(GtkMenuItem* /*item*/, gpointer self) {
    static_cast<TrayShell*>(self)->Quit();
}

void TrayShell::OnWebPage(GtkMenuItem* /*item*/, gpointer /*self*/) {
    OpenInDefaultBrowser(kWebPageUrl);
}

void TrayShell::OnAbout(GtkMenuItem* /*item*/, gpointer self) {
    static_cast<TrayShell*>(self)->about_.Show();
}

gboolean TrayShell::OnNotifyTimer(gpointer self) {
    auto* shell = static_cast<TrayShell*>(self);
    shell->notifyTimer_ = 0;
    shell->ShowRunningNotification();
    return G_SOURCE_REMOVE;
}

gboolean TrayShell::OnTerminateSignal(gpointer self) {
    static_cast<TrayShell*>(self)->Quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace Tray
