/*
 * Runs scripts in an embedded Duktape heap for a script site. InitNew creates the heap and stores
 * in the global stash the engine pointer, a cache of item wrappers, a table of compiled but unrun
 * functions and the Proxy handler, then defines a global getter for each visible named item.
 * ParseScriptText compiles code and runs it at once when the engine is started, or queues it until
 * SetScriptState starts it. Host objects reach scripts as proxies; their traps, the item getters
 * and method wrappers all funnel through NativeEntry into Dispatch, which calls the scriptlets'
 * IScriptDispatch and turns results and failures back into Duktape values or thrown errors.
 */
#include "script/DuktapeEngine.h"
#include "script/DuktapeHeap.h"

#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <duktape.h>
#include <new>

// How this file talks to Duktape.
//
// Duktape reports errors with longjmp, which skips C++ destructors. So every
// Duktape call that can throw runs inside duk_safe_call, in a function whose
// own locals are all trivial; C++ objects live in heap records owned by the
// caller (TNativeCall, TErrorReport) or outside the protected call. C++ work
// (host objects, the site) runs in noexcept functions that catch everything.

namespace quillet {

namespace {

// Given to the compiler as the source's file name.
constexpr const char kScriptFileName[] = "script";
// Hidden symbols cannot be named or enumerated by scripts, so the engine's bookkeeping on the
// stash, wrapper functions and proxy targets stays out of their reach.
constexpr const char* kEngineKey = DUK_HIDDEN_SYMBOL("engine");
constexpr const char* kObjectIdKey = DUK_HIDDEN_SYMBOL("id");
constexpr const char* kTargetKey = DUK_HIDDEN_SYMBOL("target");
constexpr const char* kNameKey = DUK_HIDDEN_SYMBOL("name");
constexpr const char* kDispidKey = DUK_HIDDEN_SYMBOL("dispid");
constexpr const char* kItemsKey = DUK_HIDDEN_SYMBOL("items");
constexpr const char* kPendingKey = DUK_HIDDEN_SYMBOL("pending");
constexpr const char* kHandlerKey = DUK_HIDDEN_SYMBOL("handler");

// Duktape keeps strings as CESU-8: every UTF-16 unit, surrogates included, is
// encoded on its own, so scripts see the same units as the program.
QByteArray ToDuk(const QString& text) {
    // Example: 'é' (U+00E9) becomes C3 A9, and a lone surrogate U+D800 becomes ED A0 80 instead of
    // a replacement character.
    QByteArray out;
    // One byte per unit, which is exact for ASCII text.
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Reads both CESU-8 and UTF-8: a three-byte surrogate comes back as that unit, so separately
// encoded pairs rejoin, and a four-byte sequence becomes a surrogate pair. A bad lead byte or a
// broken or truncated continuation yields U+FFFD and skips only one byte, so decoding resumes at
// the next. Null bytes give an empty string.
QString FromDuk(const char* bytes, size_t length) {
    QString out;
    if (!bytes)
        return out;
    out.reserve(static_cast<qsizetype>(length));
    size_t i = 0;
    while (i < length) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        char32_t code = 0;
        size_t extra = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            extra = 3;
        } else {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        bool valid = true;
        for (size_t k = 1; valid && k <= extra; ++k) {
            // A sequence cut off by the end of the buffer counts as broken.
            if (i + k >= length) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        i += extra + 1;
        if (code <= 0xFFFF) {
            out += QChar(static_cast<char16_t>(code));
        } else if (code <= 0x10FFFF) {
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        } else {
            out += QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}

QString StringAt(duk_context* ctx, duk_idx_t index) {
    duk_size_t length = 0;
    // duk_get_lstring gives null for a non-string, which FromDuk turns into an empty string.
    const char* bytes = duk_get_lstring(ctx, index, &length);
    return FromDuk(bytes, length);
}

// ---- Errors ---------------------------------------------------------------

class TDuktapeScriptError : public IScriptError {
public:
    TDuktapeScriptError(QString description, quint32 line)
        : m_description(std::move(description)), m_line(line) {}

    // The source is always "Duktape" and the code E_FAIL; the description is the text ReportError
    // built.
    HRESULT GetExceptionInfo(TExcepInfo& info) const override {
        info.Source = QStringLiteral("Duktape");
        info.Description = m_description;
        info.SCode = E_FAIL;
        return S_OK;
    }
    // The line is zero based in the caller's numbering; no column is known, hence -1.
    HRESULT GetSourcePosition(quint32& sourceContext, quint32& line,
                              qint32& column) const override {
        sourceContext = 0;
        line = m_line;
        column = -1;
        return S_OK;
    }

private:
    QString m_description;
    quint32 m_line;
};

// Reads the pointer SetupBody stored in the stash and leaves the value stack as it found it; null
// when the stash holds no pointer.
TDuktapeEngine* EngineOf(duk_context* ctx) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kEngineKey);
    void* engine = duk_get_pointer(ctx, -1);
    duk_pop_2(ctx);
    return static_cast<TDuktapeEngine*>(engine);
}

// Which native entry Duktape called; it decides how NativeBody reads the value stack and what
// Dispatch does.
enum class TNativeKind { ItemGetter, Get, Set, Has, Method, Finalize };

} // namespace

// One call from a script into the program.
struct TDuktapeEngine::TNativeCall {
    // How NativeBody hands the outcome back: push undefined, a value, a boolean, a new method
    // wrapper, or throw an error built from Scratch.
    enum class TOut { Undefined, Value, Boolean, Method, Error };

