/*
 * Implements the script host. Execute builds a fresh engine and a TScriptSite for each run, hands
 * the engine the registered item names and the joined Lines, and then starts it. The site forwards
 * the engine's callbacks to the host's Do* methods, which raise the On* events. The host holds the
 * engine and the site in m_engine and m_site until CloseEngine closes the engine and detaches the
 * site. TRunningScope raises m_running for the whole of Execute, which keeps Execute and Close
 * from running again inside a script.
 */
#include "script/ScriptHost.h"

#include "script/DuktapeEngine.h"

#include <QMutexLocker>

namespace quillet {

namespace {

// The code is printed as eight hexadecimal digits. For example, "initialise" with E_FAIL gives
// "...failed to initialise (code 0x80004005)".
QString FailureText(const char* step, HRESULT code) {
    return QStringLiteral("The script engine failed to %1 (code 0x%2)")
        .arg(QLatin1StringView(step))
        .arg(static_cast<quint32>(code), 8, 16, QLatin1Char('0'));
}

// Counts a running script for the duration of a scope.
class TRunningScope {
public:
    // The destructor's decrement runs on every exit from Execute, including a throw, so m_running
    // never stays raised after a failed run.
    explicit TRunningScope(int& counter) : m_counter(counter) { ++m_counter; }
    ~TRunningScope() { --m_counter; }
    TRunningScope(const TRunningScope&) = delete;
    TRunningScope& operator=(const TRunningScope&) = delete;

private:
    int& m_counter;
};

} // namespace

EScriptHostError::EScriptHostError(HRESULT code, const QString& message)
    : std::runtime_error(message.toStdString()), m_code(code) {}

TCustomScript::TCustomScript(QObject* owner) : QObject(owner) {}

TCustomScript::~TCustomScript() {
    CloseEngine();
}

// A null item is ignored. A later item with a name already present is dropped, so the first
// registration of a name is the one that stays.
void TCustomScript::RegisterItem(const IScriptletPtr& item) {
    if (!item)
        return;
    const QString name = item->GetName();
    QMutexLocker lock(&m_itemsLock);
    for (const IScriptletPtr& registered : m_items) {
        if (registered->GetName() == name)
            return;
    }
    m_items.push_back(item);
}

IScriptletPtr TCustomScript::FindItem(const QString& name) const {
    QMutexLocker lock(&m_itemsLock);
    for (const IScriptletPtr& registered : m_items) {
        if (registered->GetName() == name)
            return registered;
    }
    return nullptr;
}

void TCustomScript::Execute() {
    // A member or event that starts this host again would close the engine
    // that is running it.
    if (m_running > 0)
        throw EScriptHostError(E_UNEXPECTED,
                               QStringLiteral("A script cannot start while another script of the "
                                              "same host is running"));
    // Closing first also detaches the previous site, so the old engine can no longer reach this
    // host.
    CloseEngine();

    m_engine = CreateEngine();
    if (!m_engine)
        throw EScriptHostError(E_FAIL, QStringLiteral("The script engine could not be created"));
    m_site = std::make_shared<TScriptSite>(this);

    // Local references keep both alive until this call returns.
    const std::shared_ptr<IScriptEngine> engine = m_engine;
    const std::shared_ptr<TScriptSite> site = m_site;
    TRunningScope running(m_running);

    HRESULT hr = engine->SetScriptSite(site);
    if (!Succeeded(hr))
        throw EScriptHostError(hr, FailureText("accept its site", hr));

    // The items are copied under the lock and added without it, so an engine that asks the site
    // for an item during AddNamedItem can take the lock in FindItem.
    std::vector<IScriptletPtr> items;
    {
        QMutexLocker lock(&m_itemsLock);
        items = m_items;
    }
    for (const IScriptletPtr& item : items)
        engine->AddNamedItem(item->GetName(), SCRIPTITEM_ISVISIBLE);

    hr = engine->InitNew();
    if (!Succeeded(hr))
        throw EScriptHostError(hr, FailureText("initialise", hr));

    // Every line, the last included, ends with CR LF, so line k of Lines is line k of the text the
    // engine numbers from 0; for example, {"a", "b"} becomes "a\r\nb\r\n".
    QString code;
    for (const QString& line : std::as_const(m_lines)) {
        code += line;
        code += QLatin1String("\r\n");
    }
    hr = engine->ParseScriptText(code, 0, SCRIPTTEXT_ISVISIBLE);
    // Any answer other than S_OK, S_FALSE included, ends the run without a throw, because the
    // engine has already reported the error through the site.
    if (hr != S_OK)
        return;

    hr = engine->SetScriptState(TEngineState::Connected);
    if (!Succeeded(hr))
        throw EScriptHostError(hr, FailureText("run the script", hr));
}

void TCustomScript::Close() {
    if (m_running > 0)
        throw EScriptHostError(E_UNEXPECTED,
                               QStringLiteral("The script host cannot close while its script is "
                                              "running"));
    CloseEngine();
}

// Both pointers are reset, so a second call does nothing.
void TCustomScript::CloseEngine() {
    if (m_engine) {
        m_engine->Close();
        m_engine.reset();
    }
    if (m_site) {
        m_site->Detach();
        m_site.reset();
    }
}

void TCustomScript::DoError(const std::shared_ptr<IScriptError>& error) {
    if (!OnError)
        return;
    TScriptError record;
    record.Error = error;
    if (error) {
        TExcepInfo info;
        if (error->GetExceptionInfo(info) == S_OK)
            record.Description = info.Description;
        quint32 sourceContext = 0;
        error->GetSourcePosition(sourceContext, record.Line, record.Column);
    }
    OnError(this, record);
}

void TCustomScript::DoEnter() {
    if (OnEnter)
        OnEnter(this);
}

void TCustomScript::DoLeave() {
    if (OnLeave)
        OnLeave(this);
}

void TCustomScript::DoQueryContinue(bool& allow) {
    if (OnQueryContinue)
        OnQueryContinue(this, allow);
}

void TCustomScript::DoStateChange(TScriptState state) {
    if (OnStateChange)
        OnStateChange(this, state);
}

std::shared_ptr<IScriptEngine> TJavaScript::CreateEngine() {
    return std::make_shared<TDuktapeEngine>(m_heapLimit);
}

HRESULT TScriptSite::GetLCID(quint32&) {
    return E_NOTIMPL;
}

// The output is cleared first, so every failing path leaves it empty. Only a request with the
// SCRIPTINFO_IUNKNOWN bit is answered, and a detached site finds nothing.
HRESULT TScriptSite::GetItemInfo(const QString& name, quint32 returnMask, IScriptletPtr* item) {
    if (item)
        item->reset();
    if (!(returnMask & SCRIPTINFO_IUNKNOWN) || !m_owner)
        return TYPE_E_ELEMENTNOTFOUND;
    IScriptletPtr found = m_owner->FindItem(name);
    if (!found)
        return TYPE_E_ELEMENTNOTFOUND;
    if (item)
        *item = std::move(found);
    return S_OK;
}

HRESULT TScriptSite::GetDocVersionString(QString&) {
    return E_NOTIMPL;
}

HRESULT TScriptSite::OnScriptTerminate() {
    return S_OK;
}

// The two enums number their states differently, so each state is mapped by name; for example,
// Initialized (5) becomes ssInitialized (1). Uninitialized and any unlisted value become
// ssUninitialized.
HRESULT TScriptSite::OnStateChange(TEngineState state) {
    if (!m_owner)
        return S_OK;
    TScriptState mapped = TScriptState::ssUninitialized;
    switch (state) {
    case TEngineState::Started:
        mapped = TScriptState::ssStarted;
        break;
    case TEngineState::Connected:
        mapped = TScriptState::ssConnected;
        break;
    case TEngineState::Disconnected:
        mapped = TScriptState::ssDisconnected;
        break;
    case TEngineState::Closed:
        mapped = TScriptState::ssClosed;
        break;
    case TEngineState::Initialized:
        mapped = TScriptState::ssInitialized;
        break;
    default:
        break;
    }
    m_owner->DoStateChange(mapped);
    return S_OK;
}

HRESULT TScriptSite::OnScriptError(const std::shared_ptr<IScriptError>& error) {
    if (m_owner)
        m_owner->DoError(error);
    return S_OK;
}

HRESULT TScriptSite::OnEnterScript() {
    if (m_owner)
        m_owner->DoEnter();
    return S_OK;
}

HRESULT TScriptSite::OnLeaveScript() {
    if (m_owner)
        m_owner->DoLeave();
    return S_OK;
}

HRESULT TScriptSite::GetWindow(quintptr& window) {
    if (m_owner && m_owner->WindowHandle() != 0) {
        window = m_owner->WindowHandle();
        return S_OK;
    }
    window = 0;
    return E_FAIL;
}

HRESULT TScriptSite::EnableModeless(bool) {
    return S_OK;
}

HRESULT TScriptSite::QueryContinue() {
    if (!m_owner)
        return S_OK;
    // allow starts true, so a missing handler, or one that leaves allow unchanged, lets the script
    // go on; false becomes S_FALSE.
    bool allow = true;
    m_owner->DoQueryContinue(allow);
    return allow ? S_OK : S_FALSE;
}

} // namespace quillet
