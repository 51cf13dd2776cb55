#pragma once
// One program per data folder. The first start holds a lock in the folder for
// as long as its process lives (the system lets it go however the process
// ends) and listens on a socket in a folder of the user's own; a later start
// on the same data folder asks it there to bring its window forward, and ends.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

namespace wm::shell {

// How much of the window's loop the socket may take: a later start sends its
// request at once, so a peer that sends none is dropped after `patience`, and
// beyond `peers` waiting at once the one waiting longest gives way.
struct ServeLimits {
    std::size_t peers = 16;
    std::chrono::milliseconds patience{1000};
};

class InstanceClaim {
public:
    // Takes the lock of `data_dir` (making the folder when missing) and starts
    // listening for later starts under `socket_dir`. Nothing when another
    // program holds the lock; an error when the lock cannot be taken at all.
    // Listening is best effort: without it the claim still holds (`listening`).
    static Result<std::optional<InstanceClaim>> take(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& socket_dir);

    InstanceClaim(InstanceClaim&&) noexcept;
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    InstanceClaim(const InstanceClaim&) = delete;
    ~InstanceClaim();

    bool listening() const { return static_cast<bool>(listener_); }
    // Why it does not listen (empty when it does).
    const std::string& listen_error() const { return listen_error_; }

    // Answers later starts from the default main context, never waiting there
    // for a peer: `present` runs on the loop's thread with the start's
    // startup-notification id (may be empty).
    void serve(std::function<void(std::string_view startup_id)> present, ServeLimits limits = {});

    // Stops answering and removes the socket; the folder stays held until the
    // claim goes. The destructor does the same.
    void stop_listening();

private:
    InstanceClaim(UniqueFd lock, UniqueFd listener, std::filesystem::path socket, std::string listen_error);

    UniqueFd lock_, listener_;
    std::filesystem::path socket_;
    std::string listen_error_;
    struct Serving;
    std::unique_ptr<Serving> serving_;
};

// The socket of the program holding `data_dir`, under `socket_dir`.
Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& socket_dir);

// Asks the program holding `data_dir` to bring its window forward, passing
// `startup_id`; waits up to `patience` for it to say it did, asking again when
// it let the request go unread (as it does when many connect at once).
Result<void> ask_to_present(const std::filesystem::path& data_dir, const std::filesystem::path& socket_dir,
                            std::string_view startup_id, std::chrono::milliseconds patience);

}  // namespace wm::shell
