#include "single_instance.h"

#include <glib-unix.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "gobject_ptr.h"
#include "process.h"

namespace wm::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockName = "instance.lock";
constexpr std::string_view kAsk = "present";
constexpr std::string_view kAnswer = "presented\n";
constexpr std::size_t kLongestLine = 512;
// Connections taken per turn of the loop: a flood of them waits for the next turn.
constexpr int kAcceptsPerTurn = 16;
// How long an asking start waits for its answer at least, and between tries.
constexpr auto kLeastAnswerWait = std::chrono::milliseconds(500);
constexpr auto kPauseBetweenTries = std::chrono::milliseconds(50);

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

struct Listening {
    UniqueFd fd;
    fs::path path;
};

Result<Listening> listen_at(const fs::path& data_dir, const fs::path& socket_dir) {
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
        ::listen(fd.get(), SOMAXCONN) != 0)
        return fail(errno_text());
    return Listening{std::move(fd), std::move(*path)};
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// Waits for `events` on `fd` until `deadline`; false when they did not come.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = left_until(deadline);
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// One line of the peer, without its end; empty when none came by `deadline`.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    while (line.size() < kLongestLine) {
        if (!wait_for(fd, POLLIN, deadline)) return {};
        char buffer[128];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return {};
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    }
    return {};
}

bool send_all(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait_for(fd, POLLOUT, deadline)) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The request in `line`: the startup id it carries, or nothing when it is none.
std::optional<std::string> asked_to_present(std::string_view ask) {
    if (ask.substr(0, kAsk.size()) != kAsk) return std::nullopt;
    ask.remove_prefix(kAsk.size());
    if (!ask.empty() && ask.front() != ' ') return std::nullopt;
    if (!ask.empty()) ask.remove_prefix(1);
    return clean_startup_id(ask);
}

}  // namespace

// Everything here runs on the loop's thread and none of it waits: each peer is
// read as its bytes come, and the socket's sources run after the window's own.
struct InstanceClaim::Serving {
    struct Peer {
        Serving* owner;
        UniqueFd fd;
        gint64 deadline;  // monotonic microseconds
        std::string line;
        AttachedSource source;
    };
    enum class Read { Waiting, Done };

    int listener = -1;
    ServeLimits limits;
    std::function<void(std::string_view)> present;
    AttachedSource listening;
    std::list<Peer> peers;  // the one waiting longest first

