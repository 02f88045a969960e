// The sleep lock of a run, against a logind stand-in on a private bus: taken with the run's
// reason, held as long as the object holds it, released on Release, on a new Acquire and on
// destruction; where nobody answers, one log line and no lock.
#include "SleepInhibitor.h"

#include "FakeLogind.h"
#include "Log.h"
#include "Programs.h"

#include <gtest/gtest.h>

using namespace quillet;

namespace {

struct SystemBusAt {
    explicit SystemBusAt(const QString& address) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    }
    ~SystemBusAt() { qunsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST(SleepInhibitor, TakesAndReleasesLogindsLock) {
    FakeLogind logind;
    ASSERT_TRUE(logind.Ready()) << "no private bus: " << logind.address.toStdString();
    const SystemBusAt bus(logind.address);
    {
        TSleepInhibitor inhibitor("Converting 6 files to AVI in /videos");
        ASSERT_TRUE(inhibitor.WaitForAnswer(60000));
        EXPECT_TRUE(inhibitor.Held());
        const auto calls = logind.Calls();
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].what, "idle:sleep");
        EXPECT_EQ(calls[0].who, "Quillet");
        EXPECT_EQ(calls[0].why, "Converting 6 files to AVI in /videos");
        EXPECT_EQ(calls[0].mode, "block");
        EXPECT_EQ(logind.Held(), 1);

        // A new Acquire trades the old lock for a new one.
        inhibitor.Acquire("Converting 2 files to MP3 in /music");
        ASSERT_TRUE(inhibitor.WaitForAnswer(60000));
        EXPECT_TRUE(inhibitor.Held());
        EXPECT_EQ(logind.Calls().size(), 2);
        EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 1; }));

        inhibitor.Release();
        EXPECT_FALSE(inhibitor.Held());
        EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 0; }));
        inhibitor.Release(); // nothing to release: nothing happens

        inhibitor.Acquire("again");
        ASSERT_TRUE(inhibitor.WaitForAnswer(60000));
        EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 1; }));
    }
    // Gone with the object.
    EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 0; }));

    // Released before logind answered: the lock goes as soon as it arrives.
    {
        TSleepInhibitor early("Converting 1 files to AVI in /videos");
        EXPECT_TRUE(early.Pending());
    }
    EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Calls().size() == 4; }));
    EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 0; }));
}

TEST(SleepInhibitor, WithoutLogindOneLogLineAndNoLock) {
    FakeLogind bareBus(false);
    ASSERT_FALSE(bareBus.address.isEmpty());
    for (const QString& address :
         {QStringLiteral("unix:path=/nonexistent/system_bus_socket"), bareBus.address}) {
        SCOPED_TRACE(address.toStdString());
        const SystemBusAt bus(address);
        QStringList lines;
        SetLogSink([&](const QString& line) { lines << line; });
        TSleepInhibitor inhibitor("Converting 1 files to AVI in /videos");
        EXPECT_TRUE(inhibitor.WaitForAnswer(60000));
        SetLogSink(nullptr);
        EXPECT_FALSE(inhibitor.Held());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith("The machine may sleep during this run: no sleep "
                                             "lock from logind ("))
            << lines.first().toStdString();
    }
}

} // namespace
