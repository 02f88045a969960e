#pragma once

#include <QObject>
#include <QString>

// Base of the media engine's components: a QObject with an owner (its parent) and two
// descriptive strings that a derived component may set.
class TFFBaseComponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString About READ About CONSTANT)
public:
    explicit TFFBaseComponent(QObject* owner = nullptr) : QObject(owner) {}

    QString About() const { return FAbout; }
    QString Version() const { return FVersion; }

protected:
    QString FAbout;
    QString FVersion;
};
