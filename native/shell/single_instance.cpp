#include "single_instance.h"

#include <glib-unix.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "process.h"

namespace wm::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kAsk = "present";
constexpr std::string_view kAnswer = "presented\n";
constexpr std::size_t kLongestLine = 512;
// A start's request comes at once; a peer that sends nothing holds the window's loop no longer.
constexpr int kReadMillis = 500;

std::string errno_text() { return system_error_text(errno); }

// A startup-notification id is printable ASCII without spaces; anything else is dropped.
std::string clean_startup_id(std::string_view id) {
    if (id.size() > 256) return {};
    for (char c : id)
        if (c <= ' ' || c > '~') return {};
    return std::string(id);
}

// The folder of the sockets: made when missing, and only used when it is a
// folder of this user that nobody else may enter.
Result<void> own_folder(const fs::path& folder) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text());
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return fail(errno_text());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(fmt::format("{} is not a folder of this user's own", folder.string()));
    return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path) return fail(fmt::format("{} is too long for a socket", path.string()));
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return address;
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

Result<UniqueFd> listen_at(const fs::path& data_dir, const fs::path& socket_dir) {
    if (auto own = own_folder(socket_dir); !own) return std::move(own).take_error();
    auto path = instance_socket_path(data_dir, socket_dir);
    if (!path) return std::move(path).take_error();
    auto address = socket_address(*path);
    if (!address) return std::move(address).take_error();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(errno_text());
    // Holding the lock, this program is the only one that binds here: what is
    // there is left by one that ended.
    ::unlink(path->c_str());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return fail(errno_text());
    return fd;
}

// One line of the peer, without its end; empty when none came in time.
std::string read_line(int fd, std::chrono::milliseconds patience) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (line.size() < kLongestLine) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buffer[128];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    }
    return {};
}

void send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

struct InstanceClaim::Serving {
    int listener = -1;
    std::function<void(std::string_view)> present;
    guint source = 0;

    ~Serving() {
        if (source) g_source_remove(source);
    }

    void answer(int fd) {
        if (!peer_is_this_user(fd)) return;
        std::string line = read_line(fd, std::chrono::milliseconds(kReadMillis));
        std::string_view ask(line);
        if (ask.substr(0, kAsk.size()) != kAsk) return;
        ask.remove_prefix(kAsk.size());
        if (!ask.empty() && ask.front() != ' ') return;
        if (!ask.empty()) ask.remove_prefix(1);
        present(clean_startup_id(ask));
        send_all(fd, kAnswer);
    }

    static gboolean on_ready(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Serving*>(data);
        for (;;) {
            UniqueFd peer(::accept4(self->listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) {
                if (errno == EINTR) continue;
                break;  // nothing more waiting (or a peer that left already)
            }
            self->answer(peer.get());
        }
        return G_SOURCE_CONTINUE;
    }
};

InstanceClaim::InstanceClaim(UniqueFd lock, UniqueFd listener, std::string listen_error)
    : lock_(std::move(lock)), listener_(std::move(listener)), listen_error_(std::move(listen_error)) {}

InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;

InstanceClaim::~InstanceClaim() = default;

Result<std::optional<InstanceClaim>> InstanceClaim::take(const fs::path& data_dir, const fs::path& socket_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail(fmt::format("The data folder {} cannot be made: {}", data_dir.string(), system_error_text(ec.value())));
    const fs::path lock_path = data_dir / kLockName;
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(fmt::format("The lock {} cannot be opened: {}", lock_path.string(), errno_text()));
    int rc;
    do rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstanceClaim>();
        return fail(fmt::format("The lock {} cannot be taken: {}", lock_path.string(), errno_text()));
    }
    auto listener = listen_at(data_dir, socket_dir);
    if (!listener) return std::optional<InstanceClaim>(InstanceClaim(std::move(lock), UniqueFd(), listener.error()));
    return std::optional<InstanceClaim>(InstanceClaim(std::move(lock), std::move(*listener), std::string()));
}

void InstanceClaim::serve(std::function<void(std::string_view)> present) {
    if (!listener_ || serving_) return;
    serving_ = std::make_unique<Serving>();
    serving_->listener = listener_.get();
    serving_->present = std::move(present);
    serving_->source = g_unix_fd_add(listener_.get(), G_IO_IN, &Serving::on_ready, serving_.get());
}

Result<fs::path> instance_socket_path(const fs::path& data_dir, const fs::path& socket_dir) {
    // Named after the folder itself, so every path that leads to it meets here.
    struct stat st;
    if (::stat(data_dir.c_str(), &st) != 0) return fail(errno_text());
    return socket_dir / fmt::format("{:x}-{:x}.socket", static_cast<unsigned long long>(st.st_dev),
                                    static_cast<unsigned long long>(st.st_ino));
}

Result<void> ask_to_present(const fs::path& data_dir, const fs::path& socket_dir, std::string_view startup_id,
                            std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto path = instance_socket_path(data_dir, socket_dir);
    if (!path) return std::move(path).take_error();
    auto address = socket_address(*path);
    if (!address) return std::move(address).take_error();
    if (auto own = own_folder(socket_dir); !own) return std::move(own).take_error();
    // The first start may hold the lock a moment before it listens.
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return fail(errno_text());
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            if (!peer_is_this_user(fd.get())) return fail("its socket belongs to another user");
            send_all(fd.get(), fmt::format("{} {}\n", kAsk, clean_startup_id(startup_id)));
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (read_line(fd.get(), std::max(left, std::chrono::milliseconds(kReadMillis))) + "\n" == kAnswer) return {};
            return fail("it did not answer");
        }
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) return fail(errno_text());
        if (std::chrono::steady_clock::now() >= deadline) return fail("it did not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace wm::shell
