#pragma once

// The script host: runs script text in a fresh engine, makes the registered
// named items visible to it, and reports errors, state changes, and entry
// into and exit from script code through events.
//
// Execute, in order: close the previous engine; create an engine and a site;
// give the engine its site (a failure is thrown as EScriptHostError); add
// every registered item by name; initialise (failure thrown); parse all Lines,
// each followed by CR LF, from line 0; only when the text parsed, set the
// engine to Connected, which runs the global code before Execute returns
// (failure thrown). A text that does not parse is reported through OnError
// and does not run; script errors never leave Execute as exceptions.
//
// The engine of the last Execute stays open (holding its items) until the
// next Execute, Close or destruction. Everything runs on the thread that owns
// the host; the host must not be destroyed from inside one of its own events
// or from a host object's member while a script runs.

#include "script/ScriptIntf.h"

#include <QMutex>
#include <QObject>
#include <functional>
#include <stdexcept>
#include <vector>

namespace quillet {

class TCustomScript;

// What the error event receives.
struct TScriptError {
    std::shared_ptr<IScriptError> Error;
    QString Description; // empty when the engine supplies none
    quint32 Line = 0;    // zero-based
    qint32 Column = 0;   // -1 when the engine does not know it
};

using TScriptErrorEvent = std::function<void(TCustomScript* sender, const TScriptError& error)>;
using TScriptContinueEvent = std::function<void(TCustomScript* sender, bool& allow)>;
using TScriptStateEvent = std::function<void(TCustomScript* sender, TScriptState state)>;
using TScriptNotifyEvent = std::function<void(TCustomScript* sender)>;

// A failure of the engine's set-up or start, with the engine's result code.
class EScriptHostError : public std::runtime_error {
public:
    EScriptHostError(HRESULT code, const QString& message);
    HRESULT Code() const { return m_code; }

private:
    HRESULT m_code;
};

class TCustomScript : public QObject {
public:
    explicit TCustomScript(QObject* owner = nullptr);
    ~TCustomScript() override;

    // Adds item unless an item of exactly the same name (case-sensitive) is
    // already registered. Items are never removed.
    void RegisterItem(const IScriptletPtr& item);
    // The first registered item whose name equals name exactly, or none.
    IScriptletPtr FindItem(const QString& name) const;

    QStringList& Lines() { return m_lines; }
    const QStringList& Lines() const { return m_lines; }
    void SetLines(const QStringList& lines) { m_lines = lines; }

    // The window the engine may use as the owner of its own user interface.
    quintptr WindowHandle() const { return m_windowHandle; }
    void SetWindowHandle(quintptr handle) { m_windowHandle = handle; }

    // Runs Lines in a new engine (see the top of this file). Throws
    // EScriptHostError when the engine cannot be set up or started, and when
    // called while a script of this host is running.
    void Execute();
    // Ends the current engine, if any. Throws EScriptHostError when called
    // while a script of this host is running.
    void Close();

    bool IsRunning() const { return m_running > 0; }

    TScriptErrorEvent OnError;
    TScriptNotifyEvent OnEnter;
    TScriptNotifyEvent OnLeave;
    TScriptContinueEvent OnQueryContinue;
    TScriptStateEvent OnStateChange;

    // Called by the site (see TScriptSite).
    virtual void DoError(const std::shared_ptr<IScriptError>& error);
    virtual void DoEnter();
    virtual void DoLeave();
    virtual void DoQueryContinue(bool& allow);
    virtual void DoStateChange(TScriptState state);

protected:
    // Yields a new engine.
    virtual std::shared_ptr<IScriptEngine> CreateEngine() = 0;

private:
    void CloseEngine();

    std::shared_ptr<class TScriptSite> m_site;
    std::shared_ptr<IScriptEngine> m_engine;
    mutable QMutex m_itemsLock; // guards m_items
    std::vector<IScriptletPtr> m_items;
    QStringList m_lines;
    quintptr m_windowHandle = 0;
    int m_running = 0;
};

// The script host with the Duktape engine (ECMAScript 5.1).
class TJavaScript : public TCustomScript {
public:
    static constexpr size_t kDefaultHeapLimit = size_t(64) << 20;

    explicit TJavaScript(QObject* owner = nullptr) : TCustomScript(owner) {}

    // The most memory one engine's heap may hold; an allocation past it is
    // refused and the script ends with an out-of-memory error. Applies to
    // engines created after the call.
    size_t HeapLimit() const { return m_heapLimit; }
    void SetHeapLimit(size_t bytes) { m_heapLimit = bytes; }

protected:
    std::shared_ptr<IScriptEngine> CreateEngine() override;

private:
    size_t m_heapLimit = kDefaultHeapLimit;
};

// The host's side of one execution. It keeps an uncounted reference to its
// host until Detach; afterwards it answers every call as a detached site, so
// late calls from an engine never reach the host.
class TScriptSite : public IScriptSite, public IScriptSiteWindow, public IScriptSiteInterruptPoll {
public:
    explicit TScriptSite(TCustomScript* owner) : m_owner(owner) {}

    void Detach() { m_owner = nullptr; }

    HRESULT GetLCID(quint32& lcid) override;
    HRESULT GetItemInfo(const QString& name, quint32 returnMask, IScriptletPtr* item) override;
    HRESULT GetDocVersionString(QString& version) override;
    HRESULT OnScriptTerminate() override;
    HRESULT OnStateChange(TEngineState state) override;
    HRESULT OnScriptError(const std::shared_ptr<IScriptError>& error) override;
    HRESULT OnEnterScript() override;
    HRESULT OnLeaveScript() override;

    HRESULT GetWindow(quintptr& window) override;
    HRESULT EnableModeless(bool enable) override;

    HRESULT QueryContinue() override;

private:
    TCustomScript* m_owner;
};

} // namespace quillet
