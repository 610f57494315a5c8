// The member views of a room of 2,000 members, drawn with the program's own pictures (offscreen):
// the time from a complete member list to four built and sorted views, the time to add one member
// to the full views, memory per member, and frames per second while scrolling the full list with
// the badges animating.
// Usage: member_list_bench [--members 2000]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/room/ui/MemberPanel.h"

namespace {

long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

zv::TMemberEntry Member(uint32_t i) {
    static const uint8_t kTypes[] = {0, 3, 4, 5, 6, 6, 6, 7, 15, 20, 26, 29};
    zv::TMemberEntry m;
    m.User.UserId = 10000 + i * 7 % 20000;
    m.User.UserType = kTypes[i % std::size(kTypes)];
    m.User.OrderKey = uint8_t(m.User.UserType == 0 ? 9 : m.User.UserType == 6 ? 5 : 3);
    m.User.NickName = "成员" + std::to_string(i);
    m.User.LevelIcon = uint8_t(m.User.UserType + 1);
    m.User.WeekStar = i % 50 == 0 ? uint8_t(1 + i % 8) : 0;
    m.User.State.MicState = i % 40 == 0 ? 1 : 0;
    m.User.State.RoomRole = i % 100 == 0 ? 3 : 0;
    m.User.State.OnlineStatus = uint8_t(i % 17 == 0 ? 1 : 0);
    m.User.SealId = i % 9 == 0 ? 301 : 0;
    m.User.StaticIcon = i % 3 == 0;
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int members = 2000;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--members")) members = std::max(1, std::atoi(argv[i + 1]));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    std::vector<zv::TMemberEntry> table;
    for (int i = 0; i < members; ++i) table.push_back(Member(uint32_t(i)));

    zv::TMemberPanel panel(nullptr, ZV_PROGRAM_DIR);
    panel.resize(240, 600);
    panel.show();
    panel.SetViewer(10000, 3);
    app.processEvents();

    const long rss_before = RssKb();
    std::vector<double> builds;
    for (int round = 0; round < 5; ++round) {
        panel.Clear();
        QElapsedTimer t;
        t.start();
        panel.Build(table);
        app.processEvents();  // the views lay out and draw what is on screen
        builds.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const long rss_after = RssKb();

    std::vector<double> adds;
    for (int i = 0; i < 100; ++i) {
        zv::TMemberEntry m = Member(uint32_t(members + i));
        m.User.UserId = 900000 + uint32_t(i);
        QElapsedTimer t;
        t.start();
        panel.Show(m);
        panel.SortViews();
        app.processEvents();
        adds.push_back(double(t.nsecsElapsed()) / 1e6);
        panel.RemoveMember(m.User.UserId);
    }

    // scrolling: one row a frame, each frame drawn before the next, the badges moving on
    QScrollBar *bar = panel.lvUsers->verticalScrollBar();
    int frames = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000) {
        bar->setValue((bar->value() + zv::TRowLook::kRowHeight) % std::max(1, bar->maximum()));
        if (frames % 30 == 0) panel.IconTick();  // a member-icon tick every half second at 60 Hz
        panel.lvUsers->viewport()->repaint();
        ++frames;
    }
    const double fps = frames * 1000.0 / double(t.elapsed());

    std::printf("members %d (views: users %d, mic %d, managers %d)\n", members, panel.lvUsers->count(),
                panel.lvMicOrder->count(), panel.lvMng->count());
    std::printf("build and sort the four views: median %.1f ms (max %.1f)\n", Median(builds),
                *std::max_element(builds.begin(), builds.end()));
    std::printf("add one member to the full views: median %.2f ms (max %.2f)\n", Median(adds),
                *std::max_element(adds.begin(), adds.end()));
    std::printf("memory: %.2f KB per member (resident growth over the build), entry copy %zu bytes\n",
                double(rss_after - rss_before) / members, sizeof(zv::TMemberEntry));
    std::printf("scrolling the full list: %.0f frames per second\n", fps);
    return 0;
}
