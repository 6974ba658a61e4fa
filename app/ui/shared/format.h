#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The shared text rules as QML calls them (Format.avatarLetter(name), ...).
class Format : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString goneRequestTitle READ goneRequestTitle CONSTANT)
    Q_PROPERTY(QString goneRequestText READ goneRequestText CONSTANT)

public:
    using QObject::QObject;

    Q_INVOKABLE static QString avatarLetter(const QString& name);
    Q_INVOKABLE static QString uploadSuccessText(int count);
    Q_INVOKABLE static bool isWideLayout(double windowWidth);
    Q_INVOKABLE static QString formatSize(qint64 bytes);
    [[nodiscard]] QString goneRequestTitle() const;
    [[nodiscard]] QString goneRequestText() const;
};
