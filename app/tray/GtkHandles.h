#pragma once

#include <gtk/gtk.h>

#include <memory>

// Owning handles for GLib/GTK objects so that every reference is released on
// every way out.
namespace Tray {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference to a GObject (a GIcon, a GtkStatusIcon, a notification...).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Destroys a widget and drops the reference taken by AdoptWidget.
struct WidgetDestroy {
    void operator()(GtkWidget* widget) const {
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }
};

// A toplevel-like widget (menu, dialog) that this program destroys itself.
using WidgetPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

// Takes ownership of a newly created widget: sinks a floating reference or adds
// one to a toplevel that GTK already holds, so that WidgetDestroy is always right.
inline WidgetPtr AdoptWidget(GtkWidget* widget) {
    return WidgetPtr(GTK_WIDGET(g_object_ref_sink(widget)));
}

}  // namespace Tray
