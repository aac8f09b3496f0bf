#pragma once

#include <gtk/gtk.h>

#include "app/tray/GtkHandles.h"

namespace Tray {

// The About box: caption "关于 QelMediaServer", the program icon, the version
// line, a description line and the default button "确定". "确定", Escape and
// the window's close button all close it. The box does not block the main loop,
// so the tray menu and the exit paths keep working while it is open.
// GUI thread only.
class AboutBox {
public:
    // Keeps its own reference to `icon`.
    explicit AboutBox(GIcon* icon);
    ~AboutBox();  // closes the box if it is open

    AboutBox(const AboutBox&) = delete;
    AboutBox& operator=(const AboutBox&) = delete;

    // Opens the box, or brings the open one to the front.
    void Show();
    void Close();

private:
    static void OnResponse(GtkDialog* dialog, gint responseId, gpointer self);

    GObjectPtr<GIcon> icon_;
    WidgetPtr dialog_;  // null while the box is closed
};

}  // namespace Tray