    TNativeKind Kind = TNativeKind::Get;
    TDuktapeEngine* Engine = nullptr;
    QString Name; // member or item name
    bool SymbolKey = false;
    quint64 ObjectId = 0;
    DISPID Dispid = 0;
    QVariantList Args; // engine order: the script's first argument is last

    TOut Out = TOut::Undefined;
    QVariant Value;
    bool Flag = false;
    duk_errcode_t ErrorType = DUK_ERR_ERROR;
    // Kept in the heap record so the bytes outlive a longjmp; for Error it holds the message text.
    QByteArray Scratch; // bytes handed to Duktape
};

// Filled by ExtractErrorBody; owned by ReportError outside the protected call, so its QStrings are
// destroyed normally even if Duktape unwinds.
struct TDuktapeEngine::TErrorReport {
    QString Message;
    QString Name;
    int LineNumber = -1;
    bool IsError = false;
};

// The functions Duktape calls; a struct so that they may see the engine's
// private state.
struct TDuktapeCallbacks {
    using TNativeCall = TDuktapeEngine::TNativeCall;

    // Undefined and symbols give an invalid variant, null gives nullptr, every number a double,
    // and a proxy whose id is registered its scriptlet. Anything else, plain objects and proxies
    // with unknown ids included, is converted with duk_safe_to_lstring, so [1,2] arrives as "1,2".
    static QVariant ToVariant(duk_context* ctx, duk_idx_t index, TDuktapeEngine* engine) {
        // Made absolute because the pushes below shift relative indexes.
        index = duk_normalize_index(ctx, index);
        switch (duk_get_type(ctx, index)) {
        case DUK_TYPE_NONE:
        case DUK_TYPE_UNDEFINED:
            return QVariant();
        case DUK_TYPE_NULL:
            return QVariant::fromValue(nullptr);
        case DUK_TYPE_BOOLEAN:
            return QVariant(static_cast<bool>(duk_get_boolean(ctx, index)));
        case DUK_TYPE_NUMBER:
            return QVariant(static_cast<double>(duk_get_number(ctx, index)));
        case DUK_TYPE_STRING:
            if (duk_is_symbol(ctx, index))
                return QVariant();
            return StringAt(ctx, index);
        case DUK_TYPE_OBJECT: {
            duk_get_prop_string(ctx, index, kObjectIdKey);
            const bool isHostObject = duk_is_number(ctx, -1);
            const auto id = static_cast<quint64>(duk_get_number_default(ctx, -1, 0));
            duk_pop(ctx);
            if (isHostObject) {
                const auto found = engine->m_objects.find(id);
                if (found != engine->m_objects.end())
                    return QVariant::fromValue(found->second);
            }
            break;
        }
        default:
            break;
        }
        duk_size_t length = 0;
        const char* bytes = duk_safe_to_lstring(ctx, index, &length);
        return FromDuk(bytes, length);
    }

    // Registers the scriptlet under a new id and pushes a Proxy whose target is a bare object
    // holding that id, with a finalizer that removes the id from m_objects; the registry thus
    // holds the scriptlet while the target lives. A null scriptlet becomes null, and an id of 0
    // means registration failed.
    static void PushObject(duk_context* ctx, TNativeCall& call, const IScriptletPtr& object) {
        if (!object) {
            duk_push_null(ctx);
            return;
        }
        const quint64 id = call.Engine->RegisterObject(object);
        if (id == 0) {
            duk_error(ctx, DUK_ERR_RANGE_ERROR, "out of memory");
            return;
        }
        duk_push_bare_object(ctx);
        duk_push_number(ctx, static_cast<duk_double_t>(id));
        duk_put_prop_string(ctx, -2, kObjectIdKey);
        duk_push_c_function(ctx, &FinalizeEntry, 2);
        duk_set_finalizer(ctx, -2);
        // The shared handler is fetched and the stash removed beneath it, so duk_push_proxy finds
        // the target and handler on top and replaces them with the proxy.
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, kHandlerKey);
        duk_remove(ctx, -2);
        duk_push_proxy(ctx, 0);
    }

