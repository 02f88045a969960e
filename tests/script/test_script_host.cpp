// The script host driving the Duktape engine: when global code runs, how
// errors are reported, engine lifetime, item registration and the heap cap.

#include "ScriptTestHost.h"
#include "script/MainScriptHost.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace quillet;
using quillet::test::TRecordingHost;

namespace {

// Engine states as the host's state event reports them.
const QString kInitialized = QStringLiteral("state1");
const QString kStarted = QStringLiteral("state2");
const QString kConnected = QStringLiteral("state3");
const QString kClosed = QStringLiteral("state5");

} // namespace

// Global code runs synchronously inside Execute. The echo falls between enter and leave, the
// engine reports connected only after leave, and IsRunning is false again once Execute returns.
TEST(test_script_host, GlobalCodeRunsInsideExecute) {
    TRecordingHost host;
    host.Run({QStringLiteral("var n = 1 + 2;"), QStringLiteral("Host.Echo('ran ' + n);")});

    EXPECT_EQ(host.Echoes, QStringList{QStringLiteral("ran 3")});
    EXPECT_TRUE(host.Errors.empty());
    const QStringList expected = {kInitialized,
                                  kStarted,
                                  QStringLiteral("enter"),
                                  QStringLiteral("echo"),
                                  QStringLiteral("leave"),
                                  kConnected};
    EXPECT_EQ(host.Events, expected);
    EXPECT_FALSE(host.Script->IsRunning());
}

TEST(test_script_host, SyntaxErrorOnThirdLineIsReportedAndNothingRuns) {
    QObject window;
    QStringList echoes;
    QStringList messages;
    TJavaScript* script = CreateMainScriptHost(
        &window, 0, [&](const QString& text) { echoes << text; },
        [&](quint32 line, const QString& description) {
            messages << ScriptErrorMessage(line, description);
        });
    script->SetLines({QStringLiteral("Host.Echo('first');"), QStringLiteral("var ok = 1;"),
                      QStringLiteral("var s = 'unterminated;"),
                      QStringLiteral("Host.Echo('last');")});
    script->Execute();

    EXPECT_TRUE(echoes.isEmpty());
    EXPECT_EQ(messages, QStringList{QStringLiteral("Error: Line number 3, unterminated string")});
}

