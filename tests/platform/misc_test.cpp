/*
 * Tests for platform helpers. They cover reference-counted loading of a shared library with typed
 * exports that yield zero when absent, and the mapping of Windows-style names and backslash paths
 * to this platform's. They also check the program folder against /proc/self/exe, URL filtering,
 * starting programs from argument vectors without a shell, choosing the primary adapter's MAC, and
 * reading the first disk serial from a fake sysfs and udev tree.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/DiskId.h"
#include "platform/DynLib.h"
#include "platform/Files.h"
#include "platform/NetIf.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "tests/support/ScopedTempDir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(LibraryLoader, CountsUsesAndBindsExports) {
    // ZV_TESTLIB_PATH names a library exporting ZvTestAdd, the function testlib.cpp defines.
    LibraryLoader lib(ZV_TESTLIB_PATH);
    EXPECT_TRUE(lib.Acquire());
    EXPECT_TRUE(lib.Acquire());
    EXPECT_EQ(lib.UseCount(), 2);
    Export<int32_t(int32_t, int32_t)> add(lib, "ZvTestAdd");
    EXPECT_TRUE(add);
    EXPECT_EQ(add(2, 3), 5);
    // The library stays loaded until the use count falls to zero, and a surplus Release leaves the
    // count at 0.
    lib.Release();
    EXPECT_TRUE(lib.Loaded());
    lib.Release();
    EXPECT_FALSE(lib.Loaded());
    lib.Release();  // one too many is harmless
    EXPECT_EQ(lib.UseCount(), 0);
}

TEST(LibraryLoader, MissingLibraryOrExportIsACallThatYieldsZero) {
    LibraryLoader missing("/nonexistent/libNothing.so");
    EXPECT_FALSE(missing.Acquire());
    // An export bound against a library that failed to load tests false. Calling it yields a zero
    // value, or does nothing when it returns void.
    Export<int32_t(int32_t, int32_t)> add(missing, "ZvTestAdd");
    EXPECT_FALSE(add);
    EXPECT_EQ(add(2, 3), 0);
    Export<void(int)> nothing(missing, "Nothing");
    nothing(1);  // does nothing
    missing.Release();

    LibraryLoader lib(ZV_TESTLIB_PATH);
    ASSERT_TRUE(lib.Acquire());
    Export<int64_t()> absent(lib, "NoSuchExport");
    EXPECT_EQ(absent(), 0);
    lib.Release();
}

TEST(Paths, WindowsNamesBecomeThisPlatformsNames) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"Sorvik.dll", "libSorvik.so"},
        {"Kestio.exe", "Kestio"},
        {"Game\\Jorund.exe", "Game/Jorund"},
        {"NEMBRA.DLL", "libNEMBRA.so"},
        {"Setting\\ClientSetting.ini", "Setting/ClientSetting.ini"},
        {"readme", "readme"},
    };
    // .dll becomes lib….so whatever the extension's case, .exe is dropped, backslashes become
    // slashes, and other names pass unchanged.
    for (const auto &c : cases) EXPECT_EQ(PlatformFileName(c.in), c.out) << c.in;
    // LocalPath only converts separators and keeps the name as it is.
    EXPECT_EQ(LocalPath("IM\\Users.58"), "IM/Users.58");
}

TEST(Paths, ProgramDirIsTheRunningProgramsFolder) {
    const std::string dir = ProgramDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    char exe[4096];
    // readlink does not add a terminator, so the string is built from n bytes, and sizeof - 1
    // leaves spare room.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(fs::path(std::string(exe, n)).parent_path().string() + "/", dir);
    EXPECT_EQ(ProgramPath("Sorvik.dll"), dir + "libSorvik.so");
}

TEST(Process, OnlyHttpAndHttpsAddressesAreOpened) {
    struct Case {
        const char *url;
        bool ok;
    } cases[] = {
        {"http://example.test/a?b=1", true},
        {"HTTPS://example.test", true},
        {"http://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://x", false},
        {"http://a b", false},
        {"http://a\nb", false},
        {"", false},
        {"-http://x", false},
        {"about:blank", false},
    };
    // Only http and https are accepted, in any case, and only with a host and without spaces,
    // control characters or a leading extra character.
    for (const auto &c : cases) EXPECT_EQ(IsBrowsableUrl(c.url), c.ok) << c.url;
    EXPECT_FALSE(OpenUrl("file:///etc/passwd"));
}

TEST(Process, ArgumentsReachTheProgramUntouchedByAnyShell) {
    // a child still writing after a failed wait finds its folder gone and leaves nothing behind
    const test::ScopedTempDir dir("zvproc");
    const fs::path out = dir.File("out");
    const std::string tricky = "$(echo no); `x` \"q\" 'x' *";
    // The tricky string reaches sh as $1 and printf writes it verbatim, so equality proves that no
    // shell expanded it on the way. The "sh" fills $0.
    ASSERT_TRUE(StartProgram("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", tricky, out.string()}));
    auto written = [&] {
        std::error_code ec;
        auto n = fs::file_size(out, ec);
        return ec ? 0 : n;
    };
    // the child is not ours to wait for: poll for its output, patiently on a busy machine
    for (int i = 0; i < 6000 && written() < tricky.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadWholeFile(out.string()).value_or(""), tricky);
    EXPECT_FALSE(StartProgram("/nonexistent/program", {}));
    EXPECT_FALSE(StartProgram("", {}));
}

TEST(NetIf, PrimaryAdapterIsTheDefaultRouteOneThenAnyUpOne) {
    NetInterface lo{"lo", {0, 0, 0, 0, 0, 0}, true, true, false};
    NetInterface down{"eth1", {0x02, 0, 0, 0, 0, 1}, false, false, false};
    NetInterface up{"eth0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, false, true, false};
    NetInterface routed{"wlan0", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, false, true, true};
    NetInterface zero{"dummy", {0, 0, 0, 0, 0, 0}, false, true, true};

    // routed wins over up, up wins once the routed adapter's MAC is all zero, a lone down adapter
    // is still chosen, and loopback or all-zero MACs give nothing.
    EXPECT_EQ(ChoosePrimaryMac({lo, down, up, routed}), routed.mac);
    EXPECT_EQ(ChoosePrimaryMac({lo, down, up, zero}), up.mac);
    EXPECT_EQ(ChoosePrimaryMac({down}), down.mac);
    EXPECT_EQ(ChoosePrimaryMac({lo, zero}), std::nullopt);
    // The id is the last four MAC bytes, big-endian: 22 33 44 55.
    EXPECT_EQ(AdapterIdFromMac(up.mac), 0x22334455u);
}

TEST(DiskId, FirstPhysicalDiskSerialFromSysfsOrUdev) {
    // The pid keeps parallel runs apart, and remove_all clears any leftovers from an earlier run.
    const fs::path root = fs::temp_directory_path() / ("zvdisk" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto mkdisk = [&](const std::string &name, const std::string &serial, const std::string &dev) {
        fs::create_directories(root / "block" / name / "device");
        if (!serial.empty()) std::ofstream(root / "block" / name / "device" / "serial") << serial << "\n";
        std::ofstream(root / "block" / name / "dev") << dev << "\n";
    };
    fs::create_directories(root / "udev");
    // loop0 must be skipped. sda is taken over sdb, and since sda has no serial file its udev
    // record b8:0, named from its dev numbers, supplies ID_SERIAL_SHORT with the spaces kept.
    mkdisk("loop0", "LOOPSERIAL", "7:0");
    mkdisk("sdb", "SECOND", "8:16");
    mkdisk("sda", "", "8:0");
    std::ofstream(root / "udev" / "b8:0") << "S:disk/by-id/x\nE:ID_SERIAL=Maker_Model_  WD-123  \n"
                                          << "E:ID_SERIAL_SHORT=  WD-123  \n";
    EXPECT_EQ(ReadFirstDiskSerial((root / "block").string(), (root / "udev").string()), "  WD-123  ");

    fs::remove(root / "udev" / "b8:0");
    // Without sda's udev record the result is empty rather than sdb's serial, and a missing block
    // folder also gives empty.
    EXPECT_EQ(ReadFirstDiskSerial((root / "block").string(), (root / "udev").string()), "");
    EXPECT_EQ(ReadFirstDiskSerial((root / "none").string(), (root / "udev").string()), "");
    fs::remove_all(root);
}

}  // namespace
}  // namespace zv
