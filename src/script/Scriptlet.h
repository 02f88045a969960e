#pragma once

// TScriptlet: the late-binding base of every host object.
//
// A scriptlet answers dispatch calls from two name tables: Methods, fixed by
// the derived class, and Properties, which starts empty and grows as scripts
// ask for names that HasProperty accepts. The method at index i has the
// identifier 512 + i, the property at index j the identifier j - 512.
// Members run through four overridable operations; an exception thrown by one
// of them becomes the answer E_FAIL (and a run-time error in the script).

#include "script/ScriptIntf.h"

namespace quillet {

// The arguments of a member call, in the engine's order (see IScriptDispatch).
using TScriptArgs = QVariantList;

// Argument k (counted from 0) of the script's call.
inline const QVariant& ScriptArg(const TScriptArgs& args, int k) {
    return args.at(args.size() - 1 - k);
}

// A script value as text: empty for an empty or null value, numbers as the
// script language writes them, "true"/"false" for booleans.
QString ScriptValueToText(const QVariant& value);

// An empty dispatch value (what a script sees as null).
QVariant EmptyDispatchValue();

class TScriptlet : public virtual IScriptlet, public IScriptDispatch {
public:
    static constexpr DISPID kMethodBase = 512;

    TScriptlet() = default;
    ~TScriptlet() override = default;
    TScriptlet(const TScriptlet&) = delete;
    TScriptlet& operator=(const TScriptlet&) = delete;

    // IScriptlet
    QString GetName() const override { return Name; }
    void SetName(const QString& name) override { Name = name; }

    // IScriptDispatch
    HRESULT GetTypeInfoCount(quint32& count) const override;
    HRESULT GetIDsOfNames(const QStringList& names, QList<DISPID>& identifiers) override;
    HRESULT Invoke(DISPID identifier, quint16 flags, const QVariantList& arguments,
                   QVariant* result, TExcepInfo* excepInfo = nullptr) override;

    const QStringList& MethodNames() const { return Methods; }
    const QStringList& PropertyNames() const { return Properties; }

protected:
    // Whether a name that is no method is a property (name is upper case).
    virtual bool HasProperty(const QString& name);
    virtual void InvokeMethod(int index, const TScriptArgs& args, QVariant& result);
    virtual void GetProperty(int index, const TScriptArgs& args, QVariant& value);
    virtual void SetProperty(int index, const TScriptArgs& args, const QVariant& value);

    QStringList Methods;
    QStringList Properties;
    QString Name;
};

} // namespace quillet
