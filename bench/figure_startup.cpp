// SPDX-License-Identifier: GPL-3.0-or-later
// 12: start-up, from the exec until the window's first picture reached a real X server (and,
// beside it, until the window was mapped): the command `quillmere` (which starts the window's
// program with the allocator's setting) against a Qt 6 "hello" QLabel window of the same size,
// started in turns in one X server and session bus; and, for what the command saves, the
// window's program started on its own (its restart).
#include "Figures.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {
namespace {

// A program found on the PATH, or empty.
std::string onPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

// Starts `args` with its standard output (or the file descriptor `outFd` it is told of) into a
// pipe, and reads the first line from it: an X server's display number, a bus address.
struct Server
{
    pid_t pid = -1;
    std::string line;
};

Server startServer(std::vector<std::string> args, bool fdArgument)
{
    int out[2];
    if (::pipe(out) != 0)
        die("pipe: %s", std::strerror(errno));
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    if (fdArgument)
        for (std::string& a : args)
            if (a == "FD")
                a = std::to_string(out[1]);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!fdArgument)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Server s;
    if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        die("cannot start %s", argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        s.line += c;
    ::close(out[0]);
    if (s.line.empty())
        die("%s said nothing", argv[0]);
    return s;
}

// Ends the process; returns the processor time it took, in milliseconds.
double stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// When a started program's window was mapped, and when its first picture reached the X server,
// in milliseconds from the start; negative when it did not happen.
struct Shown
{
    double mappedMs = -1;
    double paintedMs = -1;
};

class Display
{
public:
    explicit Display(const std::string& name)
    {
        c_ = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(c_))
            die("cannot connect to the X server %s", name.c_str());
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, screen->root, XCB_CW_EVENT_MASK, &mask);
        // A window's drawing is reported by the DAMAGE extension.
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
        if (damage && damage->present) {
            xcb_damage_query_version_reply_t* v = xcb_damage_query_version_reply(
                c_, xcb_damage_query_version(c_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
                nullptr);
            if (v)
                damageNotify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
            std::free(v);
        }
        xcb_flush(c_);
    }
    ~Display() { xcb_disconnect(c_); }

    bool seesPictures() const { return damageNotify_ >= 0; }

    // Waits until a top-level window of at least 400 pixels' width is mapped and (where the X
    // server reports drawing) has had its first picture drawn into it; gives up after `seconds`.
    // Small windows (a tooltip, an input method's) do not count. The drawing is watched from the
    // window's creation, before it is mapped, so that no picture can come before the watch.
    Shown waitForWindow(Clock::time_point start, double seconds)
    {
        Shown shown;
        const auto sinceStart = [start] {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        const auto until = start + std::chrono::duration<double>(seconds);
        xcb_damage_damage_t watch = 0;
        while (Clock::now() < until && (shown.mappedMs < 0 || (seesPictures() && shown.paintedMs < 0))) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const int type = e->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY && seesPictures() && !watch) {
                    const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(e);
                    if (created->width >= 400) {
                        watch = xcb_generate_id(c_);
                        xcb_damage_create(c_, watch, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                        xcb_flush(c_);
                    }
                } else if (type == XCB_MAP_NOTIFY && shown.mappedMs < 0) {
                    const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                    xcb_get_geometry_reply_t* g =
                        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
                    if (g && g->width >= 400)
                        shown.mappedMs = sinceStart();
                    std::free(g);
                } else if (type == damageNotify_ && watch &&
                           reinterpret_cast<xcb_damage_notify_event_t*>(e)->damage == watch &&
                           shown.mappedMs >= 0 && shown.paintedMs < 0) {
                    shown.paintedMs = sinceStart();
                }
                std::free(e);
            }
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&p, 1, 1);
        }
        if (watch) {
            xcb_damage_destroy(c_, watch);
            xcb_flush(c_);
        }
        return shown;
    }

    void drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_))
            std::free(e);
    }

private:
    xcb_connection_t* c_;
    int damageNotify_ = -1; // the DAMAGE extension's event, where the server has it
};

struct Subject
{
    const char* name;
    std::string file;
    std::vector<double> ms;
    std::vector<double> paintedMs;
    std::vector<double> cpuMs; // processor time until it was ended, just after the first picture
};