    // Every integer width and float is pushed as a double, so 64-bit values above 2^53 lose
    // precision. Strings and anything convertible to QString are pushed as text; other types
    // become undefined.
    static void PushVariant(duk_context* ctx, TNativeCall& call) {
        const QVariant& value = call.Value;
        if (!value.isValid()) {
            duk_push_undefined(ctx);
            return;
        }
        const int type = value.typeId();
        // Checked before the switch, since the scriptlet pointer's custom type id matches none of
        // its cases.
        if (value.metaType() == QMetaType::fromType<IScriptletPtr>()) {
            PushObject(ctx, call, value.value<IScriptletPtr>());
            return;
        }
        switch (type) {
        case QMetaType::Nullptr:
            duk_push_null(ctx);
            return;
        case QMetaType::Bool:
            duk_push_boolean(ctx, value.toBool());
            return;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Double:
        case QMetaType::Float:
            duk_push_number(ctx, value.toDouble());
            return;
        default:
            break;
        }
        if (type != QMetaType::QString && !value.canConvert<QString>()) {
            duk_push_undefined(ctx);
            return;
        }
        // Stored in call.Scratch so the bytes stay alive until duk_push_lstring copies them.
        call.Scratch = ToDuk(value.toString());
        duk_push_lstring(ctx, call.Scratch.constData(),
                         static_cast<duk_size_t>(call.Scratch.size()));
    }

    // Gathers the call's inputs, lets the engine do the C++ work, and pushes
    // its outcome. Runs inside duk_safe_call; every local is trivial.
    static duk_ret_t NativeBody(duk_context* ctx, void* udata) {
        // NativeEntry pushed the current function last and passed every value into the safe call,
        // so the function sits on top and indexes below it are the arguments.
        TNativeCall& call = *static_cast<TNativeCall*>(udata);
        call.Engine = EngineOf(ctx);
        // During Close the heap runs finalizers; they end here with an error instead of reaching
        // the program.
        if (!call.Engine || call.Engine->m_closing)
            return duk_generic_error(ctx, "the script engine is closing");
        const duk_idx_t function = duk_get_top(ctx) - 1;

        switch (call.Kind) {
        // Looks up the stash's item cache by the getter's name; a hit returns the wrapper made
        // earlier, a miss leaves the name for Dispatch to ask the site.
        case TNativeKind::ItemGetter:
            // A wrapper made before is used again.
            duk_push_global_stash(ctx);
            duk_get_prop_string(ctx, -1, kItemsKey);
            duk_get_prop_string(ctx, function, kNameKey);
            duk_get_prop(ctx, -2);
            if (!duk_is_undefined(ctx, -1))
                return 1;
            // Drops the undefined result, the cache table and the stash.
            duk_pop_3(ctx);
            duk_get_prop_string(ctx, function, kNameKey);
            call.Name = StringAt(ctx, -1);
            duk_pop(ctx);
            break;
        case TNativeKind::Get:
        case TNativeKind::Set:
        case TNativeKind::Has:
        case TNativeKind::Finalize:
            // Proxy traps receive the target at index 0, so its hidden id names the scriptlet;
            // Finalize needs nothing more.
            duk_get_prop_string(ctx, 0, kObjectIdKey);
            call.ObjectId = static_cast<quint64>(duk_get_number_default(ctx, -1, 0));
            duk_pop(ctx);
            if (call.Kind == TNativeKind::Finalize)
                break;
            // Symbol keys are flagged, not converted, because they name no host member.
            if (duk_is_symbol(ctx, 1)) {
                call.SymbolKey = true;
            } else {
                duk_size_t length = 0;
                const char* key = duk_safe_to_lstring(ctx, 1, &length);
                call.Name = FromDuk(key, length);
            }
            if (call.Kind == TNativeKind::Set)
                call.Args.append(ToVariant(ctx, 2, call.Engine));
            break;
        // A method wrapper carries its target, dispid and name as hidden properties. Arguments are
        // prepended, so script call f(a, b) yields Args [b, a].
        case TNativeKind::Method:
            duk_get_prop_string(ctx, function, kTargetKey);
            duk_get_prop_string(ctx, -1, kObjectIdKey);
            call.ObjectId = static_cast<quint64>(duk_get_number_default(ctx, -1, 0));
            duk_pop_2(ctx);
            duk_get_prop_string(ctx, function, kDispidKey);
            call.Dispid = static_cast<DISPID>(duk_get_int(ctx, -1));
            duk_pop(ctx);
            duk_get_prop_string(ctx, function, kNameKey);
            call.Name = StringAt(ctx, -1);
            duk_pop(ctx);
            for (duk_idx_t i = 0; i < function; ++i)
                call.Args.prepend(ToVariant(ctx, i, call.Engine));
            break;
        }

        // All C++ work happens in Dispatch, which is noexcept and catches everything, so no
        // exception meets Duktape's longjmp.
        call.Engine->Dispatch(call);

        switch (call.Out) {
        case TNativeCall::TOut::Undefined:
            duk_push_undefined(ctx);
            return 1;
        case TNativeCall::TOut::Boolean:
            duk_push_boolean(ctx, call.Flag);
            return 1;
        case TNativeCall::TOut::Error:
            // "%s" keeps percent signs in the message from being read as format directives. The
            // throw unwinds to NativeEntry's safe call, which deletes call before rethrowing.
            duk_push_error_object(ctx, call.ErrorType, "%s", call.Scratch.constData());
            return duk_throw(ctx);
        case TNativeCall::TOut::Method:
            // A read that found a method returns a new native function each time; obj.Show reads
            // it and obj.Show() enters MethodEntry with its dispid. The target at index 0 is the
            // proxy's bare target, which holds the object id.
            duk_push_c_function(ctx, &MethodEntry, DUK_VARARGS);
            duk_dup(ctx, 0);
            duk_put_prop_string(ctx, -2, kTargetKey);
            duk_push_int(ctx, call.Dispid);
            duk_put_prop_string(ctx, -2, kDispidKey);
            call.Scratch = ToDuk(call.Name);
            duk_push_lstring(ctx, call.Scratch.constData(),
                             static_cast<duk_size_t>(call.Scratch.size()));
            duk_put_prop_string(ctx, -2, kNameKey);
            return 1;
        case TNativeCall::TOut::Value:
            PushVariant(ctx, call);
            // Stores the new wrapper in the cache under its name: with stash, cache and name
            // pushed the value sits at -4. Later reads of the item then return the same proxy and
            // ask the site only once.
            if (call.Kind == TNativeKind::ItemGetter) {
                // Keep the wrapper, so that every use of the name is one object.
                duk_push_global_stash(ctx);
                duk_get_prop_string(ctx, -1, kItemsKey);
                duk_get_prop_string(ctx, function, kNameKey);
                duk_dup(ctx, -4);
                duk_put_prop(ctx, -3);
                duk_pop_2(ctx);
            }
            return 1;
        }
        return 0;
    }

