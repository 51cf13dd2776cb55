/*
 * Completes a chosen save path with the first filter's extension. The dialog confirmed replacing
 * only the name as typed, so when the completed name already exists, the user is asked again
 * before it is returned.
 */
#include "save_dialog.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "unicode.h"

namespace wm::shell {

std::string with_extension(const std::string& path, const std::string& extension) {
    // With extension "png", "Map.PNG" stays as it is and "map" becomes "map.png".
    if (extension.empty() || to_lower_unicode(path).ends_with("." + to_lower_unicode(extension))) return path;
    return path + "." + extension;
}

void save_with_extension(const std::shared_ptr<DialogService>& dialogs, const SaveRequest& request,
                         std::function<void(std::optional<std::string>)> done) {
    std::string extension;
    if (!request.filters.empty() && !request.filters.front().extensions.empty())
        extension = request.filters.front().extensions.front();
    std::string title = request.title;
    dialogs->save(request, [dialogs, extension, title, done = std::move(done)](std::optional<std::string> chosen) {
        if (!chosen) return done(std::nullopt);
        std::string path = with_extension(*chosen, extension);
        struct stat st;
        // A name left unchanged was already confirmed by the dialog. If lstat fails, nothing is at
        // the completed name; because lstat does not follow links, a dangling symlink still counts
        // as taken.
        if (path == *chosen || ::lstat(path.c_str(), &st) != 0) return done(std::move(path));
        MessageRequest question{
            fmt::format("A file named “{}” already exists. Do you want to replace it?",
                        std::filesystem::path(path).filename().string()),
            title, MessageKind::Warning, true};
        dialogs->message(question, [path = std::move(path), done](bool replace) {
            done(replace ? std::optional<std::string>(path) : std::nullopt);
        });
    });
}

}  // namespace wm::shell
