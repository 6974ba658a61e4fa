#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class ServerLinks;

// The account screen's servers section: which server this window is connected to, the other
// servers the user joined (each opens its own window), and "Legg til server" with an address
// typed by hand. Created by the view; reaches the window's ServerLinks through its provider.
class ServersController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentName READ currentName CONSTANT)
    Q_PROPERTY(QString currentHost READ currentHost CONSTANT)
    // The other servers: {profile, name, host}; the built-in one has the profile "".
    Q_PROPERTY(QVariantList others READ others NOTIFY changed)
    // The field of "Legg til server" shows.
    Q_PROPERTY(bool adding READ adding WRITE setAdding NOTIFY changed)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    explicit ServersController(QObject* parent = nullptr);
    // For tests and the screenshots: the servers of `links` instead of the provided one.
    explicit ServersController(ServerLinks* links, QObject* parent = nullptr);

    [[nodiscard]] QString currentName() const;
    [[nodiscard]] QString currentHost() const;
    [[nodiscard]] QVariantList others() const;
    [[nodiscard]] bool adding() const { return m_adding; }
    void setAdding(bool adding);
    [[nodiscard]] const QString& address() const { return m_address; }
    void setAddress(const QString& address);
    [[nodiscard]] bool busy() const { return m_busy; }

    // Opens the window of another server ("" for the built-in one).
    Q_INVOKABLE void openServer(const QString& profile);
    // "Koble til": reads the typed server's document, asks, and opens its window.
    Q_INVOKABLE void add();
    // Whether `text` is a join or invitation link the window can open (of any server).
    Q_INVOKABLE [[nodiscard]] bool isLink(const QString& text) const;
    // Opens such a link as if the system had handed it to the window.
    Q_INVOKABLE void openLink(const QString& text);
    // Re-reads the remembered servers (another window may have added one).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void changed();

private:
    QPointer<ServerLinks> m_links;
    bool m_adding = false;
    QString m_address;
    bool m_busy = false;
};