    // The call record is heap-allocated with nothrow so no C++ destructor lies in a frame a
    // longjmp can skip; allocation failure becomes a RangeError. The safe call takes every value
    // on the stack, arguments and current function, and returns one; on failure the error is
    // rethrown after the record is freed.
    static duk_ret_t NativeEntry(duk_context* ctx, TNativeKind kind) {
        auto* call = new (std::nothrow) TNativeCall;
        if (!call)
            return DUK_RET_RANGE_ERROR;
        call->Kind = kind;
        duk_push_current_function(ctx);
        const duk_int_t rc = duk_safe_call(ctx, &NativeBody, call, duk_get_top(ctx), 1);
        delete call;
        if (rc != DUK_EXEC_SUCCESS)
            return duk_throw(ctx);
        return 1;
    }

    static duk_ret_t ItemGetterEntry(duk_context* ctx) {
        return NativeEntry(ctx, TNativeKind::ItemGetter);
    }
    static duk_ret_t GetEntry(duk_context* ctx) { return NativeEntry(ctx, TNativeKind::Get); }
    static duk_ret_t SetEntry(duk_context* ctx) { return NativeEntry(ctx, TNativeKind::Set); }
    static duk_ret_t HasEntry(duk_context* ctx) { return NativeEntry(ctx, TNativeKind::Has); }
    static duk_ret_t MethodEntry(duk_context* ctx) { return NativeEntry(ctx, TNativeKind::Method); }
    static duk_ret_t FinalizeEntry(duk_context* ctx) {
        return NativeEntry(ctx, TNativeKind::Finalize);
    }

    // Records the line of the innermost script frame at every throw, so that
    // an error raised inside a native function is reported at the script line
    // that called it (Duktape's own lineNumber would name a C source line).
    static duk_ret_t ThrowHookBody(duk_context* ctx, void*) {
        TDuktapeEngine* engine = EngineOf(ctx);
        if (!engine)
            return 0;
        // Walks outward from the innermost entry (-1) until the first ECMAScript function or the
        // end of the call stack, where duk_inspect_callstack_entry pushes undefined.
        for (duk_int_t level = -1;; --level) {
            duk_inspect_callstack_entry(ctx, level);
            if (duk_is_undefined(ctx, -1))
                break;
            duk_get_prop_string(ctx, -1, "function");
            const bool script = duk_is_ecmascript_function(ctx, -1);
            duk_pop(ctx);
            if (script) {
                duk_get_prop_string(ctx, -1, "lineNumber");
                engine->m_throwLine = duk_get_int(ctx, -1);
                break;
            }
            duk_pop(ctx);
        }
        return 0;
    }

