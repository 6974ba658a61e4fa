#pragma once

#include "server_document.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

class Messenger;
class QNetworkAccessManager;
class Questions;
class ServerRegistry;

// Reads a server's document from `webAppBaseUrl` + "/config.json": no session, cookies or
// credentials go with it, no redirect leaves its origin, and a body beyond
// maxServerDocumentBytes is cut off. A reason (for the log) when it cannot be read or is not valid.
QCoro::Task<std::variant<ServerDocument, QString>> readServerDocument(QNetworkAccessManager& network,
                                                                      QUrl webAppBaseUrl);

// Takes the links that reach a window and the server addresses typed on its account screen
// to the window of their server: this one, the default profile's (the built-in server), a
// remembered server's profile, or a new profile bound to a server the user said yes to.
// Nothing changes without the user's yes, and a profile's server never changes. Owned by the
// entry for the life of the window.
class ServerLinks : public QObject {
    Q_OBJECT

public:
    using ReadDocument =
        std::function<QCoro::Task<std::variant<ServerDocument, QString>>(QUrl webAppBaseUrl)>;
    // Opens a link of this window's server here.
    using OpenHere = std::function<QCoro::Task<>(QUrl link)>;
    // Opens the window of `profile` (empty: the default profile), with `link` if there is one.
    using OpenProfile = std::function<void(const QString& profile, const std::optional<QUrl>& link)>;

    struct Setup {
        QString scheme;
        BuiltInServer builtIn;
        // This window's server; none for the built-in one.
        std::optional<ServerBinding> current;
        // Profiles that exist already (their folders), which a new server's profile must not take.
        std::function<QStringList()> existingProfiles;
    };

    ServerLinks(Setup setup, ServerRegistry& registry, ReadDocument readDocument, OpenHere openHere,
                OpenProfile openProfile, Questions& questions, Messenger& messenger,
                QObject* parent = nullptr);

    // Opens a link handed to the window (a join or invitation link of any server, or its page's
    // https address). Returns when it is opened, handed on, refused or declined.
    QCoro::Task<> open(QString link);

    // Whether `text` is a join or invitation link of any server (or its page's address).
    [[nodiscard]] bool isOpenableLink(const QString& text) const;

    // "Legg til server": the web address a person typed, or a join link pasted there. True when a window of that server
    // opens (after the user's yes for a new one); false with a message otherwise.
    QCoro::Task<bool> addServer(QString typed);

    // Opens the window of a remembered server's profile, or of the built-in server for "".
    void openServerWindow(const QString& profile);

    [[nodiscard]] const std::optional<ServerBinding>& current() const { return m_setup.current; }
    [[nodiscard]] const BuiltInServer& builtIn() const { return m_setup.builtIn; }
    [[nodiscard]] QList<ServerBinding> remembered() const;

private:
    // Reads the server's document and acts on the decision; `link` none for a typed address.
    QCoro::Task<bool> follow(QUrl server, std::optional<QUrl> link);

    Setup m_setup;
    ServerRegistry& m_registry;
    ReadDocument m_readDocument;
    OpenHere m_openHere;
    OpenProfile m_openProfile;
    QPointer<Questions> m_questions;
    QPointer<Messenger> m_messenger;
};

// The question a link of a server not seen before asks: "Bli med via <name> (<host>)?".
[[nodiscard]] QString joinServerQuestion(const ServerDocument& document);
