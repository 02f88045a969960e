// Host objects: the dispatch contract, the Host item's members and files, and
// the Form item over a real widget window.

#include "ScriptTestHost.h"
#include "script/ComponentScriptlet.h"
#include "script/MainScriptHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillet;
using quillet::test::TRecordingHost;

namespace {

// Creates one QApplication on first call and keeps it for the process, since widgets need one
// before they are constructed. argc and argv are static because QApplication keeps referring to
// them.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_script_objects";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// The ASSERTs here return only from this helper, not from the calling test, though their failure
// is still recorded.
void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file that cannot be opened reads as <missing>, which no expected content in these tests
// matches.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A quoted script string literal for a path.
QString Literal(const QString& text) {
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again; a'b becomes 'a\'b'.
    QString quoted = text;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("'"), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// A component with an enumeration, for the parts of the property system a
// widget window does not show directly.
class TSample : public QObject {
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode)
    Q_PROPERTY(int count READ count WRITE setCount)

public:
    // Q_ENUM registers Mode so the property system can read it as the name Idle or Busy and accept
    // those names on write.
    enum Mode { Idle, Busy };
    Q_ENUM(Mode)

    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }

private:
    Mode m_mode = Idle;
    int m_count = 0;
};

// Names resolve to fixed ids ignoring case, but a request for two names at once fails with
// DISP_E_UNKNOWNNAME even when both exist. Component properties take ids counting up from -512 in
// PropertyNames order, so -510 is past the last one.
TEST(test_script_objects, DispatchIdentifiersAndInvokeFlags) {
    THostScriptlet host;
    QList<DISPID> ids;
    EXPECT_EQ(host.GetIDsOfNames({QStringLiteral("alert")}, ids), S_OK);
    EXPECT_EQ(ids, QList<DISPID>{512});
    EXPECT_EQ(host.GetIDsOfNames({QStringLiteral("WRITETEXT")}, ids), S_OK);
    EXPECT_EQ(ids, QList<DISPID>{516});
    EXPECT_EQ(host.GetIDsOfNames({QStringLiteral("Echo"), QStringLiteral("Alert")}, ids),
              DISP_E_UNKNOWNNAME);
    EXPECT_EQ(host.GetIDsOfNames({QStringLiteral("Nope")}, ids), DISP_E_UNKNOWNNAME);

    TSample sample;
    sample.setObjectName(QStringLiteral("Sample"));
    // With no name given, the item takes the object's objectName.
    const IComponentScriptletPtr item = CreateComponentItem(&sample);
    auto& component = dynamic_cast<TComponentScriptlet&>(*item);
    EXPECT_EQ(item->GetName(), QStringLiteral("Sample"));
    EXPECT_EQ(component.GetIDsOfNames({QStringLiteral("Mode")}, ids), S_OK);
    EXPECT_EQ(ids, QList<DISPID>{-512});
    EXPECT_EQ(component.GetIDsOfNames({QStringLiteral("COUNT")}, ids), S_OK);
    EXPECT_EQ(ids, QList<DISPID>{-511});
    EXPECT_EQ(component.GetIDsOfNames({QStringLiteral("mode")}, ids), S_OK);
    EXPECT_EQ(ids, QList<DISPID>{-512});
    EXPECT_EQ(component.GetIDsOfNames({QStringLiteral("Missing")}, ids), DISP_E_UNKNOWNNAME);
    // Only the properties TSample declares appear, upper-cased and in declaration order; the
    // objectName property inherited from QObject is not listed.
    EXPECT_EQ(component.PropertyNames(), (QStringList{"MODE", "COUNT"}));

    struct TCase {
        TScriptlet* Object;
        DISPID Id;
        quint16 Flags;
        QVariantList Args;
        HRESULT Answer;
    };
    const QVariantList one = {QStringLiteral("x")};
    // Host id 514 accepts a method call even with PROPERTYGET also set, but refuses a pure get or
    // put, and id 517 is refused. A component property accepts get and put, but a put with no
    // value is a parameter count error, and PUTREF or a method call is a bad index.
    const std::vector<TCase> cases = {
        {&host, 514, DISPATCH_METHOD, one, S_OK},
        {&host, 514, DISPATCH_METHOD | DISPATCH_PROPERTYGET, one, S_OK},
        {&host, 517, DISPATCH_METHOD, one, DISP_E_BADINDEX},
        {&host, 514, DISPATCH_PROPERTYGET, {}, DISP_E_BADINDEX},
        {&host, 514, DISPATCH_PROPERTYPUT, one, DISP_E_BADINDEX},
        {&component, -511, DISPATCH_PROPERTYGET, {}, S_OK},
        {&component, -511, DISPATCH_PROPERTYPUT, {3}, S_OK},
        {&component, -511, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT},
        {&component, -511, DISPATCH_PROPERTYPUTREF, {3}, DISP_E_BADINDEX},
        {&component, -511, DISPATCH_METHOD, {}, DISP_E_BADINDEX},
        {&component, -510, DISPATCH_PROPERTYGET, {}, DISP_E_BADINDEX},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.Id << " flags " << c.Flags);
        QVariant result;
        EXPECT_EQ(c.Object->Invoke(c.Id, c.Flags, c.Args, &result), c.Answer);
    }
    // Only the put of 3 reaches the object.
    EXPECT_EQ(sample.count(), 3);
}