    static duk_ret_t ThrowHookEntry(duk_context* ctx) {
        // The body runs protected and its result or error is dropped; the hook then returns its
        // argument, the value being thrown, unchanged.
        duk_safe_call(ctx, &ThrowHookBody, nullptr, 0, 1);
        duk_pop(ctx);
        duk_dup(ctx, 0);
        return 1;
    }

    // Runs once per heap, from InitNew. The trap functions take 3, 4 and 2 arguments, the counts
    // the get, set and has traps are called with.
    static duk_ret_t SetupBody(duk_context* ctx, void* udata) {
        duk_push_global_stash(ctx);
        duk_push_pointer(ctx, udata);
        duk_put_prop_string(ctx, -2, kEngineKey);
        duk_push_bare_object(ctx);
        duk_put_prop_string(ctx, -2, kItemsKey);
        duk_push_bare_object(ctx);
        duk_put_prop_string(ctx, -2, kPendingKey);

        duk_push_bare_object(ctx);
        duk_push_c_function(ctx, &GetEntry, 3);
        duk_put_prop_string(ctx, -2, "get");
        duk_push_c_function(ctx, &SetEntry, 4);
        duk_put_prop_string(ctx, -2, "set");
        duk_push_c_function(ctx, &HasEntry, 2);
        duk_put_prop_string(ctx, -2, "has");
        duk_put_prop_string(ctx, -2, kHandlerKey);
        duk_pop(ctx);

        // The hook is read from the built-in Duktape object, not from the
        // global binding, which is then removed: scripts see plain ES5.1
        // globals and cannot replace the hook or set finalizers.
        duk_get_global_string(ctx, "Duktape");
        duk_push_c_function(ctx, &ThrowHookEntry, 1);
        duk_put_prop_string(ctx, -2, "errThrow");
        duk_pop(ctx);
        duk_push_global_object(ctx);
        duk_del_prop_string(ctx, -1, "Duktape");
        duk_pop(ctx);
        return 0;
    }

    struct TDefineArgs {
        const char* Name;
        duk_size_t Length;
    };

    // Defines the item as an enumerable, non-configurable global getter, so scripts cannot delete
    // or redefine it; reading it enters ItemGetterEntry with the name carried on the function.
    static duk_ret_t DefineItemBody(duk_context* ctx, void* udata) {
        const auto* args = static_cast<const TDefineArgs*>(udata);
        duk_push_global_object(ctx);
        duk_push_lstring(ctx, args->Name, args->Length);
        duk_push_c_function(ctx, &ItemGetterEntry, 0);
        duk_push_lstring(ctx, args->Name, args->Length);
        duk_put_prop_string(ctx, -2, kNameKey);
        duk_def_prop(ctx, -3,
                     DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_CLEAR_CONFIGURABLE |
                         DUK_DEFPROP_SET_ENUMERABLE);
        duk_pop(ctx);
        return 0;
    }

    struct TCompileArgs {
        const char* Source;
        duk_size_t Length;
        quint64 Sequence;
    };

    // Compiles with the file name pushed first and stores the function in the stash's pending
    // table under the sequence number, keeping it reachable until RunBody takes it; a compile
    // error is rethrown to the caller's safe call.
    static duk_ret_t CompileBody(duk_context* ctx, void* udata) {
        const auto* args = static_cast<const TCompileArgs*>(udata);
        duk_push_string(ctx, kScriptFileName);
        if (duk_pcompile_lstring_filename(ctx, 0, args->Source, args->Length) != 0)
            return duk_throw(ctx);
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, kPendingKey);
        duk_dup(ctx, -3);
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(args->Sequence));
        duk_pop_3(ctx);
        return 0;
    }

    // Removes the function from the pending table before calling it, so a throwing script is not
    // left stored; the call's result is the safe call's one return value.
    static duk_ret_t RunBody(duk_context* ctx, void* udata) {
        const auto sequence = static_cast<duk_uarridx_t>(*static_cast<const quint64*>(udata));
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, kPendingKey);
        duk_get_prop_index(ctx, -1, sequence);
        duk_del_prop_index(ctx, -2, sequence);
        duk_call(ctx, 0);
        return 1;
    }

    // The thrown value is at index 0. Error objects give message, name and line; any other thrown
    // value, such as throw "x", is stringified and carries no line.
    static duk_ret_t ExtractErrorBody(duk_context* ctx, void* udata) {
        auto& report = *static_cast<TDuktapeEngine::TErrorReport*>(udata);
        duk_size_t length = 0;
        if (duk_is_error(ctx, 0)) {
            report.IsError = true;
            duk_get_prop_string(ctx, 0, "message");
            const char* message = duk_safe_to_lstring(ctx, -1, &length);
            report.Message = FromDuk(message, length);
            duk_pop(ctx);
            duk_get_prop_string(ctx, 0, "name");
            const char* name = duk_safe_to_lstring(ctx, -1, &length);
            report.Name = FromDuk(name, length);
            duk_pop(ctx);
            duk_get_prop_string(ctx, 0, "lineNumber");
            if (duk_is_number(ctx, -1))
                report.LineNumber = duk_get_int(ctx, -1);
            duk_pop(ctx);
        } else {
            const char* text = duk_safe_to_lstring(ctx, 0, &length);
            report.Message = FromDuk(text, length);
        }
        return 0;
    }
};

