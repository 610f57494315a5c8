// A desktop for whole-program tests: a virtual display whose screen can be read back, a session bus
// with the accessibility bus behind it, and per program a sound server of its own whose output can be
// recorded. The test drives the programs only through what their windows offer to assistive
// technology (AT-SPI), as a user of a screen reader would, and looks at the screen and the speakers.
#pragma once

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/MediaStamp.h"

extern char **environ;

namespace zv::test {

// A child process with its own environment additions; ended (SIGTERM, then SIGKILL) with the object.
class Child {
public:
    Child() = default;
    Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
          const std::string &log, int out_fd = -1) {
        std::map<std::string, std::string> all;
        for (char **e = environ; *e; ++e) {
            const std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        // an empty value takes the variable away
        for (const auto &[k, v] : env)
            if (v.empty())
                all.erase(k);
            else
                all[k] = v;
        std::vector<std::string> envs;
        for (const auto &[k, v] : all) envs.push_back(k + "=" + v);
        std::vector<char *> a, e;
        std::vector<std::string> args = argv;
        for (auto &s : args) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto &s : envs) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawnp(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(Child &&o) noexcept : pid_(o.pid_) { o.pid_ = 0; }
    Child &operator=(Child &&o) noexcept {
        Stop();
        pid_ = o.pid_;
        o.pid_ = 0;
        return *this;
    }
    ~Child() { Stop(); }

    pid_t pid() const { return pid_; }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (::kill(pid_, 0) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Waits for pred, giving up after patience_ms (a bound for broken runs, not a measure of speed).
inline bool Eventually(const std::function<bool()> &pred, int patience_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

inline std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The virtual display and the session bus. The screen is the display's own frame buffer file.
class Desktop {
public:
    explicit Desktop(const std::string &dir) : dir_(dir) {
        std::filesystem::create_directories(dir);
        ::mkdir((dir + "/fb").c_str(), 0700);
        ::mkdir((dir + "/run").c_str(), 0700);
        int fds[2];
        if (::pipe(fds) != 0) return;
        // the display picks a free number and tells it on the pipe
        xvfb_ = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2080x1024x24", "-fbdir",
                       dir + "/fb", "-nolisten", "tcp"},
                      {}, dir + "/xvfb.log");
        ::close(fds[1]);
        display_ = ":" + Trimmed(ReadLine(fds[0]));
        ::close(fds[0]);
        if (::pipe(fds) != 0) return;
        bus_ = Child({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
                     {{"DISPLAY", display_}, {"XDG_RUNTIME_DIR", dir + "/run"}}, dir + "/dbus.log");
        ::close(fds[1]);
        bus_address_ = Trimmed(ReadLine(fds[0]));
        ::close(fds[0]);
    }
    bool ok() const { return display_.size() > 1 && !bus_address_.empty(); }
    const std::string &display() const { return display_; }
    const std::string &bus() const { return bus_address_; }
    pid_t server_pid() const { return xvfb_.pid(); }

    // A part of the screen as it is now: read straight from the display's frame buffer, which
    // the file maps, so a grab costs only the rows it reads.
    QImage Grab(const QRect &r) const {
        if (!Map()) return {};
        const auto *raw = static_cast<const uint8_t *>(map_);
        auto be32 = [&](size_t i) {
            const uint8_t *p = raw + 4 * i;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t header = be32(0), width = be32(4), height = be32(5), bpp = be32(11), line = be32(12),
                       colours = be32(19);
        const size_t start = header + size_t(colours) * 12;
        if (bpp != 32 || map_size_ < start + size_t(line) * height) return {};
        const QRect area = r.intersected(QRect(0, 0, int(width), int(height)));
        if (area.isEmpty()) return {};
        const QImage screen(raw + start, int(width), int(height), int(line), QImage::Format_RGB32);
        return screen.copy(area);
    }
    // The stand-in camera's stamp in the picture shown at r (screen coordinates), read in place.
    std::optional<stamp::Stamp> ReadStamp(const QRect &r) const {
        if (!Map()) return std::nullopt;
        const auto *raw = static_cast<const uint8_t *>(map_);
        auto be32 = [&](size_t i) {
            const uint8_t *p = raw + 4 * i;
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        };
        const uint32_t header = be32(0), width = be32(4), height = be32(5), bpp = be32(11), line = be32(12),
                       colours = be32(19);
        const size_t start = header + size_t(colours) * 12;
        if (bpp != 32 || map_size_ < start + size_t(line) * height) return std::nullopt;
        if (r.isEmpty() || r.left() < 0 || r.top() < 0 || r.right() >= int(width) ||
            r.bottom() >= int(height))
            return std::nullopt;
        return stamp::Decode(r.width(), r.height(), [&](int x, int y) {
            const uint8_t *p = raw + start + size_t(r.top() + y) * line + size_t(r.left() + x) * 4;
            return (p[2] * 11 + p[1] * 16 + p[0] * 5) / 32;  // blue, green, red, unused
        });
    }
    ~Desktop() {
        if (map_) ::munmap(map_, map_size_);
    }

private:
    static std::string ReadLine(int fd) {
        std::string s;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n') s += c;
        return s;
    }
    static std::string Trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    bool Map() const {
        if (map_) return true;
        const int fd = ::open((dir_ + "/fb/Xvfb_screen0").c_str(), O_RDONLY);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 100) {
            void *m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) {
                map_ = m;
                map_size_ = size_t(st.st_size);
            }
        }
        ::close(fd);
        return map_ != nullptr;
    }

    std::string dir_, display_, bus_address_;
    mutable void *map_ = nullptr;
    mutable size_t map_size_ = 0;
    Child xvfb_, bus_;
};

// A sound server of one program: its speakers are a sink whose output the test records.
class Speakers {
public:
    explicit Speakers(const std::string &dir) : dir_(dir) {
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        server_ = Child({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                         "-L", "module-null-sink sink_name=speakers", "-L",
                         "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1"},
                        // a sound server of its own, not one on the test's session bus
                        {{"HOME", dir}, {"XDG_RUNTIME_DIR", dir}, {"DBUS_SESSION_BUS_ADDRESS", ""}},
                        dir + "/pulse.log");
        Eventually([&] { return ::access((dir + "/native").c_str(), F_OK) == 0; }, 20000);
    }
    std::string address() const { return "unix:" + dir_ + "/native"; }
    pid_t pid() const { return server_.pid(); }

    // What comes out of the speakers from now on, as mono samples at 11025 Hz, delivered within a few
    // tens of milliseconds, so that a sample's index tells when it was heard.
    class Recording {
    public:
        explicit Recording(const Speakers &s) : file_(s.dir_ + "/recorded.raw") {
            ::unlink(file_.c_str());
            const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            rec_ = Child({"parec", "--raw", "--latency-msec=20", "--format=s16le", "--channels=1",
                          "--rate=11025", "-d", "speakers.monitor"},
                         {{"PULSE_SERVER", s.address()},
                          {"HOME", s.dir_},
                          {"XDG_RUNTIME_DIR", s.dir_},
                          {"DBUS_SESSION_BUS_ADDRESS", ""}},
                         s.dir_ + "/parec.log", fd);
            ::close(fd);
        }
        size_t Count() const {
            struct stat st {};
            return ::stat(file_.c_str(), &st) == 0 ? size_t(st.st_size) / 2 : 0;
        }
        std::vector<int16_t> Samples() const {
            const std::string raw = ReadAll(file_);
            std::vector<int16_t> samples(raw.size() / 2);
            std::memcpy(samples.data(), raw.data(), samples.size() * 2);
            return samples;
        }

    private:
        std::string file_;
        Child rec_;
    };

private:
    std::string dir_;
    Child server_;
};

// How much of the sound is a tone of hz (0..1), and its level (RMS).
struct Tone {
    double share = 0, rms = 0;
};
inline Tone ToneIn(const std::vector<int16_t> &s, double hz, double rate = 11025) {
    Tone t;
    if (s.empty()) return t;
    double energy = 0;
    for (int16_t v : s) energy += double(v) * v;
    t.rms = std::sqrt(energy / double(s.size()));
    // Goertzel: the power at hz against all the power
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : s) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    t.share = energy > 0 ? 2 * power / (double(s.size()) * energy) : 0;
    return t;
}

// A program's windows as assistive technology sees them. Actions are sent without waiting for their
// answer: a button that opens a menu answers only once the menu closes.
class A11y {
public:
    struct Node {
        AtspiAccessible *a = nullptr;
        explicit operator bool() const { return a != nullptr; }
    };

    explicit A11y(pid_t pid) : pid_(pid) {}

    Node App() const {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        Node found;
        const int n = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < n && !found; ++i) {
            AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (atspi_accessible_get_process_id(app, nullptr) == guint(pid_))
                found.a = app;
            else
                g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }

    // The first node below root (depth first) with the role and name; an empty name matches any.
    static Node Find(Node root, AtspiRole role, const std::string &name, int max_depth = 40) {
        if (!root) return {};
        return Search(root.a, role, name, 0, max_depth);
    }
    // Every match below root.
    static std::vector<Node> FindAll(Node root, AtspiRole role, const std::string &name) {
        std::vector<Node> all;
        if (root) Collect(root.a, role, name, 0, all);
        return all;
    }
    // The top-level window of the program with that role and name.
    Node Window(AtspiRole role, const std::string &name) const {
        Node app = App();
        if (!app) return {};
        Node w = Search(app.a, role, name, 0, 1);
        g_object_unref(app.a);
        return w;
    }

    static std::string Name(Node n) {
        gchar *s = n ? atspi_accessible_get_name(n.a, nullptr) : nullptr;
        std::string r = s ? s : "";
        g_free(s);
        return r;
    }
    static bool Has(Node n, AtspiStateType state) {
        if (!n) return false;
        AtspiStateSet *set = atspi_accessible_get_state_set(n.a);
        const bool has = set && atspi_state_set_contains(set, state);
        if (set) g_object_unref(set);
        return has;
    }
    static QRect Extents(Node n) {
        AtspiComponent *c = n ? atspi_accessible_get_component_iface(n.a) : nullptr;
        if (!c) return {};
        AtspiRect *r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, nullptr);
        g_object_unref(c);
        if (!r) return {};
        const QRect q(r->x, r->y, r->width, r->height);
        g_free(r);
        return q;
    }
    static bool SetText(Node n, const std::string &text) {
        AtspiEditableText *e = n ? atspi_accessible_get_editable_text_iface(n.a) : nullptr;
        if (!e) return false;
        const bool ok = atspi_editable_text_set_text_contents(e, text.c_str(), nullptr);
        g_object_unref(e);
        return ok;
    }
    // Runs the named action ("Press", "Toggle", "ShowMenu") as a screen reader's user would.
    static bool Do(Node n, const std::string &action) {
        AtspiAction *act = n ? atspi_accessible_get_action_iface(n.a) : nullptr;
        if (!act) return false;
        int index = -1;
        const int count = atspi_action_get_n_actions(act, nullptr);
        for (int i = 0; i < count && index < 0; ++i) {
            gchar *name = atspi_action_get_action_name(act, i, nullptr);
            if (name && action == name) index = i;
            g_free(name);
        }
        g_object_unref(act);
        if (index < 0) return false;
        AtspiObject *o = ATSPI_OBJECT(n.a);
        DBusMessage *m =
            dbus_message_new_method_call(o->app->bus_name, o->path, "org.a11y.atspi.Action", "DoAction");
        dbus_int32_t i32 = index;
        dbus_message_append_args(m, DBUS_TYPE_INT32, &i32, DBUS_TYPE_INVALID);
        dbus_message_set_no_reply(m, TRUE);
        DBusConnection *bus = atspi_get_a11y_bus();
        const bool sent = bus && dbus_connection_send(bus, m, nullptr);
        if (bus) dbus_connection_flush(bus);
        dbus_message_unref(m);
        return sent;
    }
    static void Release(Node &n) {
        if (n.a) g_object_unref(n.a);
        n.a = nullptr;
    }
    static void Release(std::vector<Node> &all) {
        for (Node &n : all) Release(n);
        all.clear();
    }

private:
    static bool Matches(AtspiAccessible *a, AtspiRole role, const std::string &name) {
        if (atspi_accessible_get_role(a, nullptr) != role) return false;
        if (name.empty()) return true;
        gchar *s = atspi_accessible_get_name(a, nullptr);
        const bool same = s && name == s;
        g_free(s);
        return same;
    }
    static Node Search(AtspiAccessible *a, AtspiRole role, const std::string &name, int depth,
                       int max_depth) {
        const int n = atspi_accessible_get_child_count(a, nullptr);
        for (int i = 0; i < n && i < 500; ++i) {
            AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, nullptr);
            if (!c) continue;
            if (Matches(c, role, name)) return Node{c};
            Node below = depth + 1 < max_depth ? Search(c, role, name, depth + 1, max_depth) : Node{};
            g_object_unref(c);
            if (below) return below;
        }
        return {};
    }
    static void Collect(AtspiAccessible *a, AtspiRole role, const std::string &name, int depth,
                        std::vector<Node> &all) {
        const int n = atspi_accessible_get_child_count(a, nullptr);
        for (int i = 0; i < n && i < 500 && depth < 40; ++i) {
            AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, nullptr);
            if (!c) continue;
            if (Matches(c, role, name)) {
                all.push_back(Node{c});
                continue;
            }
            Collect(c, role, name, depth + 1, all);
            g_object_unref(c);
        }
    }

    pid_t pid_;
};

}  // namespace zv::test