// An explicit name replaces objectName. The enumeration reads back as its key text and is set by
// key text. An unknown key fails with E_FAIL, fills the TExcepInfo description and leaves the
// value unchanged.
TEST(test_script_objects, EnumerationsAreTextAndBadValuesFail) {
    TSample sample;
    const IComponentScriptletPtr item = CreateComponentItem(&sample, QStringLiteral("Named"));
    auto& component = dynamic_cast<TComponentScriptlet&>(*item);
    EXPECT_EQ(item->GetName(), QStringLiteral("Named"));
    QList<DISPID> ids;
    ASSERT_EQ(component.GetIDsOfNames({QStringLiteral("mode")}, ids), S_OK);

    QVariant value;
    ASSERT_EQ(component.Invoke(ids[0], DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_EQ(value, QVariant(QStringLiteral("Idle")));
    ASSERT_EQ(component.Invoke(ids[0], DISPATCH_PROPERTYPUT, {QStringLiteral("Busy")}, nullptr),
              S_OK);
    EXPECT_EQ(sample.mode(), TSample::Busy);

    TExcepInfo info;
    EXPECT_EQ(component.Invoke(ids[0], DISPATCH_PROPERTYPUT, {QStringLiteral("Sleeping")}, nullptr,
                               &info),
              E_FAIL);
    EXPECT_EQ(info.Description,
              QStringLiteral("Property 'MODE' of '' cannot be set to 'Sleeping'"));
    EXPECT_EQ(sample.mode(), TSample::Busy);

    // An argument on a property read gives an empty value.
    ASSERT_EQ(component.Invoke(ids[0], DISPATCH_PROPERTYGET, {1}, &value), S_OK);
    EXPECT_FALSE(value.isValid());
}

// Host members called with the wrong number of arguments do nothing and raise no error. The echo
// and alert calls here record nothing, the calls return undefined, and neither WriteText call
// creates the file. CreateObject with a name reports it to the OnCreateObject hook, which leaves
// its flag alone here, and the script gets null. Alert turns 12.5, true and null into 12.5, true
// and empty text.
TEST(test_script_objects, HostMembersWithWrongArgumentCountsDoNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    TRecordingHost host;
    QStringList created;
    host.Host->SetOnCreateObject(
        [&](IHostScriptlet*, const QString& progId, bool&) { created << progId; });
    host.Run({
        "Host.Echo('a', 'b'); Host.Echo(); Host.Alert(); Host.Alert('x', 'y');",
        "Host.Echo(typeof Host.Echo(1, 2));",
        "Host.WriteText(" + Literal(path) + "); Host.WriteText(" + Literal(path) + ", 't', 'u');",
        "Host.Echo(typeof Host.ReadText()); Host.Echo(typeof Host.CreateObject());",
        "Host.Echo(String(Host.CreateObject('Scripting.FileSystemObject')));",
        "Host.Alert(12.5); Host.Alert(true); Host.Alert(null);",
    });
    EXPECT_TRUE(host.Errors.empty());
    EXPECT_EQ(host.Echoes, (QStringList{"undefined", "undefined", "undefined", "null"}));
    EXPECT_EQ(host.Alerts, (QStringList{"12.5", "true", ""}));
    EXPECT_EQ(created, QStringList{"Scripting.FileSystemObject"});
    EXPECT_FALSE(QFile::exists(path));
}

// ReadText decodes by content. The bytes a, NUL, b, NUL read as ab, while the odd-length a, NUL, b
// keeps its NUL as a character; UTF-8 text is decoded, and an empty file gives empty text. A
// missing file, a directory and a pipe with no writer also give empty text, the pipe without
// blocking.
TEST(test_script_objects, ReadTextDecodesWhatTheFileHolds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct TCase {
        const char* Name;
        QByteArray Bytes; // empty name: no file is made
        QString Text;
    };
    const std::vector<TCase> cases = {
        {"utf16 without mark", QByteArray("a\0b\0", 4), QStringLiteral("ab")},
        {"three bytes", QByteArray("a\0b", 3),
         QString(QStringLiteral("a")) + QChar(0) + QChar('b')},
        {"utf8", QByteArray("\xC3\xA9t\xC3\xA9"), QString::fromUtf16(u"\u00e9t\u00e9")},
        {"empty", QByteArray(), QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.filePath(QString::fromLatin1(c.Name));
        WriteBytes(path, c.Bytes);
        EXPECT_EQ(THostScriptlet::ReadText(path), c.Text);
    }
    EXPECT_EQ(THostScriptlet::ReadText(dir.filePath(QStringLiteral("missing"))), QString());
    EXPECT_EQ(THostScriptlet::ReadText(dir.path()), QString());
    // A pipe with no writer would block an ordinary open for ever.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // mkfifo makes a named pipe in the temporary directory with no writer attached.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(THostScriptlet::ReadText(fifo), QString());

    // The same through a script.
    TRecordingHost host;
    // Through the script the NUL survives (length 3, code 0 at index 1), and a missing file gives
    // an empty string, not undefined or an error.
    host.Run(
        {"var t = Host.ReadText(" + Literal(dir.filePath(QStringLiteral("three bytes"))) + ");",
         "Host.Echo(t.length + ':' + t.charCodeAt(1));",
         "Host.Echo(Host.ReadText(" + Literal(dir.filePath(QStringLiteral("utf16 without mark"))) +
             "));",
         "Host.Echo('[' + Host.ReadText(" + Literal(dir.filePath(QStringLiteral("missing"))) +
             ") + ']');"});
    EXPECT_TRUE(host.Errors.empty());
    EXPECT_EQ(host.Echoes, (QStringList{"3:0", "ab", "[]"}));
}

// WriteText with empty text leaves an existing file untouched, while other text replaces the whole
// file as UTF-8, with CRLF kept as written. Missing parent directories are not created, and
// writing to a directory or under a missing path raises no script error.
TEST(test_script_objects, WriteTextReplacesOnlyWithText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.filePath(QStringLiteral("kept.txt"));
    const QString written = dir.filePath(QStringLiteral("written.txt"));
    WriteBytes(kept, "keep me");
    WriteBytes(written, "a longer old content");

    TRecordingHost host;
    host.Run(
        {"Host.WriteText(" + Literal(kept) + ", '');",
         "Host.WriteText(" + Literal(written) + ", '\\u00e9\\r\\nx');",
         "Host.WriteText(" + Literal(dir.filePath(QStringLiteral("no/such/dir/f.txt"))) + ", 'x');",
         "Host.WriteText(" + Literal(dir.path()) + ", 'x');", "Host.Echo('done');"});
    EXPECT_TRUE(host.Errors.empty());
    EXPECT_EQ(host.Echoes, QStringList{"done"});
    EXPECT_EQ(ReadBytes(kept), QByteArray("keep me"));
    EXPECT_EQ(ReadBytes(written), QByteArray("\xC3\xA9\r\nx"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("no"))));

    // A pipe is left alone (opening it for writing would wait for a reader).
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    THostScriptlet::WriteText(fifo, QStringLiteral("x"));
    // The pipe is not replaced by a regular file.
    EXPECT_FALSE(QFileInfo(fifo).isFile());
}

// The Form item wraps the window. Caption maps to the window title or a control's text, and
// controls are found by objectName ignoring case at any depth (ButtonLog sits inside PageMode).
// Left, Width, Enabled, Hint and Checked map to x, width, enabled, tool tip and checked state.
// Assigning a number to a control name is ignored without error.
TEST(test_script_objects, FormReachesTheWindowAndItsControls) {
    App();
    QWidget window;
    window.setObjectName(QStringLiteral("FormMain"));
    window.setWindowTitle(QStringLiteral("Quillet"));
    auto* page = new QWidget(&window);
    page->setObjectName(QStringLiteral("PageMode"));
    auto* button = new QPushButton(QStringLiteral("Log"), page);
    button->setObjectName(QStringLiteral("ButtonLog"));
    auto* label = new QLabel(QStringLiteral("Title"), page);
    label->setObjectName(QStringLiteral("LabelTitle"));
    auto* check = new QCheckBox(QStringLiteral("Shut down"), &window);
    check->setObjectName(QStringLiteral("CheckBoxShutdown"));

    QStringList output;
    QStringList errors;
    TJavaScript* script = CreateMainScriptHost(
        &window, 0, [&](const QString& text) { output << text; },
        [&](quint32 line, const QString& description) {
            errors << ScriptErrorMessage(line, description);
        });
    script->SetLines({
        "Host.Echo(Form.Caption);",
        "Form.Caption = 'Converted';",
        "Host.Echo(Form.ButtonLog.Caption + '/' + Form.labeltitle.caption);",
        "Form.ButtonLog.Caption = 'Show log';",
        "Form.buttonlog.enabled = false;",
        "Form.ButtonLog.Left = 7; Form.ButtonLog.Width = 120; Form.ButtonLog.Hint = 'Opens the "
        "log';",
        "Form.CheckBoxShutdown.Checked = true;",
        "Host.Alert([Form.ButtonLog.Left, Form.ButtonLog.Width, Form.ButtonLog.Enabled,",
        "            Form.CheckBoxShutdown.Checked, Form.ButtonLog.Name].join(','));",
        "Form.ButtonLog = 1;",
        "Host.Echo('child kept: ' + Form.ButtonLog.Caption);",
        "Form.Missing = 1;",
    });
    script->Execute();

    EXPECT_EQ(output, (QStringList{"Quillet", "Log/Title", "7,120,false,true,ButtonLog",
                                   "child kept: Show log"}));
    // Form.Missing is the twelfth line, index 11, so the message says Line number 12. It is the
    // only error, so the assignment to Form.ButtonLog raised none.
    EXPECT_EQ(errors, QStringList{"Error: Line number 12, 'Missing' is not a member of 'Form'"});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Converted"));
    EXPECT_EQ(button->text(), QStringLiteral("Show log"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->x(), 7);
    EXPECT_EQ(button->width(), 120);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Opens the log"));
    EXPECT_TRUE(check->isChecked());
}

// Ids resolved before the object is deleted still work afterwards: a read succeeds but clears the
// result to an invalid value (it started as 5), and a write succeeds and does nothing. New name
// lookups fail, and GetComponent gives null.
TEST(test_script_objects, AWrapperOutlivingItsComponentIsEmpty) {
    auto* sample = new TSample;
    const IComponentScriptletPtr item = CreateComponentItem(sample, QStringLiteral("Gone"));
    auto& component = dynamic_cast<TComponentScriptlet&>(*item);
    QList<DISPID> ids;
    ASSERT_EQ(component.GetIDsOfNames({QStringLiteral("count")}, ids), S_OK);
    delete sample;
    QVariant value = 5;
    EXPECT_EQ(component.Invoke(ids[0], DISPATCH_PROPERTYGET, {}, &value), S_OK);
    EXPECT_FALSE(value.isValid());
    EXPECT_EQ(component.Invoke(ids[0], DISPATCH_PROPERTYPUT, {1}, nullptr), S_OK);
    EXPECT_EQ(component.GetIDsOfNames({QStringLiteral("mode")}, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(component.GetComponent(), nullptr);
}

#include "test_script_objects.moc"