TDuktapeEngine::TDuktapeEngine(size_t heapLimit) {
    // The heap itself is made in InitNew.
    m_heap.Limit = heapLimit;
}

TDuktapeEngine::~TDuktapeEngine() {
    // The site may be gone already; a destroyed engine tells it nothing.
    m_site.reset();
    Close();
}

HRESULT TDuktapeEngine::SetScriptSite(std::shared_ptr<IScriptSite> site) {
    if (!site)
        return E_INVALIDARG;
    // A site can be set only once, and not after Close.
    if (m_site || m_state == TEngineState::Closed)
        return E_UNEXPECTED;
    m_site = std::move(site);
    return S_OK;
}

HRESULT TDuktapeEngine::AddNamedItem(const QString& name, quint32 flags) {
    if (m_state == TEngineState::Closed)
        return E_UNEXPECTED;
    if (name.isEmpty())
        return E_INVALIDARG;
    // Only visible items are known to scripts by name.
    if (!(flags & SCRIPTITEM_ISVISIBLE) || m_itemNames.contains(name))
        return S_OK;
    m_itemNames.append(name);
    if (m_ctx)
        DefineItem(name);
    return S_OK;
}

void TDuktapeEngine::DefineItem(const QString& name) {
    // The bytes live in this frame, outside the protected call; the call's result or error is
    // popped and ignored.
    const QByteArray bytes = ToDuk(name);
    TDuktapeCallbacks::TDefineArgs args{bytes.constData(), static_cast<duk_size_t>(bytes.size())};
    duk_safe_call(m_ctx, &TDuktapeCallbacks::DefineItemBody, &args, 0, 1);
    duk_pop(m_ctx);
}

HRESULT TDuktapeEngine::InitNew() {
    if (m_ctx || m_state == TEngineState::Closed)
        return E_UNEXPECTED;
    // Usage figures are reset and m_heap is passed to the allocator functions as their user data.
    m_heap.Used = 0;
    m_heap.Peak = 0;
    m_heap.Refused = false;
    m_ctx = duk_create_heap(&duktapeheap::Alloc, &duktapeheap::Realloc, &duktapeheap::Free, &m_heap,
                            &duktapeheap::Fatal);
    if (!m_ctx)
        return E_OUTOFMEMORY;
    // A setup failure destroys the new heap, so m_ctx is either null or fully set up.
    if (duk_safe_call(m_ctx, &TDuktapeCallbacks::SetupBody, this, 0, 1) != DUK_EXEC_SUCCESS) {
        duk_destroy_heap(m_ctx);
        m_ctx = nullptr;
        return E_OUTOFMEMORY;
    }
    duk_pop(m_ctx);
    for (const QString& name : std::as_const(m_itemNames))
        DefineItem(name);
    SetState(TEngineState::Initialized);
    return S_OK;
}

// Each compile takes the next sequence number. Code runs at once only when Started or Connected,
// otherwise it waits in m_pending in parse order. Compile errors go to the site with lines offset
// by startingLine and return SCRIPT_E_REPORTED.
HRESULT TDuktapeEngine::ParseScriptText(const QString& code, quint32 startingLine, quint32) {
    if (!m_ctx)
        return E_UNEXPECTED;
    const QByteArray source = ToDuk(code);
    TDuktapeCallbacks::TCompileArgs args{source.constData(), static_cast<duk_size_t>(source.size()),
                                         m_nextSequence++};
    // Reset so ReportError sees only this call's throw line and allocation refusals.
    m_throwLine = -1;
    m_heap.Refused = false;
    if (duk_safe_call(m_ctx, &TDuktapeCallbacks::CompileBody, &args, 0, 1) != DUK_EXEC_SUCCESS) {
        m_runningStartLine = startingLine;
        ReportError(true);
        return SCRIPT_E_REPORTED;
    }
    duk_pop(m_ctx);
    m_pending.push_back({args.Sequence, startingLine});
    if (m_state == TEngineState::Started || m_state == TEngineState::Connected)
        return RunPending();
    return S_OK;
}