    Serving(int fd, ServeLimits l, std::function<void(std::string_view)> p)
        : listener(fd), limits(l), present(std::move(p)) {
        listening.reset(g_unix_fd_source_new(listener, G_IO_IN));
        g_source_set_priority(listening.get(), G_PRIORITY_LOW);
        g_source_set_callback(listening.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                  static_cast<Serving*>(self)->accept_waiting();
                                  return G_SOURCE_CONTINUE;
                              }),
                              this, nullptr);
        g_source_attach(listening.get(), nullptr);
    }
    ~Serving() {
        listening.reset();
        peers.clear();
    }

    void accept_waiting() {
        for (int taken = 0; taken < kAcceptsPerTurn;) {
            UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // nothing more waiting, or no descriptor left for now
            }
            ++taken;
            if (peer_is_this_user(fd.get())) take(std::move(fd));
        }
    }

    void take(UniqueFd fd) {
        Peer peer{this, std::move(fd), g_get_monotonic_time() + limits.patience.count() * 1000, {}, {}};
        // A start sends its request with its connection: mostly it is here already.
        if (read(peer) == Read::Done) return;
        // The one waiting longest gives way, once it has had a last look.
        while (!peers.empty() && peers.size() >= limits.peers) {
            read(peers.front());
            peers.pop_front();
        }
        if (limits.peers == 0) return;
        Peer& kept = peers.emplace_back(std::move(peer));
        kept.source.reset(g_unix_fd_source_new(kept.fd.get(), G_IO_IN));
        g_source_set_priority(kept.source.get(), G_PRIORITY_LOW);
        g_source_set_ready_time(kept.source.get(), kept.deadline);
        g_source_set_callback(kept.source.get(), G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer data) -> gboolean {
                                  auto* p = static_cast<Peer*>(data);
                                  p->owner->on_peer(*p);
                                  return G_SOURCE_CONTINUE;  // a peer that is done has gone with its source
                              }),
                              &kept, nullptr);
        g_source_attach(kept.source.get(), nullptr);
    }

    // Its bytes came, or its time is up.
    void on_peer(Peer& peer) {
        if (read(peer) == Read::Waiting && g_get_monotonic_time() < peer.deadline) return;
        peers.remove_if([&](const Peer& p) { return &p == &peer; });
    }

    // Reads what the peer has sent and answers it once its line is whole.
    Read read(Peer& peer) {
        while (peer.line.size() < kLongestLine) {
            char buffer[128];
            ssize_t n = ::recv(peer.fd.get(), buffer, std::min(sizeof buffer, kLongestLine - peer.line.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return Read::Waiting;
            if (n <= 0) return Read::Done;
            peer.line.append(buffer, static_cast<std::size_t>(n));
            if (auto end = peer.line.find('\n'); end != std::string::npos) {
                if (auto id = asked_to_present(std::string_view(peer.line).substr(0, end))) {
                    present(*id);
                    // Ten bytes into a socket nothing was written to: they fit, or the peer is gone.
                    send_all(peer.fd.get(), kAnswer, std::chrono::steady_clock::now());
                }
                return Read::Done;
            }
        }
        return Read::Done;
    }
};

InstanceClaim::InstanceClaim(UniqueFd lock, UniqueFd listener, fs::path socket, std::string listen_error)
    : lock_(std::move(lock)),
      listener_(std::move(listener)),
      socket_(std::move(socket)),
      listen_error_(std::move(listen_error)) {}

InstanceClaim::InstanceClaim(InstanceClaim&&) noexcept = default;

InstanceClaim::~InstanceClaim() { stop_listening(); }

void InstanceClaim::stop_listening() {
    serving_.reset();
    // Still holding the lock: nobody else has bound a socket there since.
    if (listener_ && !socket_.empty()) ::unlink(socket_.c_str());
    listener_.reset();
}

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
    auto listening = listen_at(data_dir, socket_dir);
    if (!listening)
        return std::optional<InstanceClaim>(InstanceClaim(std::move(lock), UniqueFd(), fs::path(), listening.error()));
    return std::optional<InstanceClaim>(
        InstanceClaim(std::move(lock), std::move(listening->fd), std::move(listening->path), std::string()));
}

void InstanceClaim::serve(std::function<void(std::string_view)> present, ServeLimits limits) {
    if (!listener_ || serving_) return;
    serving_ = std::make_unique<Serving>(listener_.get(), limits, std::move(present));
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
    const std::string ask = fmt::format("{} {}\n", kAsk, clean_startup_id(startup_id));
    // The first start may hold the lock a moment before it listens; a busy one
    // may let a request go unread.
    for (bool first = true;; first = false) {
        if (!first) {
            auto left = left_until(deadline);
            if (left.count() <= 0) return fail("it did not answer");
            std::this_thread::sleep_for(std::min(kPauseBetweenTries, left));
        }
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return fail(errno_text());
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            // Not listening (yet), or too many waiting to be taken.
            if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) continue;
            return fail(errno_text());
        }
        if (!peer_is_this_user(fd.get())) return fail("its socket belongs to another user");
        const auto answer_by = std::max(deadline, std::chrono::steady_clock::now() + kLeastAnswerWait);
        if (!send_all(fd.get(), ask, answer_by)) continue;
        if (read_line(fd.get(), answer_by) + "\n" == kAnswer) return {};
    }
}

}  // namespace wm::shell
