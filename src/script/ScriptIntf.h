#pragma once

// The contracts between the script host, its engine and the host objects.
//
// The host drives an engine through IScriptEngine (set the site, add named
// items, initialise, parse, change state to run the global code, close) and
// answers the engine's questions through IScriptSite. Host objects answer
// late-bound calls through IScriptDispatch: names become dispatch identifiers,
// and Invoke runs a member with method, property-get or property-put flags.
//
// Everything here runs on one thread (the window thread); nothing is locked
// except the host's list of named items.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <memory>

namespace quillet {

// Result codes. The values are the conventional 32-bit ones, so that a code
// shown to the user in hexadecimal means what people expect it to mean.
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);
// The engine has already reported the error through the site.
inline constexpr HRESULT SCRIPT_E_REPORTED = static_cast<HRESULT>(0x80020101u);

inline constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

// Dispatch identifiers and Invoke flags.
using DISPID = std::int32_t;
inline constexpr quint16 DISPATCH_METHOD = 0x1;
inline constexpr quint16 DISPATCH_PROPERTYGET = 0x2;
inline constexpr quint16 DISPATCH_PROPERTYPUT = 0x4;
inline constexpr quint16 DISPATCH_PROPERTYPUTREF = 0x8;

// Flags of AddNamedItem, GetItemInfo and ParseScriptText.
inline constexpr quint32 SCRIPTITEM_ISVISIBLE = 0x2;
inline constexpr quint32 SCRIPTINFO_IUNKNOWN = 0x1;
inline constexpr quint32 SCRIPTINFO_ITYPEINFO = 0x2;
inline constexpr quint32 SCRIPTTEXT_ISVISIBLE = 0x2;

// Engine states as the engine reports them to its site (the conventional
// numbering, which is not the order of TScriptState).
enum class TEngineState : int {
    Uninitialized = 0,
    Started = 1,
    Connected = 2,
    Disconnected = 3,
    Closed = 4,
    Initialized = 5,
};

// Engine states as the host reports them to its owner.
enum class TScriptState : int {
    ssUninitialized = 0,
    ssInitialized = 1,
    ssStarted = 2,
    ssConnected = 3,
    ssDisconnected = 4,
    ssClosed = 5,
};

// What the engine knows about an error besides its position.
struct TExcepInfo {
    QString Source;
    QString Description;
    HRESULT SCode = S_OK;
};

// An error the engine reports through IScriptSite::OnScriptError.
class IScriptError {
public:
    virtual ~IScriptError() = default;
    virtual HRESULT GetExceptionInfo(TExcepInfo& info) const = 0;
    // Line is zero-based; column is -1 when the engine does not know it.
    virtual HRESULT GetSourcePosition(quint32& sourceContext, quint32& line,
                                      qint32& column) const = 0;
};

// Late-bound access to an object's members.
//
// Arguments are passed in the engine's order: the script's first argument is
// the LAST element, so argument k of the call is element count - 1 - k.
class IScriptDispatch {
public:
    virtual ~IScriptDispatch() = default;
    virtual HRESULT GetTypeInfoCount(quint32& count) const = 0;
    // Exactly one name; identifiers receives its identifier.
    virtual HRESULT GetIDsOfNames(const QStringList& names, QList<DISPID>& identifiers) = 0;
    // excepInfo, when given, receives the reason of an E_FAIL answer.
    virtual HRESULT Invoke(DISPID identifier, quint16 flags, const QVariantList& arguments,
                           QVariant* result, TExcepInfo* excepInfo = nullptr) = 0;
};

// How the host knows a named item.
class IScriptlet {
public:
    virtual ~IScriptlet() = default;
    virtual QString GetName() const = 0;
    virtual void SetName(const QString& name) = 0;
};

using IScriptletPtr = std::shared_ptr<IScriptlet>;

// The engine's view of its host.
class IScriptSite {
public:
    virtual ~IScriptSite() = default;
    virtual HRESULT GetLCID(quint32& lcid) = 0;
    // Type information is never supplied; only the item itself.
    virtual HRESULT GetItemInfo(const QString& name, quint32 returnMask, IScriptletPtr* item) = 0;
    virtual HRESULT GetDocVersionString(QString& version) = 0;
    virtual HRESULT OnScriptTerminate() = 0;
    virtual HRESULT OnStateChange(TEngineState state) = 0;
    virtual HRESULT OnScriptError(const std::shared_ptr<IScriptError>& error) = 0;
    virtual HRESULT OnEnterScript() = 0;
    virtual HRESULT OnLeaveScript() = 0;
};

// The window the engine may use as the owner of its own user interface.
class IScriptSiteWindow {
public:
    virtual ~IScriptSiteWindow() = default;
    virtual HRESULT GetWindow(quintptr& window) = 0;
    virtual HRESULT EnableModeless(bool enable) = 0;
};

// Polled by an engine that can interrupt a running script.
class IScriptSiteInterruptPoll {
public:
    virtual ~IScriptSiteInterruptPoll() = default;
    virtual HRESULT QueryContinue() = 0;
};

// A script engine as the host drives it.
class IScriptEngine {
public:
    virtual ~IScriptEngine() = default;
    virtual HRESULT SetScriptSite(std::shared_ptr<IScriptSite> site) = 0;
    virtual HRESULT AddNamedItem(const QString& name, quint32 flags) = 0;
    virtual HRESULT InitNew() = 0;
    // startingLine is the zero-based line number of the code's first line, as
    // errors report it. Answers S_OK only when the code compiled; an error has
    // then been reported through the site.
    virtual HRESULT ParseScriptText(const QString& code, quint32 startingLine, quint32 flags) = 0;
    // Connected runs the global code of every parsed text before it returns.
    virtual HRESULT SetScriptState(TEngineState state) = 0;
    virtual HRESULT Close() = 0;
};

} // namespace quillet

// A dispatch value (an object, or an empty object when the pointer is null)
// travels between host objects and the engine inside a QVariant.
Q_DECLARE_METATYPE(quillet::IScriptletPtr)