// Runs queued scripts first in, first out, each between OnEnterScript and OnLeaveScript. A failing
// script is reported and the next still runs; the result is always S_OK. m_running makes Close
// refuse while a script is on the stack.
HRESULT TDuktapeEngine::RunPending() {
    while (!m_pending.empty()) {
        // Taken out before running, so a ParseScriptText from inside the script, which drains the
        // queue itself, never runs this entry twice.
        const TPending next = m_pending.front();
        m_pending.erase(m_pending.begin());
        m_runningStartLine = next.StartLine;
        m_throwLine = -1;
        m_heap.Refused = false;
        if (m_site)
            m_site->OnEnterScript();
        ++m_running;
        quint64 sequence = next.Sequence;
        const duk_int_t rc = duk_safe_call(m_ctx, &TDuktapeCallbacks::RunBody, &sequence, 0, 1);
        --m_running;
        if (rc != DUK_EXEC_SUCCESS)
            ReportError(false);
        else
            duk_pop(m_ctx);
        if (m_site)
            m_site->OnLeaveScript();
    }
    return S_OK;
}

void TDuktapeEngine::ReportError(bool compileError) {
    TErrorReport report;
    m_heap.ReserveOpen = true;
    duk_safe_call(m_ctx, &TDuktapeCallbacks::ExtractErrorBody, &report, 1, 1);
    duk_pop(m_ctx);
    m_heap.ReserveOpen = false;

    int line = report.LineNumber;
    if (!compileError && m_throwLine > 0)
        line = m_throwLine;
    if (line < 1)
        line = 1;

    QString description = report.Message;
    // Duktape reports a refused allocation as an Error "alloc failed" (or, when
    // even that cannot be built, as a double error).
    const bool outOfMemory =
        m_heap.Refused &&
        (!report.IsError || report.Message == QLatin1String("alloc failed") ||
         report.Name == QLatin1String("RangeError") || report.Name == QLatin1String("DoubleError"));
    // Only when an allocation was refused during this call; a limit of 1048576 bytes reads "1024
    // KiB".
    if (outOfMemory) {
        description =
            QStringLiteral("Out of memory: the script needs more than the %1 KiB it may use")
                .arg(m_heap.Limit / 1024);
    } else if (compileError) {
        // The line is reported on its own; the message need not repeat it.
        static const QRegularExpression linePart(QStringLiteral("\\s*\\(line \\d+[^)]*\\)$"));
        description.remove(linePart);
    }
    if (description.isEmpty())
        description = report.Name.isEmpty() ? QStringLiteral("Script error") : report.Name;

    const auto zeroBased = static_cast<quint32>(line - 1) + m_runningStartLine;
    if (m_site)
        m_site->OnScriptError(std::make_shared<TDuktapeScriptError>(description, zeroBased));
}

