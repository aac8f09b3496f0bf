#include "app/tray/ProductIcon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/tray/ProductInfo.h"

// The PNG icon compiled into the program (generated from qelmediaserver.png).
extern const unsigned char kProductIconPng[];
extern const std::size_t kProductIconPngSize;

namespace Tray {
namespace {

// Folder of the running executable, or "" when /proc cannot tell.
std::string ExecutableDir() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (target == nullptr) {
        return std::string();
    }
    gchar* dir = g_path_get_dirname(target);
    std::string result(dir);
    g_free(dir);
    g_free(target);
    return result;
}

// Icon theme folders in search order: relative to the executable (an installed
// tree moved elsewhere), then the folder chosen when the program was built.
std::vector<std::string> ThemeDirs(const std::string& exeDir) {
    std::vector<std::string> dirs;
    if (!exeDir.empty()) {
        dirs.push_back(exeDir + "/../share/icons/hicolor");
    }
    dirs.push_back(QEL_TRAY_ICON_THEME_DIR);
    return dirs;
}

std::vector<std::string> CandidateFiles() {
    const std::string exeDir = ExecutableDir();
    const std::string svg = std::string(kIconName) + ".svg";
    const std::string png = std::string(kIconName) + ".png";
    std::vector<std::string> files;
    if (!exeDir.empty()) {
        files.push_back(exeDir + "/" + svg);
        files.push_back(exeDir + "/" + png);
    }
    for (const std::string& dir : ThemeDirs(exeDir)) {
        files.push_back(dir + "/scalable/apps/" + svg);
        files.push_back(dir + "/48x48/apps/" + png);
    }
    return files;
}

// True when the file exists and an installed image loader recognises it.
bool IsLoadableImage(const std::string& file) {
    return g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) &&
           gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr) != nullptr;
}

// Decodes the compiled-in PNG. The decoder is named explicitly, so this works
// even where the MIME database that guesses file types is missing.
GdkPixbuf* BuiltInIcon() {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (loader) {
        const bool written =
            gdk_pixbuf_loader_write(loader.get(), kProductIconPng, kProductIconPngSize, nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);  // always, once
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (written && closed && pixbuf != nullptr) {
            return GDK_PIXBUF(g_object_ref(pixbuf));
        }
    }
    // Only reachable without the PNG decoder: a plain blue square.
    GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
    gdk_pixbuf_fill(square, 0x1f6fc8ff);
    return square;
}

}  // namespace

ProductIcon LoadProductIcon() {
    ProductIcon result;
    for (const std::string& file : CandidateFiles()) {
        if (IsLoadableImage(file)) {
            GObjectPtr<GFile> location(g_file_new_for_path(file.c_str()));
            result.icon.reset(g_file_icon_new(location.get()));
            result.file = file;
            return result;
        }
    }
    result.icon.reset(G_ICON(BuiltInIcon()));
    return result;
}

GdkPixbuf* RenderProductIcon(const ProductIcon& icon, int pixels) {
    GObjectPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(
        gtk_icon_theme_get_default(), icon.icon.get(), pixels, GTK_ICON_LOOKUP_FORCE_SIZE));
    return info ? gtk_icon_info_load_icon(info.get(), nullptr) : nullptr;
}

void SetDefaultWindowIcon(const ProductIcon& icon) {
    constexpr int kWindowIconPixels = 48;
    GObjectPtr<GdkPixbuf> pixbuf(RenderProductIcon(icon, kWindowIconPixels));
    if (pixbuf) {
        gtk_window_set_default_icon(pixbuf.get());
    }
}

}  // namespace Tray
