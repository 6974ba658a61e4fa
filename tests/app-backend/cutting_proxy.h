#pragma once

// A TCP relay between the app and the backend that can cut its connections in the middle
// of a transfer, as a server that dies or a network that drops does: once the bytes allowed
// in one direction are spent, every connection that carries more that way is aborted, until
// the cut is lifted (so a client that retries is cut as well).

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace apptest {

class CuttingProxy : public QObject {
public:
    explicit CuttingProxy(const QUrl& target)
        : m_target(target)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (auto* client = m_server.nextPendingConnection()) {
                relay(client);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    // The backend's address as seen through the relay.
    [[nodiscard]] QUrl url() const
    {
        QUrl url = m_target;
        url.setPort(m_server.serverPort());
        return url;
    }

    // Lets `bytes` more go from the app to the backend, then cuts.
    void cutUploadsAfter(qint64 bytes) { m_upLeft = bytes; }
    // Lets `bytes` more come from the backend to the app, then cuts.
    void cutDownloadsAfter(qint64 bytes) { m_downLeft = bytes; }
    // The same, but only the one connection: the next ones go through (a network that
    // drops once).
    void cutDownloadsOnceAfter(qint64 bytes)
    {
        m_downLeft = bytes;
        m_once = true;
    }
    void stopCutting()
    {
        m_upLeft = m_downLeft = -1;
        m_once = false;
    }
    // Connections cut so far.
    [[nodiscard]] int cuts() const { return m_cuts; }
    // The most connections open at the same time so far.
    [[nodiscard]] int mostOpen() const { return m_mostOpen; }
    void resetMostOpen() { m_mostOpen = m_open; }
    // Bytes passed on from the app to the backend so far.
    [[nodiscard]] qint64 bytesUp() const { return m_bytesUp; }

private:
    void relay(QTcpSocket* client)
    {
        auto* upstream = new QTcpSocket(client);
        m_mostOpen = std::max(m_mostOpen, ++m_open);
        QObject::connect(client, &QObject::destroyed, this, [this] { --m_open; });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        const auto forward = [this, client, upstream](QTcpSocket* from, QTcpSocket* to, qint64& left) {
            if (upstream->state() != QAbstractSocket::ConnectedState) {
                return; // read once the backend is reached
            }
            const QByteArray data = from->readAll();
            if (data.isEmpty()) {
                return;
            }
            if (left >= 0 && data.size() > left) {
                ++m_cuts;
                left = m_once ? -1 : 0;
                m_once = false;
                client->abort();
                upstream->abort();
                return;
            }
            if (left >= 0) {
                left -= data.size();
            }
            if (from == client) {
                m_bytesUp += data.size();
            }
            to->write(data);
        };
        QObject::connect(client, &QTcpSocket::readyRead, upstream,
                         [=, this] { forward(client, upstream, m_upLeft); });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [=, this] { forward(upstream, client, m_downLeft); });
        QObject::connect(upstream, &QTcpSocket::connected, client,
                         [=, this] { forward(client, upstream, m_upLeft); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        upstream->connectToHost(QHostAddress::LocalHost, quint16(m_target.port()));
    }

    QUrl m_target;
    QTcpServer m_server;
    qint64 m_upLeft = -1;
    qint64 m_downLeft = -1;
    int m_cuts = 0;
    bool m_once = false;
    int m_open = 0;
    int m_mostOpen = 0;
    qint64 m_bytesUp = 0;
};

} // namespace apptest
