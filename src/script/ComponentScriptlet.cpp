/*
 * Exposes a QObject's children and Qt properties to scripts under case-insensitive names.
 * ResolveProperty maps a script name onto a QMetaProperty, plus a TGeometry part when Left, Top,
 * Width or Height go through pos or size. ReadProperty and WriteProperty turn that pair into
 * script values, reducing points and sizes to one coordinate and enumerations to key text.
 * GetProperty and SetProperty look for a child by object name first, so a child whose name matches
 * hides any property of the same name. Failed writes throw std::runtime_error through CannotSet.
 */
#include "script/ComponentScriptlet.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QPoint>
#include <QSize>
#include <array>
#include <stdexcept>

namespace quillet {

namespace {

// Which part of pos or size a mapped geometry name reads and writes. Qt's own
// x, y, width and height are read-only, so they are written through pos/size.
enum class TGeometry { None, Left, Top, Width, Height };

// A property found on the object, and the coordinate of its point or size to use; it is invalid
// when no property matched.
struct TPropertyRef {
    QMetaProperty Property;
    TGeometry Geometry = TGeometry::None;
    bool IsValid() const { return Property.isValid(); }
};

// Scans every property, inherited ones included, in meta-object order and returns the first whose
// name matches ignoring case, so "TEXT" finds text.
QMetaProperty FindQtProperty(const QObject* object, QStringView name) {
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString::compare(QLatin1StringView(property.name()), name, Qt::CaseInsensitive) == 0)
            return property;
    }
    return QMetaProperty();
}

// Tries the names in the order given; an invalid result means the object has none of them.
QMetaProperty FindFirst(const QObject* object, std::initializer_list<QStringView> names) {
    for (QStringView name : names) {
        const QMetaProperty property = FindQtProperty(object, name);
        if (property.isValid())
            return property;
    }
    return QMetaProperty();
}

// A widget counts as top-level when it has no parent or its parent is not a widget.
bool IsTopLevelWidget(const QObject* object) {
    return object->isWidgetType() && (!object->parent() || !object->parent()->isWidgetType());
}

// Names are compared uppercased. Example: "Caption" on the window itself resolves to windowTitle,
// while on a QLabel inside it resolves to text.
TPropertyRef ResolveProperty(const QObject* object, const QString& name) {
    const QString upper = name.toUpper();
    if (upper == u"CAPTION") {
        if (IsTopLevelWidget(object))
            return {FindFirst(object, {u"windowTitle"})};
        return {FindFirst(object, {u"text", u"title", u"windowTitle"})};
    }
    if (upper == u"HINT")
        return {FindQtProperty(object, u"toolTip")};
    if (upper == u"NAME")
        return {FindQtProperty(object, u"objectName")};
    if (upper == u"TEXT")
        return {FindFirst(object, {u"text", u"plainText"})};
    static const std::array<std::pair<QStringView, TGeometry>, 4> geometry = {{
        {u"LEFT", TGeometry::Left},
        {u"TOP", TGeometry::Top},
        {u"WIDTH", TGeometry::Width},
        {u"HEIGHT", TGeometry::Height},
    }};
    // For "WIDTH" the carrier is size and the part Width; if the object has no size property the
    // loop breaks and the name is looked up as an ordinary property.
    for (const auto& [key, part] : geometry) {
        if (upper != key)
            continue;
        const bool onPos = part == TGeometry::Left || part == TGeometry::Top;
        const QMetaProperty carrier = FindQtProperty(object, onPos ? u"pos" : u"size");
        if (carrier.isValid())
            return {carrier, part};
        break;
    }
    // Unmapped names are looked up as Qt property names ignoring case, so "Visible" finds visible.
    return {FindQtProperty(object, upper)};
}

QVariant ReadProperty(const QObject* object, const TPropertyRef& ref) {
    const QVariant raw = ref.Property.read(object);
    // Geometry parts read as ints; a pos of (10, 20) read as Top gives 20.
    switch (ref.Geometry) {
    case TGeometry::Left:
        return raw.toPoint().x();
    case TGeometry::Top:
        return raw.toPoint().y();
    case TGeometry::Width:
        return raw.toSize().width();
    case TGeometry::Height:
        return raw.toSize().height();
    case TGeometry::None:
        break;
    }
    // Enumerations read as key text and flags as valueToKeys' joined keys; a null key result
    // returns the plain number instead.
    if (ref.Property.isEnumType()) {
        const QMetaEnum enumerator = ref.Property.enumerator();
        const int number = raw.toInt();
        const QByteArray keys = enumerator.isFlag() ? enumerator.valueToKeys(number)
                                                    : QByteArray(enumerator.valueToKey(number));
        return keys.isNull() ? QVariant(number) : QVariant(QString::fromLatin1(keys));
    }
    return raw;
}

