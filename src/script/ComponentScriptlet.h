#pragma once

// TComponentScriptlet: one object of the program (a window or a control)
// offered to scripts.
//
// Its properties are the object's children, found by object name, and its
// Qt properties, found by name; both without regard to letter case. Reading a
// child's name gives a new scriptlet for that child. The property names that
// scripts written for the original toolkit use are mapped onto Qt's:
//   Caption  windowTitle of a top-level widget; otherwise text, title or
//            windowTitle, the first the object has
//   Left/Top x/y, written through pos      Width/Height  written through size
//   Hint     toolTip                       Name          objectName
//   Visible, Enabled, Text, Checked: Qt's visible, enabled, text (or
//            plainText), checked
// Enumerations and flags are read and written as their key names.
//
// The wrapped object is not owned; when it is destroyed the scriptlet acts as
// if it wrapped nothing (no properties, empty values).

#include "script/Scriptlet.h"

#include <QObject>
#include <QPointer>

namespace quillet {

class IComponentScriptlet : public virtual IScriptlet {
public:
    // Also sets the item's name to the object's name.
    virtual void SetComponent(QObject* component) = 0;
    virtual QObject* GetComponent() const = 0;
};

using IComponentScriptletPtr = std::shared_ptr<IComponentScriptlet>;

class TComponentScriptlet : public TScriptlet, public IComponentScriptlet {
public:
    TComponentScriptlet() = default;

    void SetComponent(QObject* component) override;
    QObject* GetComponent() const override { return Component.data(); }

    // The first object below the component (depth first, in child order) whose
    // object name equals name without regard to case, or none.
    QObject* FindChildComponent(const QString& name) const;

protected:
    bool HasProperty(const QString& name) override;
    void GetProperty(int index, const TScriptArgs& args, QVariant& value) override;
    void SetProperty(int index, const TScriptArgs& args, const QVariant& value) override;

private:
    QPointer<QObject> Component;
};

// Makes a scriptlet for component, named name, or the component's own object
// name when name is empty.
IComponentScriptletPtr CreateComponentItem(QObject* component, const QString& name = QString());

} // namespace quillet