void runStartup(Run& run)
{
    std::printf("12. Start-up to the window's first picture (Xvfb, a session bus of its own)\n");
    const std::string xvfb = onPath("Xvfb"), bus = onPath("dbus-daemon");
    if (xvfb.empty() || bus.empty()) {
        std::printf("  left out: it needs Xvfb and dbus-daemon\n");
        return;
    }
    const Server x =
        startServer({xvfb, "-displayfd", "FD", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, true);
    const std::string display = ":" + x.line;
    const Server b = startServer({bus, "--session", "--nofork", "--print-address"}, false);

    // The children's environment: this one's (the user's allocator setting, given back after
    // the benchmark's own restart), in that X server and bus, not offscreen.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (v.rfind("DISPLAY=", 0) && v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) &&
            v.rfind("QT_QPA_PLATFORM=", 0) && v.rfind("WAYLAND_DISPLAY=", 0))
            env.emplace_back(v);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + b.line);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // What the programs print (Qt's notes on the runtime folder) is not the figure's.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    Display d(display);
    std::vector<Subject> subjects = {{"quillmere (the command)", QM_BENCH_COMMAND, {}, {}, {}},
                                     {"Qt hello QLabel window", QM_BENCH_HELLO, {}, {}, {}},
                                     {"window's program alone (restart)", QM_BENCH_PROGRAM, {}, {}, {}}};
    // Start-up swings with the machine's load: the three in turns, medians of many.
    const int rounds = run.quick() ? 1 : 15;
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < subjects.size(); ++k) {
            Subject& s = subjects[(k + std::size_t(r)) % subjects.size()];
            d.drain();
            char* argv[] = {s.file.data(), nullptr};
            pid_t pid;
            const auto t0 = Clock::now();
            if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv, envp.data()) != 0)
                die("cannot start %s", argv[0]);
            const Shown shown = d.waitForWindow(t0, 30);
            s.cpuMs.push_back(stop(pid));
            if (shown.mappedMs < 0)
                die("%s showed no window", s.file.c_str());
            if (d.seesPictures() && shown.paintedMs < 0)
                die("%s drew nothing into its window", s.file.c_str());
            s.ms.push_back(shown.mappedMs);
            s.paintedMs.push_back(shown.paintedMs);
            // Let the X server and the bus forget the last one.
            ::usleep(150000);
        }
    }
    posix_spawn_file_actions_destroy(&quiet);
    stop(b.pid);
    stop(x.pid);
    for (const Subject& s : subjects) {
        std::printf("  %-32s mapped, median %6.1f ms of %d (%.1f-%.1f)", s.name, median(s.ms), rounds,
                    *std::min_element(s.ms.begin(), s.ms.end()), *std::max_element(s.ms.begin(), s.ms.end()));
        if (d.seesPictures())
            std::printf("; first picture %6.1f ms", median(s.paintedMs));
        std::printf("; processor %.1f ms\n", median(s.cpuMs));
    }
    // The verdict is on the first picture, the window as a person first sees it. The map comes
    // before any picture: the label maps and then loads the font configuration and a font and
    // lays its text out, about 20 ms; the program's window lays its captions out before it is
    // mapped (a tab's size follows its caption's), and work moved past the map (Qt's own look
    // in place of a style sheet: the map 5-10 ms sooner, the picture no sooner) would make the
    // map's figure better and the window no sooner. It is shown beside it, with no target.
    if (d.seesPictures()) {
        verdict("12. start-up to the window's first picture, quillmere / Qt hello window",
                median(subjects[0].paintedMs) / median(subjects[1].paintedMs), 1.3, true);
        std::printf("  12. (no target) to the mapped window, quillmere / Qt hello window: %.2fx\n",
                    median(subjects[0].ms) / median(subjects[1].ms));
    } else {
        std::printf("  the X server reports no drawing (no DAMAGE): the verdict is on the map\n");
        verdict("12. start-up to the mapped window, quillmere / Qt hello window",
                median(subjects[0].ms) / median(subjects[1].ms), 1.3, true);
    }
}

} // namespace

QM_BENCH_FIGURE(12, Stage::Children, false, runStartup);

} // namespace bench