// Fills call from the scriptlets; any exception becomes a RangeError "out of memory" in the
// script.
void TDuktapeEngine::Dispatch(TNativeCall& call) noexcept {
    using TOut = TNativeCall::TOut;
    const auto fail = [&call](duk_errcode_t type, const QString& message) {
        call.Out = TOut::Error;
        call.ErrorType = type;
        call.Scratch = ToDuk(message);
    };
    try {
        if (call.Kind == TNativeKind::Finalize) {
            // Dropping the registry entry releases its hold on the scriptlet.
            m_objects.erase(call.ObjectId);
            return;
        }
        if (call.Kind == TNativeKind::ItemGetter) {
            IScriptletPtr item;
            // Named items come from the site; a failure or null item throws ReferenceError in the
            // script.
            const HRESULT hr =
                m_site ? m_site->GetItemInfo(call.Name, SCRIPTINFO_IUNKNOWN, &item) : E_UNEXPECTED;
            if (hr == S_OK && item) {
                call.Out = TOut::Value;
                call.Value = QVariant::fromValue(item);
            } else {
                fail(DUK_ERR_REFERENCE_ERROR, QStringLiteral("'%1' is undefined").arg(call.Name));
            }
            return;
        }
        if (call.SymbolKey) {
            // Symbols (such as the one asked for when converting to a primitive)
            // are no members of host objects.
            call.Out = call.Kind == TNativeKind::Get ? TOut::Undefined : TOut::Boolean;
            call.Flag = false;
            return;
        }

        const auto found = m_objects.find(call.ObjectId);
        const IScriptletPtr object = found != m_objects.end() ? found->second : nullptr;
        auto* dispatch = dynamic_cast<IScriptDispatch*>(object.get());
        // Messages name the object by its name in quotes, or "this object" when it is gone or
        // unnamed.
        const QString owner = object && !object->GetName().isEmpty()
                                  ? QStringLiteral("'%1'").arg(object->GetName())
                                  : QStringLiteral("this object");
        // Prefers the scriptlet's own description; otherwise names the member, owner and HRESULT
        // as eight hex digits, so 5 reads "code 0x00000005".
        const auto failure = [&](HRESULT hr, const TExcepInfo& info) {
            if (!info.Description.isEmpty())
                fail(DUK_ERR_ERROR, info.Description);
            else
                fail(DUK_ERR_ERROR, QStringLiteral("The member '%1' of %2 failed (code 0x%3)")
                                        .arg(call.Name, owner)
                                        .arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0')));
        };

        if (call.Kind == TNativeKind::Method) {
            if (!dispatch) {
                fail(DUK_ERR_TYPE_ERROR, QStringLiteral("The object is no longer available"));
                return;
            }
            QVariant result;
            TExcepInfo info;
            // Both flags are passed, so the scriptlet may answer a call with either a method or a
            // property value.
            const HRESULT hr = dispatch->Invoke(call.Dispid, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                                call.Args, &result, &info);
            if (hr == S_OK) {
                call.Out = TOut::Value;
                call.Value = result;
            } else {
                failure(hr, info);
            }
            return;
        }

        QList<DISPID> ids;
        // Has, Get and Set all resolve the name through GetIDsOfNames; a gone object counts as
        // unknown.
        const bool known = dispatch &&
                           dispatch->GetIDsOfNames(QStringList{call.Name}, ids) == S_OK &&
                           !ids.isEmpty();
        if (call.Kind == TNativeKind::Has) {
            // The in operator gets a plain answer and never throws.
            call.Out = TOut::Boolean;
            call.Flag = known;
            return;
        }
        if (!known) {
            fail(DUK_ERR_TYPE_ERROR,
                 QStringLiteral("'%1' is not a member of %2").arg(call.Name, owner));
            return;
        }
        TExcepInfo info;
        if (call.Kind == TNativeKind::Get) {
            QVariant value;
            const HRESULT hr =
                dispatch->Invoke(ids.front(), DISPATCH_PROPERTYGET, {}, &value, &info);
            if (hr == S_OK) {
                call.Out = TOut::Value;
                call.Value = value;
            } else if (hr == DISP_E_BADINDEX) {
                // No property of that name: a method, invoked when called.
                call.Out = TOut::Method;
                call.Dispid = ids.front();
            } else {
                failure(hr, info);
            }
            return;
        }
        // Set
        const HRESULT hr =
            dispatch->Invoke(ids.front(), DISPATCH_PROPERTYPUT, call.Args, nullptr, &info);
        if (hr == S_OK) {
            call.Out = TOut::Boolean;
            call.Flag = true;
        } else if (hr == DISP_E_BADINDEX) {
            fail(DUK_ERR_TYPE_ERROR,
                 QStringLiteral("'%1' of %2 cannot be assigned").arg(call.Name, owner));
        } else {
            failure(hr, info);
        }
    } catch (...) {
        call.Out = TNativeCall::TOut::Error;
        call.ErrorType = DUK_ERR_RANGE_ERROR;
        call.Scratch = QByteArrayLiteral("out of memory");
    }
}

// Each call adds a new entry, so one scriptlet pushed twice has two ids and two proxies. Returns
// 0, never used as an id, when the map cannot grow.
quint64 TDuktapeEngine::RegisterObject(const IScriptletPtr& object) noexcept {
    try {
        const quint64 id = m_nextObjectId++;
        m_objects.emplace(id, object);
        return id;
    } catch (...) {
        return 0;
    }
}

HRESULT TDuktapeEngine::SetScriptState(TEngineState state) {
    if (!m_ctx)
        return E_UNEXPECTED;
    // Started or Connected enter Started first, run the queue, then move to Connected if asked, so
    // the site sees each state in order. Disconnected changes only the state and leaves the queue.
    // Other states give E_NOTIMPL.
    switch (state) {
    case TEngineState::Started:
    case TEngineState::Connected:
        if (m_state != TEngineState::Started && m_state != TEngineState::Connected)
            SetState(TEngineState::Started);
        RunPending();
        if (state == TEngineState::Connected && m_state != TEngineState::Connected)
            SetState(TEngineState::Connected);
        return S_OK;
    case TEngineState::Disconnected:
        SetState(TEngineState::Disconnected);
        return S_OK;
    case TEngineState::Closed:
        return Close();
    default:
        return E_NOTIMPL;
    }
}

HRESULT TDuktapeEngine::Close() {
    // Refused while a script runs, since destroying the heap then would pull it from under the
    // running call.
    if (m_running > 0)
        return E_UNEXPECTED;
    if (m_ctx) {
        // Finalizers run while the heap goes; they must not reach the program.
        m_closing = true;
        duk_destroy_heap(m_ctx);
        m_ctx = nullptr;
        m_closing = false;
    }
    // Clears the registry and queue, notifies the site once and drops it; because the state is
    // Closed, InitNew and SetScriptSite refuse afterwards.
    m_objects.clear();
    m_pending.clear();
    const bool notify = m_state != TEngineState::Closed;
    m_state = TEngineState::Closed;
    if (notify && m_site)
        m_site->OnStateChange(TEngineState::Closed);
    m_site.reset();
    return S_OK;
}

// Notifies the site on every call, repeats included.
void TDuktapeEngine::SetState(TEngineState state) {
    m_state = state;
    if (m_site)
        m_site->OnStateChange(state);
}

} // namespace quillet
