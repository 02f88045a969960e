/*
 * Implements the dispatch side of host objects. GetIDsOfNames turns a name into an identifier from
 * the Methods or Properties table. Invoke turns the identifier back into an index, calls the
 * matching overridable member and converts any exception into E_FAIL. The free functions give a
 * script value's text and build the empty dispatch value.
 */
#include "script/Scriptlet.h"

#include <QLocale>
#include <cmath>
#include <exception>

namespace quillet {

namespace {

qsizetype IndexIgnoringCase(const QStringList& names, const QString& name) {
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

QString ScriptValueToText(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: {
        // For example, 3.0 prints as "3", while 2.5 falls through to the shortest form below.
        const double d = value.toDouble();
        if (std::isnan(d))
            return QStringLiteral("NaN");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        // Whole numbers print without a fraction, like the script language does.
        if (d == std::trunc(d) && std::fabs(d) < 1e21)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        break;
    }
    // An object has no text of its own here.
    if (value.metaType() == QMetaType::fromType<IScriptletPtr>())
        return QString();
    return value.toString();
}

QVariant EmptyDispatchValue() {
    return QVariant::fromValue(IScriptletPtr());
}

HRESULT TScriptlet::GetTypeInfoCount(quint32& count) const {
    count = 0;
    return S_OK;
}

HRESULT TScriptlet::GetIDsOfNames(const QStringList& names, QList<DISPID>& identifiers) {
    identifiers.clear();
    if (names.size() != 1)
        return DISP_E_UNKNOWNNAME;
    // Names match regardless of case and methods are searched first, so a property never takes a
    // method's name. A newly accepted property is stored in upper case.
    const QString upper = names.front().toUpper();
    const qsizetype method = IndexIgnoringCase(Methods, upper);
    if (method >= 0) {
        identifiers.append(kMethodBase + static_cast<DISPID>(method));
        return S_OK;
    }
    // A name missing from Properties is offered to HasProperty. Once accepted it is appended, so
    // its identifier stays the same on later calls.
    qsizetype property = IndexIgnoringCase(Properties, upper);
    if (property < 0 && HasProperty(upper)) {
        Properties.append(upper);
        property = Properties.size() - 1;
    }
    if (property < 0)
        return DISP_E_UNKNOWNNAME;
    // Property identifiers are negative. For example, property index 0 gives -512 and index 3
    // gives -509, while method index 3 gives 515.
    identifiers.append(static_cast<DISPID>(property) - kMethodBase);
    return S_OK;
}

HRESULT TScriptlet::Invoke(DISPID identifier, quint16 flags, const QVariantList& arguments,
                           QVariant* result, TExcepInfo* excepInfo) {
    HRESULT answer = DISP_E_BADINDEX;
    try {
        // Any flag set that includes DISPATCH_METHOD is treated as a call. A property identifier
        // used this way gives a negative index and so DISP_E_BADINDEX.
        if (flags & DISPATCH_METHOD) {
            const qint64 i = qint64(identifier) - kMethodBase;
            if (i >= 0 && i < Methods.size()) {
                answer = S_OK;
                QVariant value;
                InvokeMethod(static_cast<int>(i), arguments, value);
                if (result)
                    *result = value;
            }
        } else if (flags == DISPATCH_PROPERTYGET) {
            // This reverses j - 512; for example, identifier -509 gives index 3.
            const qint64 j = qint64(identifier) + kMethodBase;
            if (j >= 0 && j < Properties.size()) {
                answer = S_OK;
                QVariant value;
                GetProperty(static_cast<int>(j), arguments, value);
                if (result)
                    *result = value;
            }
        } else if (flags == DISPATCH_PROPERTYPUT) {
            const qint64 j = qint64(identifier) + kMethodBase;
            if (j >= 0 && j < Properties.size()) {
                if (arguments.isEmpty()) {
                    answer = DISP_E_BADPARAMCOUNT;
                } else {
                    // front() is the first element in the engine's order, which is the script's
                    // last argument.
                    SetProperty(static_cast<int>(j), arguments, arguments.front());
                    answer = S_OK;
                }
            }
        }
    } catch (const std::exception& e) {
        // The exception's text becomes the Description; an exception that is not a std::exception
        // leaves the Description empty.
        answer = E_FAIL;
        if (excepInfo) {
            excepInfo->Description = QString::fromUtf8(e.what());
            excepInfo->SCode = E_FAIL;
        }
    } catch (...) {
        answer = E_FAIL;
        if (excepInfo) {
            excepInfo->Description.clear();
            excepInfo->SCode = E_FAIL;
        }
    }
    return answer;
}

// The defaults accept no property, return empty values and ignore puts, so a derived class
// overrides only the members it uses.
bool TScriptlet::HasProperty(const QString&) {
    return false;
}

void TScriptlet::InvokeMethod(int, const TScriptArgs&, QVariant& result) {
    result = QVariant();
}

void TScriptlet::GetProperty(int, const TScriptArgs&, QVariant& value) {
    value = QVariant();
}

void TScriptlet::SetProperty(int, const TScriptArgs&, const QVariant&) {}

} // namespace quillet
