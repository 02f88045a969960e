// The window outside itself: run progress in the title and on the taskbar entry, the
// notification at the end of a run and its click, over a private session bus (a dbus-daemon
// of the test's own, where a recorder owns org.freedesktop.Notifications and listens to the
// LauncherEntry signals); and files and links named on the command line.
#include "Branding.h"
#include "DesktopBus.h"
#include "FormMain.h"
#include "Log.h"
#include "Programs.h"
#include "RunIndicators.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace quillet;

namespace {

// A session bus of the test's own; ended when the object goes.
class PrivateBus {
public:
    PrivateBus() {
        address = StartPrivateBus(&m_pid);
    }
    ~PrivateBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            WaitForExit(m_pid, 30000);
        }
    }
    QString address;

private:
    int m_pid = -1;
};

// Plays the desktop's notification server and taskbar on the private bus, recording what
// reaches them.
class DesktopRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    struct Update {
        QString uri;
        double progress = -1;
        bool visible = false;
    };
    QList<Notification> notifications;
    QList<Update> updates;

    bool attach(QDBusConnection& bus) {
        return bus.registerObject("/org/freedesktop/Notifications", this,
                                  QDBusConnection::ExportScriptableSlots) &&
               bus.registerService("org.freedesktop.Notifications") &&
               bus.connect(QString(), DBusDesktopSignals::LauncherEntryPath(kDesktopId),
                           "com.canonical.Unity.LauncherEntry", "Update", this,
                           SLOT(LauncherUpdate(QString, QVariantMap)));
    }

public slots:
    Q_SCRIPTABLE uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                             const QString& body, const QStringList& actions,
                             const QVariantMap& hints, int) {
        notifications.append({app, icon, summary, body, actions, hints});
        return 40 + uint(notifications.size());
    }
    void LauncherUpdate(const QString& uri, const QVariantMap& properties) {
        updates.append({uri, properties.value("progress", -1.0).toDouble(),
                        properties.value("progress-visible").toBool()});
    }
};

// The window's side and the desktop's side, each with its own connection to a private bus.
struct BusPair {
    PrivateBus daemon;
    QDBusConnection app = QDBusConnection::connectToBus(daemon.address, "quillet-app");
    QDBusConnection desk = QDBusConnection::connectToBus(daemon.address, "quillet-desktop");
    DesktopRecorder recorder;
    DBusDesktopSignals signals_{app};

    BusPair() {
        EXPECT_FALSE(daemon.address.isEmpty());
        EXPECT_TRUE(app.isConnected());
        EXPECT_TRUE(desk.isConnected());
        EXPECT_TRUE(recorder.attach(desk)) << desk.lastError().message().toStdString();
    }
    ~BusPair() {
        QDBusConnection::disconnectFromBus("quillet-app");
        QDBusConnection::disconnectFromBus("quillet-desktop");
    }
    // Messages from one connection arrive in order: once this update is in, everything the
    // window sent before it is too.
    ::testing::AssertionResult drain() {
        const int before = int(recorder.updates.size());
        signals_.SetTaskbarProgress(0, false);
        return WAIT_UNTIL(recorder.updates.size() > before);
    }
    // The desktop reports a click on a notification.
    void click(uint id) {
        QDBusMessage invoked = QDBusMessage::createSignal(
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
        invoked << id << QStringLiteral("default");
        desk.send(invoked);
    }
};

// Adds the clips, picks the default output into a fresh folder and starts the run.
void StartConversion(TFormMain& form, int files, const QString& folder) {
    auto* next = form.findChild<QAbstractButton*>("ButtonNext");
    form.pages().AddFiles(MediaFixtures(files));
    QTest::mouseClick(next, Qt::LeftButton);
    form.pages().output()->editOutputDir()->setText(folder);
    QTest::mouseClick(next, Qt::LeftButton);
}

bool OnSummary(const TFormMain& form) {
    return form.pageControl()->currentWidget()->objectName() == "TabSheetStep4";
}

} // namespace

