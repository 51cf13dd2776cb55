#pragma once
// The native dialogs: GTK file choosers and message dialogs over the window.
#include <functional>

#include <gtk/gtk.h>

#include "shell_services.h"

namespace wm::shell {

class GtkDialogService final : public DialogService {
public:
    // `parent` gives the window to put the dialogs over (may give null before it exists).
    explicit GtkDialogService(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    void open(const OpenRequest& request, std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void save(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) override;
    void message(const MessageRequest& request, std::function<void(bool)> done) override;

private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace wm::shell