// Each case must stop at the failing statement with exactly one error carrying that statement's
// zero-based line, blank lines included. Inside a function the line is where the failure happens
// (1), not the call (4). An exception thrown by a C++ handler reaches the script as an error with
// the exception's message.
TEST(test_script_host, RunTimeErrorsAreReportedWithTheirLine) {
    struct TCase {
        const char* Name;
        QStringList Lines;
        quint32 Line; // zero-based
        QString Description;
    };
    const std::vector<TCase> cases = {
        {"undefined identifier",
         {"Host.Echo('before');", "", "", "missingFunction();", "Host.Echo('after');"},
         3,
         "identifier 'missingFunction' undefined"},
        {"thrown text", {"Host.Echo('before');", "throw 'stopped here';"}, 1, "stopped here"},
        {"inside a function",
         {"function f() {", "  return null.x;", "}", "Host.Echo('before');", "f();"},
         1,
         "cannot read property 'x' of null"},
        {"unknown member",
         {"Host.Echo('before');", "Host.Nope(1);"},
         1,
         "'Nope' is not a member of 'Host'"},
        {"failing member",
         {"Host.Echo('before');", "", "Host.Echo('refuse');"},
         2,
         "handler refused"},
        {"assigning a method",
         {"Host.Echo('before');", "Host.Echo = 1;"},
         1,
         "'Echo' of 'Host' cannot be assigned"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh host per case keeps echoes and errors from one case out of the next.
        TRecordingHost host;
        // Only the text refuse throws, so the failing member case fails inside a host call while
        // every other echo succeeds.
        host.OnEcho = [](const QString& text) {
            if (text == QLatin1String("refuse"))
                throw std::runtime_error("handler refused");
        };
        host.Run(c.Lines);
        ASSERT_EQ(host.Errors.size(), 1u);
        EXPECT_EQ(host.Errors[0].Line, c.Line);
        EXPECT_EQ(host.Errors[0].Description, c.Description);
        EXPECT_EQ(host.Echoes.first(), QStringLiteral("before"));
        EXPECT_FALSE(host.Echoes.contains(QStringLiteral("after")));
        // The error is reported while the script is still entered.
        EXPECT_LT(host.Events.indexOf(QStringLiteral("error")),
                  host.Events.indexOf(QStringLiteral("leave")));
    }
}

namespace {

// Records when the host asks for a new engine.
class TLoggingScript : public TJavaScript {
public:
    // Must be set before the first Execute, since CreateEngine writes through it without a check.
    QStringList* Log = nullptr;

protected:
    // Logs each request for an engine and then builds it as the base class does.
    std::shared_ptr<IScriptEngine> CreateEngine() override {
        *Log << QStringLiteral("create");
        return TJavaScript::CreateEngine();
    }
};

} // namespace

// A second Execute closes the first engine (state5 is logged before the second create) and starts
// a new one with no globals, so typeof kept turns from number to undefined. After Execute the
// engine stays connected until Close, and Close with no engine logs nothing.
TEST(test_script_host, ExecuteTwiceClosesTheFirstEngineBeforeTheSecond) {
    QStringList log;
    TLoggingScript script;
    script.Log = &log;
    script.RegisterItem(CreateHostItem(nullptr, [&](IHostScriptlet*, const QString& text) {
        log << QStringLiteral("echo ") + text;
    }));
    script.OnStateChange = [&](TCustomScript*, TScriptState state) {
        log << QStringLiteral("state%1").arg(static_cast<int>(state));
    };

    script.SetLines({QStringLiteral("var kept = 5;"), QStringLiteral("Host.Echo(typeof kept);")});
    script.Execute();
    script.SetLines({QStringLiteral("Host.Echo(typeof kept);")});
    script.Execute();

    const QStringList expected = {
        "create", kInitialized, kStarted, "echo number",    kConnected, kClosed,
        "create", kInitialized, kStarted, "echo undefined", kConnected,
    };
    EXPECT_EQ(log, expected);

    script.Close();
    EXPECT_EQ(log.last(), kClosed);
    log.clear();
    script.Close(); // nothing left to close
    EXPECT_TRUE(log.isEmpty());
}

// Registering a second item under the same name keeps the first. Item names are exact, so both
// FindItem and scripts miss host. Member names on an item ignore case, so echo, ECHO and eChO all
// reach the first item's handler.
TEST(test_script_host, FirstItemOfANameIsKeptAndItemNamesMatchExactly) {
    QStringList first;
    QStringList second;
    TJavaScript script;
    const IHostScriptletPtr one =
        CreateHostItem(nullptr, [&](IHostScriptlet*, const QString& text) { first << text; });
    script.RegisterItem(one);
    script.RegisterItem(
        CreateHostItem(nullptr, [&](IHostScriptlet*, const QString& text) { second << text; }));
    std::vector<quillet::test::TReportedError> errors;
    script.OnError = [&](TCustomScript*, const TScriptError& error) {
        errors.push_back({error.Line, error.Description});
    };

    EXPECT_EQ(script.FindItem(QStringLiteral("Host")), one);
    EXPECT_EQ(script.FindItem(QStringLiteral("host")), nullptr);

    script.SetLines({QStringLiteral("Host.echo('a'); Host.ECHO('b'); Host.eChO('c');"),
                     QStringLiteral("host.Echo('d');")});
    script.Execute();

    EXPECT_EQ(first, (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(second.isEmpty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Line, 1u);
    EXPECT_EQ(errors[0].Description, QStringLiteral("identifier 'host' undefined"));
}

// Strings cross as UTF-16 code units: e acute counts 1, the emoji 2, the NUL 1 and z 1, giving
// length 5. The NUL does not cut the text short on the way out.
TEST(test_script_host, StringsCrossTheBoundaryUnitForUnit) {
    TRecordingHost host;
    // e acute, an emoji (a surrogate pair) and a NUL character.
    host.Run({QStringLiteral("var s = '\\u00e9\\ud83d\\ude00\\u0000z';"),
              QStringLiteral("Host.Echo(s); Host.Echo(s.length);")});
    ASSERT_EQ(host.Echoes.size(), 2);
    EXPECT_EQ(host.Echoes[0], QString::fromUtf16(u"\u00e9\U0001F600") + QChar(0) + QChar('z'));
    EXPECT_EQ(host.Echoes[1], QStringLiteral("5"));
}

TEST(test_script_host, HeapCapStopsARunawayScriptWithAnError) {
    TRecordingHost host;
    // The limit is in bytes: 4 << 20 is 4194304 bytes, the 4096 KiB named in the error.
    host.Script->SetHeapLimit(size_t(4) << 20);
    host.Run({QStringLiteral("var list = [];"), QStringLiteral("Host.Echo('start');"),
              QStringLiteral("for (;;) list.push(new Array(64).join('x') + list.length);")});
    ASSERT_EQ(host.Errors.size(), 1u);
    EXPECT_EQ(host.Errors[0].Line, 2u);
    EXPECT_EQ(host.Errors[0].Description,
              QStringLiteral("Out of memory: the script needs more than the 4096 KiB it may use"));
    EXPECT_EQ(host.Echoes, QStringList{QStringLiteral("start")});

    // The next run gets a fresh heap.
    host.Run({QStringLiteral("Host.Echo('again');")});
    EXPECT_EQ(host.Echoes.last(), QStringLiteral("again"));
    EXPECT_EQ(host.Errors.size(), 1u);
}

// A limit of 1024 bytes is too small to create the engine at all. That failure is thrown out of
// Execute as EScriptHostError with E_OUTOFMEMORY, and nothing runs.
TEST(test_script_host, HeapTooSmallForTheEngineIsAnErrorOfExecute) {
    TRecordingHost host;
    host.Script->SetHeapLimit(1024);
    host.Script->SetLines({QStringLiteral("Host.Echo('never');")});
    try {
        host.Script->Execute();
        FAIL() << "Execute should have thrown";
    } catch (const EScriptHostError& e) {
        EXPECT_EQ(e.Code(), E_OUTOFMEMORY);
    }
    EXPECT_TRUE(host.Echoes.isEmpty());
}

TEST(test_script_host, StartingOrClosingFromInsideTheScriptIsRefused) {
    TRecordingHost host;
    host.OnEcho = [&](const QString& text) {
        if (text == QLatin1String("restart"))
            host.Script->Execute();
        if (text == QLatin1String("close"))
            host.Script->Close();
    };
    host.Run(
        {QStringLiteral("Host.Echo('restart');"), QStringLiteral("Host.Echo('not reached');")});
    host.Run({QStringLiteral("try { Host.Echo('close'); } catch (e) { Host.Echo('caught'); }"),
              QStringLiteral("Host.Echo('still running');")});

    ASSERT_EQ(host.Errors.size(), 1u);
    EXPECT_EQ(host.Errors[0].Line, 0u);
    EXPECT_EQ(
        host.Errors[0].Description,
        QStringLiteral("A script cannot start while another script of the same host is running"));
    EXPECT_EQ(host.Echoes, (QStringList{"restart", "close", "caught", "still running"}));
}

// TScriptSite is what the engine calls back into. Item lookup matches names exactly, and only for
// SCRIPTINFO_IUNKNOWN, clearing the out pointer on failure. Locale and version are not
// implemented. QueryContinue turns the OnQueryContinue answer into S_OK or S_FALSE.
TEST(test_script_host, SiteAnswersTheEngineAndGoesQuietWhenDetached) {
    TJavaScript script;
    const IHostScriptletPtr item = CreateHostItem(nullptr, nullptr);
    script.RegisterItem(item);
    QList<TScriptState> states;
    script.OnStateChange = [&](TCustomScript*, TScriptState state) { states << state; };
    bool allow = true;
    script.OnQueryContinue = [&](TCustomScript*, bool& answer) { answer = allow; };

    TScriptSite site(&script);
    IScriptletPtr found;
    EXPECT_EQ(site.GetItemInfo(QStringLiteral("Host"), SCRIPTINFO_IUNKNOWN, &found), S_OK);
    EXPECT_EQ(found, item);
    EXPECT_EQ(site.GetItemInfo(QStringLiteral("HOST"), SCRIPTINFO_IUNKNOWN, &found),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(site.GetItemInfo(QStringLiteral("Host"), SCRIPTINFO_ITYPEINFO, &found),
              TYPE_E_ELEMENTNOTFOUND);
    quint32 lcid = 0;
    EXPECT_EQ(site.GetLCID(lcid), E_NOTIMPL);
    QString version;
    EXPECT_EQ(site.GetDocVersionString(version), E_NOTIMPL);

    // Starting at 99 shows that a failed call still writes 0, until SetWindowHandle gives
    // GetWindow a handle.
    quintptr window = 99;
    EXPECT_EQ(site.GetWindow(window), E_FAIL);
    EXPECT_EQ(window, 0u);
    script.SetWindowHandle(42);
    EXPECT_EQ(site.GetWindow(window), S_OK);
    EXPECT_EQ(window, 42u);

    EXPECT_EQ(site.QueryContinue(), S_OK);
    allow = false;
    EXPECT_EQ(site.QueryContinue(), S_FALSE);

    // Engine states map one to one onto script states, and a value outside the enumeration such as
    // 77 becomes ssUninitialized.
    for (TEngineState state :
         {TEngineState::Started, TEngineState::Connected, TEngineState::Disconnected,
          TEngineState::Closed, TEngineState::Initialized, static_cast<TEngineState>(77)})
        site.OnStateChange(state);
    const QList<TScriptState> mapped = {
        TScriptState::ssStarted, TScriptState::ssConnected,   TScriptState::ssDisconnected,
        TScriptState::ssClosed,  TScriptState::ssInitialized, TScriptState::ssUninitialized};
    EXPECT_EQ(states, mapped);

    // After Detach the site answers as if no script were attached: lookups and GetWindow fail,
    // QueryContinue lets the engine continue, and state changes are no longer passed on.
    site.Detach();
    EXPECT_EQ(site.GetItemInfo(QStringLiteral("Host"), SCRIPTINFO_IUNKNOWN, &found),
              TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(site.GetWindow(window), E_FAIL);
    EXPECT_EQ(site.QueryContinue(), S_OK);
    site.OnStateChange(TEngineState::Started);
    EXPECT_EQ(states.size(), mapped.size());
}
