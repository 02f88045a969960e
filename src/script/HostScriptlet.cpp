#include "script/HostScriptlet.h"

#include "UserFile.h"

#include <QFile>
#include <QFileInfo>

namespace quillet {

namespace {

enum HostMethod { kAlert, kCreateObject, kEcho, kReadText, kWriteText };

} // namespace

THostScriptlet::THostScriptlet() {
    Name = QStringLiteral("Host");
    Methods = {QStringLiteral("Alert"), QStringLiteral("CreateObject"), QStringLiteral("Echo"),
               QStringLiteral("ReadText"), QStringLiteral("WriteText")};
}

void THostScriptlet::InvokeMethod(int index, const TScriptArgs& args, QVariant& result) {
    result = QVariant();
    switch (index) {
    case kAlert:
        if (args.size() == 1 && OnAlert)
            OnAlert(this, ScriptValueToText(ScriptArg(args, 0)));
        break;
    case kCreateObject:
        if (args.size() == 1) {
            bool allow = true;
            if (OnCreateObject)
                OnCreateObject(this, ScriptValueToText(ScriptArg(args, 0)), allow);
            // No automation class can be named on this platform: whether allowed
            // or refused, the script receives an empty object.
            result = EmptyDispatchValue();
        }
        break;
    case kEcho:
        if (args.size() == 1 && OnEcho)
            OnEcho(this, ScriptValueToText(ScriptArg(args, 0)));
        break;
    case kReadText:
        if (args.size() == 1)
            result = ReadText(ScriptValueToText(ScriptArg(args, 0)));
        break;
    case kWriteText:
        if (args.size() == 2)
            WriteText(ScriptValueToText(ScriptArg(args, 0)), ScriptValueToText(ScriptArg(args, 1)));
        break;
    default:
        break;
    }
}

QString THostScriptlet::ReadText(const QString& fileName) {
    // Only regular files: opening a pipe or a device would block or never end.
    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.isFile())
        return QString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return QString();
    if (bytes.size() % 2 == 0 && bytes.at(1) == '\0') {
        QString text(bytes.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const auto lo = static_cast<uchar>(bytes.at(2 * i));
            const auto hi = static_cast<uchar>(bytes.at(2 * i + 1));
            text[i] = QChar(static_cast<char16_t>(lo | (hi << 8)));
        }
        return text;
    }
    return QString::fromUtf8(bytes);
}

void THostScriptlet::WriteText(const QString& fileName, const QString& text) {
    if (text.isEmpty() || fileName.isEmpty())
        return;
    // A path that exists must be a regular file: a pipe would block the
    // window thread, and a directory or device is never a text file.
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile())
        return;
    // Through the shared writer: the old text stays whole until the new one is complete.
    TUserFile::ReplaceWhole(fileName, text.toUtf8(), nullptr);
}

IHostScriptletPtr CreateHostItem(THostTextEvent alertHandler, THostTextEvent echoHandler) {
    auto item = std::make_shared<THostScriptlet>();
    IHostScriptlet* face = item.get();
    face->SetOnAlert(std::move(alertHandler));
    face->SetOnEcho(std::move(echoHandler));
    return item;
}

} // namespace quillet
