#include "startup.h"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "dispatcher.h"
#include "gtk_dialogs.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "single_instance.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;

// How long a second start waits for the running program to bring its window forward.
constexpr auto kPresentPatience = 5s;

[[noreturn]] void fatal(const char* what, const std::string& detail) {
    std::fprintf(stderr, "wayfarrow-maps: %s: %s\n", what, detail.c_str());
    std::exit(1);
}

struct StartupJob {
    const ContextBuilder* builder;
    std::optional<AppConfig> config;
};

void* context_thread_body(void* data) {
    auto* job = static_cast<StartupJob*>(data);
    // An exception must not end the process from this thread: it ends as a failed build.
    try {
        auto config = (*job->builder)();
        if (config) job->config = std::move(*config);
        else std::fprintf(stderr, "wayfarrow-maps: building the configuration failed: %s\n", config.error().c_str());
    } catch (const std::exception& e) {
        job->config.reset();
        std::fprintf(stderr, "wayfarrow-maps: building the configuration failed: %s\n", e.what());
    } catch (...) {
        job->config.reset();
        std::fprintf(stderr, "wayfarrow-maps: building the configuration failed: an unknown exception\n");
    }
    return nullptr;
}

// One program per data folder: the claim of this start, or the end of the process
// when another program has the folder (its window brought forward when it answers).
std::optional<InstanceClaim> claim_data_dir(const AppConfig& config) {
    auto data = program_data_dir(config.identifier);
    if (!data) return std::nullopt;  // the commands report the missing folder themselves
    const std::filesystem::path sockets = std::filesystem::path(g_get_user_runtime_dir()) / config.identifier;
    auto claim = InstanceClaim::take(*data, sockets);
    if (!claim) {
        std::fprintf(stderr, "wayfarrow-maps: %s; starting without the check for another running program\n",
                     claim.error().c_str());
        return std::nullopt;
    }
    if (*claim) {
        if (!(*claim)->listening())
            std::fprintf(stderr, "wayfarrow-maps: a later start cannot reach this one: %s\n",
                         (*claim)->listen_error().c_str());
        return std::move(*claim);
    }
    const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
    auto asked = ask_to_present(*data, sockets, startup_id ? startup_id : "", kPresentPatience);
    if (asked) {
        std::fprintf(stderr, "%s is already running with the data folder %s; its window was brought forward.\n",
                     config.product_name.c_str(), data->c_str());
        std::fflush(stderr);
        std::_Exit(0);
    }
    std::fprintf(stderr, "%s is already running with the data folder %s, but it did not come forward: %s.\n",
                 config.product_name.c_str(), data->c_str(), asked.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

AppConfig build_context_on_startup_thread(const ContextBuilder& builder) {
    StartupJob job{&builder, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStartupStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread_body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal("could not create a thread with an 8 MiB stack", std::strerror(rc));
    rc = pthread_join(thread, nullptr);
    if (rc != 0) fatal("waiting for the start-up thread failed", std::strerror(rc));
    if (!job.config) {
        std::fprintf(stderr, "The generated configuration failed during its creation.\n");
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*job.config);
}

ProgramServices program_services(std::shared_ptr<Shell*> shell_slot) {
    // The dialogs sit over the window, which exists only once the loop runs.
    return ProgramServices{
        system_opener(),
        std::make_shared<GtkDialogService>(
            [shell_slot]() -> GtkWindow* { return *shell_slot ? (*shell_slot)->window() : nullptr; }),
        std::make_shared<const Dispatcher>(command_table()),
    };
}

Result<ShellBuilder> prepare_builder(ProgramServices services) {
    auto builder = ShellBuilder::create();
    if (!builder) return builder;
    builder->add_opener(std::move(services.opener));
    builder->add_dialogs(std::move(services.dialogs));
    builder->setup(build_menu);
    builder->invoke_handler(std::move(services.dispatcher));
    return builder;
}

void run(const ContextBuilder& context_builder, Settings settings) {
    auto shell_slot = std::make_shared<Shell*>(nullptr);
    auto builder = prepare_builder(program_services(shell_slot));
    if (!builder) fatal("starting the shell failed", builder.error());

    AppConfig config = build_context_on_startup_thread(context_builder);
    // Held for the process's life: the process ends with _Exit below.
    std::optional<InstanceClaim> claim = claim_data_dir(config);

    auto shell = builder->build(std::move(config), std::move(settings));
    if (!shell) {
        if (claim) claim->stop_listening();
        fatal("running the application failed", shell.error());
    }
    *shell_slot = shell->get();
    if (claim) claim->serve([s = shell->get()](std::string_view startup_id) { s->present(startup_id); });
    // A signal to end the program goes the way of its Quit item, so that the
    // programs it started (a map compile in a group of its own) end with it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(signal, +[](gpointer app) -> gboolean {
            static_cast<Shell*>(app)->quit();
            return G_SOURCE_CONTINUE;
        }, shell->get());
    (*shell)->run();
    // Nothing answers later starts any more; the folder stays held until the
    // process has ended what it started.
    if (claim) claim->stop_listening();
    // The application quit. Every change was written when it happened, so
    // nothing is left to save; a command still running (a map build can take
    // minutes) must not keep the process alive after its window is gone, nor
    // leave the programs it started running without it.
    (*shell)->app().running_children().end_all();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace wm::shell
