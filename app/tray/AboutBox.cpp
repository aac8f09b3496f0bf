/*
 * Builds the About dialog on demand and destroys it when it is closed, so no hidden widget is kept
 * between uses. The handle dialog_ doubles as the open state: Show raises the existing window when
 * it is set and otherwise creates one. A response from the dialog leads back to Close, which
 * clears the handle so that the next Show starts afresh.
 */
#include "app/tray/AboutBox.h"

#include <string>

#include "app/tray/ProductInfo.h"
#include "core/api/Version.h"

namespace Tray {
namespace {

constexpr int kIconPixels = 48;
constexpr int kBorder = 14;
constexpr int kSpacing = 14;

GtkWidget* NewLeftAlignedLabel(const char* text) {
    GtkWidget* label = gtk_label_new(text);  // plain text: no mnemonic or markup processing
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

}  // namespace

AboutBox::AboutBox(GIcon* icon) : icon_(G_ICON(g_object_ref(icon))) {}

AboutBox::~AboutBox() {
    // The dialog's signal handler holds a raw pointer to this object, so the dialog must not
    // outlive it.
    Close();
}

void AboutBox::Show() {
    if (dialog_) {
        gtk_window_present(GTK_WINDOW(dialog_.get()));
        return;
    }
    // With no parent and no flags the dialog is not modal, and Show returns while it is still
    // open.
    dialog_ = AdoptWidget(gtk_dialog_new_with_buttons(kAboutCaption, nullptr, GtkDialogFlags(0),
                                                      kAboutOkLabel, GTK_RESPONSE_OK, nullptr));
    GtkWindow* window = GTK_WINDOW(dialog_.get());
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Like a dialog owned by the hidden window on Windows: no taskbar button.
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_.get()), GTK_RESPONSE_OK);
    GtkWidget* okButton =
        gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_.get()), GTK_RESPONSE_OK);
    gtk_widget_set_margin_end(okButton, kBorder);
    gtk_widget_set_margin_bottom(okButton, kBorder / 2);

    GtkWidget* image = gtk_image_new_from_gicon(icon_.get(), GTK_ICON_SIZE_DIALOG);
    // The pixel size overrides the symbolic icon size passed above.
    gtk_image_set_pixel_size(GTK_IMAGE(image), kIconPixels);
    gtk_widget_set_valign(image, GTK_ALIGN_START);

    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(lines), NewLeftAlignedLabel(kAboutVersionLine), FALSE, FALSE, 0);
    const std::string description = std::string(kAboutDescriptionLine) + " " + kAppVersion;
    gtk_box_pack_start(GTK_BOX(lines), NewLeftAlignedLabel(description.c_str()), FALSE, FALSE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(row), kBorder);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);
    // The containers own the widgets packed into them, so destroying the dialog frees the whole
    // tree and only the dialog needs a handle.
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog_.get()))), row);

    // "确定", Escape (GtkDialog's close binding) and the title bar's close
    // button all end up here.
    g_signal_connect(dialog_.get(), "response", G_CALLBACK(&AboutBox::OnResponse), this);
    gtk_widget_show_all(dialog_.get());
    gtk_window_present(window);
}

void AboutBox::Close() {
    dialog_.reset();
}

void AboutBox::OnResponse(GtkDialog* /*dialog*/, gint /*responseId*/, gpointer self) {
    // This runs inside the dialog's own signal emission, during which GObject holds a reference to
    // it, so destroying it here is allowed.
    static_cast<AboutBox*>(self)->Close();
}

}  // namespace Tray
