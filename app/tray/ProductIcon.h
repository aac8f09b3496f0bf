#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <string>

#include "app/tray/GtkHandles.h"

namespace Tray {

// The program's icon, found once at start-up.
struct ProductIcon {
    GObjectPtr<GIcon> icon;  // never null after LoadProductIcon
    std::string file;        // the icon file in use, empty when the built-in copy is used
};

// Looks for qelmediaserver.svg, then qelmediaserver.png, first next to the
// executable, then in the installed icon theme folders; a file counts only
// when an image loader of this system can read it (an SVG needs the librsvg
// loader). Falls back to the PNG copy compiled into the program, so the
// result always holds an icon. Call after gtk_init.
ProductIcon LoadProductIcon();

// Renders `icon` as a square image of `pixels` size; a new reference, or null
// when it cannot be drawn. Call after gtk_init.
GdkPixbuf* RenderProductIcon(const ProductIcon& icon, int pixels);

// Makes `icon` the icon of every window the program opens (the About box).
// Call after gtk_init; a failure to render it leaves the toolkit's default.
void SetDefaultWindowIcon(const ProductIcon& icon);

}  // namespace Tray
