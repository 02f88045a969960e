#pragma once

// TDuktapeEngine: the script engine behind the host, on Duktape 2.7
// (ECMAScript 5.1 with the annex B functions escape and unescape).
//
// Named items appear as global, read-only bindings; the first use asks the
// site for the item (GetItemInfo) and wraps it. Host objects reach scripts as
// Proxy objects whose get, set and has traps go through IScriptDispatch:
// reading a member asks for a property value and, when the member is no
// property, gives a function that invokes it as a method. Member names are
// matched by the object (the host's objects ignore case); item names are
// global identifiers and match exactly.
//
// Errors are reported through the site with a zero-based line (the line of
// the innermost script frame where the error was thrown) and the engine's
// message. The heap is capped: an allocation that would take the heap past
// its limit is refused, the script ends with a run-time error whose
// description says so, and the engine stays usable and can be closed.
//
// Debian's Duktape is built without an interrupt counter, so a running script
// cannot be interrupted and QueryContinue is never polled: run only text the
// program itself wrote, with outside data embedded as string values.

#include "script/ScriptIntf.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

struct duk_hthread;

namespace quillet {

class TDuktapeEngine : public IScriptEngine {
public:
    explicit TDuktapeEngine(size_t heapLimit);
    ~TDuktapeEngine() override;
    TDuktapeEngine(const TDuktapeEngine&) = delete;
    TDuktapeEngine& operator=(const TDuktapeEngine&) = delete;

    HRESULT SetScriptSite(std::shared_ptr<IScriptSite> site) override;
    HRESULT AddNamedItem(const QString& name, quint32 flags) override;
    HRESULT InitNew() override;
    HRESULT ParseScriptText(const QString& code, quint32 startingLine, quint32 flags) override;
    HRESULT SetScriptState(TEngineState state) override;
    HRESULT Close() override;

    // Bytes the heap holds now, and the most it held since InitNew.
    size_t HeapUsed() const { return m_heap.Used; }
    size_t HeapPeak() const { return m_heap.Peak; }

    // Implementation details shared with the Duktape callbacks.
    struct THeapAccount {
        size_t Used = 0;
        size_t Peak = 0;
        size_t Limit = 0;
        bool Refused = false;     // an allocation was refused since the last reset
        bool ReserveOpen = false; // room for reporting an out-of-memory error
    };
    struct TNativeCall;
    struct TErrorReport;

private:
    friend struct TDuktapeCallbacks;

    void DefineItem(const QString& name);
    HRESULT RunPending();
    // Reports the error value on top of the stack through the site, and pops it.
    void ReportError(bool compileError);
    void Dispatch(TNativeCall& call) noexcept;
    quint64 RegisterObject(const IScriptletPtr& object) noexcept;
    void SetState(TEngineState state);

    duk_hthread* m_ctx = nullptr;
    std::shared_ptr<IScriptSite> m_site;
    QStringList m_itemNames;
    TEngineState m_state = TEngineState::Uninitialized;
    THeapAccount m_heap;
    // Host objects the script can reach, by the id stored in their proxy; an
    // entry goes when the proxy is collected or the heap is destroyed.
    std::unordered_map<quint64, IScriptletPtr> m_objects;
    quint64 m_nextObjectId = 1;
    // Parsed texts not yet run: the key of their compiled code in the stash,
    // and the zero-based line of their first line.
    struct TPending {
        quint64 Sequence;
        quint32 StartLine;
    };
    std::vector<TPending> m_pending;
    quint64 m_nextSequence = 0;
    quint32 m_runningStartLine = 0;
    int m_throwLine = -1; // Duktape line (1-based) of the last throw, -1 = none
    int m_running = 0;
    bool m_closing = false;
};

} // namespace quillet
