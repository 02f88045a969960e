#pragma once

// THostScriptlet: the "Host" object, through which a script hands results
// back to the program and reads and writes text files.
//
// Members (identifiers 512 to 516): Alert(text), CreateObject(identifier),
// Echo(text), ReadText(file name), WriteText(file name, text). Each takes
// exactly that many arguments; any other count does nothing and gives an
// empty result. There is no class registry on this platform, so CreateObject
// asks OnCreateObject (when set) and then always gives an empty object.

#include "script/Scriptlet.h"

#include <functional>

namespace quillet {

class IHostScriptlet;

using THostTextEvent = std::function<void(IHostScriptlet* sender, const QString& text)>;
using THostCreateObjectEvent =
    std::function<void(IHostScriptlet* sender, const QString& progId, bool& allow)>;

// The program's face of the Host object: sets and reads its events.
class IHostScriptlet : public virtual IScriptlet {
public:
    virtual void SetOnAlert(THostTextEvent handler) = 0;
    virtual THostTextEvent GetOnAlert() const = 0;
    virtual THostCreateObjectEvent GetOnCreateObject() const = 0;
    virtual void SetOnCreateObject(THostCreateObjectEvent handler) = 0;
    virtual THostTextEvent GetOnEcho() const = 0;
    virtual void SetOnEcho(THostTextEvent handler) = 0;
};

using IHostScriptletPtr = std::shared_ptr<IHostScriptlet>;

class THostScriptlet : public TScriptlet, public IHostScriptlet {
public:
    THostScriptlet();

    void SetOnAlert(THostTextEvent handler) override { OnAlert = std::move(handler); }
    THostTextEvent GetOnAlert() const override { return OnAlert; }
    THostCreateObjectEvent GetOnCreateObject() const override { return OnCreateObject; }
    void SetOnCreateObject(THostCreateObjectEvent handler) override {
        OnCreateObject = std::move(handler);
    }
    THostTextEvent GetOnEcho() const override { return OnEcho; }
    void SetOnEcho(THostTextEvent handler) override { OnEcho = std::move(handler); }

    // The file members, also usable without a script.
    // An existing regular file that can be opened gives its text: UTF-16LE when
    // its size is even and its second byte is zero, otherwise UTF-8 (the
    // system's 8-bit encoding here). Anything else gives empty text.
    static QString ReadText(const QString& fileName);
    // Empty text does nothing. Otherwise the file is created or truncated and
    // receives the text as UTF-8, without terminator or byte-order mark. A path
    // that names something other than a regular file, or that cannot be
    // opened, is left alone and no error is raised.
    static void WriteText(const QString& fileName, const QString& text);

protected:
    void InvokeMethod(int index, const TScriptArgs& args, QVariant& result) override;

private:
    THostTextEvent OnAlert;
    THostCreateObjectEvent OnCreateObject;
    THostTextEvent OnEcho;
};

// Makes a Host object and sets OnAlert, then OnEcho.
IHostScriptletPtr CreateHostItem(THostTextEvent alertHandler, THostTextEvent echoHandler);

} // namespace quillet