[[noreturn]] void CannotSet(const QObject* object, const QString& name, const QVariant& value) {
    throw std::runtime_error(QStringLiteral("Property '%1' of '%2' cannot be set to '%3'")
                                 .arg(name, object->objectName(), ScriptValueToText(value))
                                 .toStdString());
}

void WriteProperty(QObject* object, const QString& name, const TPropertyRef& ref,
                   const QVariant& value) {
    // Reads the whole point or size, changes one coordinate and writes it back; setting Width to
    // 300 on a 200x100 size writes 300x100. A value that does not convert to int throws.
    if (ref.Geometry != TGeometry::None) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok)
            CannotSet(object, name, value);
        QVariant carrier = ref.Property.read(object);
        if (ref.Geometry == TGeometry::Left || ref.Geometry == TGeometry::Top) {
            QPoint pos = carrier.toPoint();
            (ref.Geometry == TGeometry::Left ? pos.rx() : pos.ry()) = number;
            carrier = pos;
        } else {
            QSize size = carrier.toSize();
            (ref.Geometry == TGeometry::Width ? size.rwidth() : size.rheight()) = number;
            carrier = size;
        }
        if (!ref.Property.write(object, carrier))
            CannotSet(object, name, value);
        return;
    }
    // Key text is turned into the number before writing; flags take keysToValue's joined form. An
    // unknown key throws. Non-string values go to the plain write below.
    if (ref.Property.isEnumType() && value.typeId() == QMetaType::QString) {
        const QMetaEnum enumerator = ref.Property.enumerator();
        const QByteArray keys = value.toString().toLatin1();
        bool ok = false;
        const int number = enumerator.isFlag() ? enumerator.keysToValue(keys, &ok)
                                               : enumerator.keyToValue(keys, &ok);
        if (!ok || !ref.Property.write(object, number))
            CannotSet(object, name, value);
        return;
    }
    // Read-only properties and values the property refuses both throw.
    if (!ref.Property.isWritable() || !ref.Property.write(object, value))
        CannotSet(object, name, value);
}

// Depth first: a child is checked, then its whole subtree, before its next sibling. Children with
// empty object names never match.
QObject* FindChildIn(const QObject* parent, const QString& name) {
    for (QObject* child : parent->children()) {
        if (!child->objectName().isEmpty() &&
            QString::compare(child->objectName(), name, Qt::CaseInsensitive) == 0)
            return child;
        if (QObject* found = FindChildIn(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

void TComponentScriptlet::SetComponent(QObject* component) {
    Component = component;
    // A null component clears the name as well.
    Name = component ? component->objectName() : QString();
}

QObject* TComponentScriptlet::FindChildComponent(const QString& name) const {
    if (!Component || name.isEmpty())
        return nullptr;
    return FindChildIn(Component.data(), name);
}

bool TComponentScriptlet::HasProperty(const QString& name) {
    if (!Component)
        return false;
    // True when either a child or a property resolves; a destroyed component has neither.
    return FindChildComponent(name) || ResolveProperty(Component.data(), name).IsValid();
}

void TComponentScriptlet::GetProperty(int index, const TScriptArgs& args, QVariant& value) {
    // Cleared first, so a missing component, any index arguments or an unknown name give an empty
    // value instead of an error.
    value = QVariant();
    if (!Component || !args.isEmpty())
        return;
    const QString& name = Properties.at(index);
    // Each read wraps the child in a new scriptlet.
    if (QObject* child = FindChildComponent(name)) {
        value = QVariant::fromValue(IScriptletPtr(CreateComponentItem(child)));
        return;
    }
    const TPropertyRef ref = ResolveProperty(Component.data(), name);
    if (ref.IsValid())
        value = ReadProperty(Component.data(), ref);
}

void TComponentScriptlet::SetProperty(int index, const TScriptArgs& args, const QVariant& value) {
    // Acts only when args holds exactly one entry and the component still exists; other calls are
    // ignored.
    if (!Component || args.size() != 1)
        return;
    const QString& name = Properties.at(index);
    // A child's name cannot be assigned.
    if (FindChildComponent(name))
        return;
    const TPropertyRef ref = ResolveProperty(Component.data(), name);
    // Unlike a read, writing an unknown name throws.
    if (!ref.IsValid())
        CannotSet(Component.data(), name, value);
    WriteProperty(Component.data(), name, ref, value);
}

// SetName runs after SetComponent, which names the item after the object, so a non-empty name
// given here takes its place; with a null component and no name the item stays unnamed.
IComponentScriptletPtr CreateComponentItem(QObject* component, const QString& name) {
    auto item = std::make_shared<TComponentScriptlet>();
    IComponentScriptlet* face = item.get();
    face->SetComponent(component);
    face->SetName(name.isEmpty() && component ? component->objectName() : name);
    return item;
}

} // namespace quillet