TEST(DesktopIntegration, RunShowsPercentOnTitleAndTaskbarThenNotifiesAnInactiveWindow) {
    BusPair bus;
    TestInstall install(TestInstall::brandingWith({{"Download", "False"}}));
    install.context.desktop = &bus.signals_;
    TFormMain form(install.context, nullptr);
    ASSERT_TRUE(WAIT_UNTIL(form.isVisible()));
    QStringList titles;
    QObject::connect(&form, &QWidget::windowTitleChanged,
                     [&](const QString& title) { titles << title; });

    // Another window is the active one when the run ends.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
    QTemporaryDir out;
    StartConversion(form, 1, out.path());
    ASSERT_TRUE(
        ::quillettest::WaitUntil([&] { return OnSummary(form); }, "the summary page", 120000));
    // The run's end hides the taskbar's progress; only then does the barrier follow it.
    ASSERT_TRUE(WAIT_UNTIL(!bus.recorder.updates.empty() && !bus.recorder.updates.back().visible));
    ASSERT_TRUE(bus.drain());

    // The title: "N% - Quillet" with N rising, then the plain title again.
    ASSERT_GE(titles.size(), 2);
    EXPECT_EQ(titles.first(), "0% - Quillet");
    EXPECT_EQ(titles.last(), "Quillet");
    EXPECT_EQ(form.windowTitle(), "Quillet");
    const QRegularExpression withPercent("^(\\d+)% - Quillet$");
    int last = -1;
    for (const QString& title : titles.mid(0, titles.size() - 1)) {
        const auto m = withPercent.match(title);
        ASSERT_TRUE(m.hasMatch()) << title.toStdString();
        EXPECT_GT(m.captured(1).toInt(), last) << title.toStdString();
        last = m.captured(1).toInt();
    }

    // The taskbar: the same values, visible and rising, then hidden (the last update is the
    // test's own barrier).
    const auto& updates = bus.recorder.updates;
    ASSERT_GE(updates.size(), 3);
    const int runUpdates = int(updates.size()) - 1;
    for (int i = 0; i < runUpdates; ++i)
        EXPECT_EQ(updates[i].uri, "application://org.example.Quillet.desktop");
    for (int i = 0; i + 1 < runUpdates; ++i) {
        EXPECT_TRUE(updates[i].visible) << i;
        if (i > 0) {
            EXPECT_GT(updates[i].progress, updates[i - 1].progress) << i;
        }
    }
    EXPECT_DOUBLE_EQ(updates[0].progress, 0.0);
    EXPECT_FALSE(updates[runUpdates - 1].visible);

    // One notification with the counts; its click brings the window back.
    ASSERT_EQ(bus.recorder.notifications.size(), 1);
    const auto& n = bus.recorder.notifications.first();
    EXPECT_EQ(n.summary, "Quillet has finished the conversion.");
    EXPECT_EQ(n.body, "Files: 1, converted: 1, failed: 0");
    EXPECT_TRUE(n.actions.contains("default"));
    EXPECT_EQ(n.hints.value("desktop-entry").toString(), "org.example.Quillet");
    EXPECT_FALSE(form.isActiveWindow());
    bus.click(41);
    EXPECT_TRUE(WAIT_UNTIL(form.isActiveWindow()));
}

TEST(DesktopIntegration, NoNotificationWhenTheRunEndsInTheActiveWindow) {
    BusPair bus;
    TestInstall install(TestInstall::brandingWith({{"Download", "False"}}));
    install.context.desktop = &bus.signals_;
    TFormMain form(install.context, nullptr);
    ASSERT_TRUE(WAIT_UNTIL(form.isVisible()));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, 30000));
    QTemporaryDir out;
    StartConversion(form, 1, out.path());
    ASSERT_TRUE(
        ::quillettest::WaitUntil([&] { return OnSummary(form); }, "the summary page", 120000));
    // The run's end hides the taskbar's progress; only then does the barrier follow it.
    ASSERT_TRUE(WAIT_UNTIL(!bus.recorder.updates.empty() && !bus.recorder.updates.back().visible));
    ASSERT_TRUE(bus.drain());
    EXPECT_TRUE(bus.recorder.notifications.isEmpty());
    EXPECT_FALSE(bus.recorder.updates.isEmpty());
    EXPECT_EQ(form.windowTitle(), "Quillet");
}

TEST(DesktopIntegration, TrailingProgressAfterTheEndLeavesThePlainTitle) {
    BusPair bus;
    ApplicationTitle() = "Quillet";
    QWidget window;
    window.setWindowTitle("Quillet");
    RunIndicators indicators(window, bus.signals_);
    indicators.Progress(10); // before a run: nothing
    EXPECT_EQ(window.windowTitle(), "Quillet");
    indicators.Started();
    indicators.Progress(37);
    EXPECT_EQ(window.windowTitle(), "37% - Quillet");
    indicators.Progress(250); // out of range reports are held to 100
    EXPECT_EQ(window.windowTitle(), "100% - Quillet");
    indicators.Finished("done", "counts");
    indicators.Progress(60);
    EXPECT_EQ(window.windowTitle(), "Quillet");
}

TEST(DesktopIntegration, CommandLineFilesAndLinksFillTheLists) {
    struct Case {
        const char* name;
        QByteArray download; // the branding's Download switch
        bool withFile;
        QStringList links;
        const char* page;
        int files;
        int links_;
        int logLines;
    };
    const QString link = "http://www.youtube.com/watch?v=demoClip01";
    const Case cases[] = {
        {"links only", "True", false, {link}, "TabSheetStep5", 0, 1, 0},
        {"file and link", "True", true, {link}, "TabSheetStep1", 1, 1, 0},
        {"link without download mode", "False", false, {link}, "TabSheetStep1", 0, 0, 1},
        {"other scheme", "True", true, {"ftp://host/clip.avi"}, "TabSheetStep1", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestInstall install(TestInstall::brandingWith({{"Download", c.download}}));
        TFormMain form(install.context, nullptr);
        QStringList lines;
        SetLogSink([&](const QString& line) { lines << line; });
        QStringList arguments = c.links;
        if (c.withFile)
            arguments << QUrl::fromLocalFile(MediaFixtures(1).first()).toString();
        form.OpenArguments(arguments);
        SetLogSink(nullptr);
        EXPECT_EQ(form.pageControl()->currentWidget()->objectName(), c.page);
        EXPECT_EQ(form.pages().fileCount(), c.files);
        EXPECT_EQ(form.pages().urlCount(), c.links_);
        EXPECT_EQ(lines.size(), c.logLines) << lines.join('\n').toStdString();
    }
}

#include "DesktopIntegrationTest.moc"
