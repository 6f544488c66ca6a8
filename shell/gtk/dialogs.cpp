// The native multi-file open dialog.
#include <future>
#include <string>
#include <vector>

#include "shell/gtk/file_filter.h"
#include "shell/gtk/shell_state.h"
#include "shell/gtk/ui_thread.h"

namespace shell::gtk {

namespace {

struct DialogRequest {
    std::promise<ov::Result<std::vector<std::string>>> done;
};

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    std::vector<std::string> files;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* list = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* l = list; l; l = l->next) {
            files.emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(list);
    }
    request->done.set_value(std::move(files));
    g_object_unref(dialog);
}

}  // namespace

ov::Result<std::vector<std::string>> GtkContext::openMultipleFiles(const OpenDialogOptions& options) {
    DialogRequest request;
    auto future = request.done.get_future();
    auto state = state_;
    ui::invoke([state, &request, options]() {
        if (!isAlive(state)) {
            request.done.set_value(ov::Error("窗口已关闭"));
            return;
        }
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            options.title.c_str(), GTK_WINDOW(state->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
        gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles ? TRUE : FALSE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        for (const auto& f : options.filters) gtk_file_chooser_add_filter(chooser, newFileFilter(f));
        g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), &request);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return future.get();
}

}  // namespace shell::gtk
