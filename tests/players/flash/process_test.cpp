// The program itself: what it refuses ends it before any window; what it accepts it tries to show,
// and a shown movie ends the program by itself.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

namespace {

const QString kKestio = ZV_KESTIO;
const QString kProgramDir = ZV_PROGRAM_DIR;

struct Outcome {
    bool finished;
    int exit_code;
    QString err;
};

// Without any display the toolkit cannot start, so exit 0 here means no window was attempted.
Outcome Start(const QStringList &args, bool with_display = false) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    if (with_display) env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(kKestio, args);
    // patience only; how quickly it ends is not the point
    const bool finished = p.waitForFinished(120'000);
    return {finished, p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(KestioProgram, RefusedArgumentsEndWithoutAWindow) {
    const QStringList refused[] = {
        {},
        {""},
        {"\"\""},
        {"\"" + kProgramDir + "Kestio\""},
        {"\"" + kProgramDir + "GiftImage/../Kestio\""},
        {kProgramDir + "Setting/none.swf"},
        {"/etc/hostname"},
    };
    for (const QStringList &args : refused) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome r = Start(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
}

TEST(KestioProgram, AcceptedMovieWantsADisplay) {
    for (const QString &arg :
         {"\"" + kProgramDir + "GiftImage/no such.swf\"", kProgramDir + "MigFace/1.swf"}) {
        const Outcome r = Start({arg});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 2) << arg.toStdString();
        EXPECT_TRUE(r.err.contains("no display")) << r.err.toStdString();
    }
}

TEST(KestioProgram, ShownMovieEndsTheProgramWithZero) {
    const Outcome r = Start({"\"" + kProgramDir + "GiftImage/no such.swf\""}, true);
    ASSERT_TRUE(r.finished) << "the window did not close";
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
}

}  // namespace
