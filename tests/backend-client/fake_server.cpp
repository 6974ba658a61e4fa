#include "fake_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace testing {

QByteArray RecordedRequest::path() const {
    const auto question = target.indexOf('?');
    return question < 0 ? target : target.left(question);
}

QByteArray RecordedRequest::query() const {
    const auto question = target.indexOf('?');
    return question < 0 ? QByteArray() : target.mid(question + 1);
}

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.cbegin(), headers.cend(),
                       [&](const auto& item) { return item.first.compare(name, Qt::CaseInsensitive) == 0; });
}

QJsonValue RecordedRequest::json() const {
    const auto document = QJsonDocument::fromJson("[" + body + "]");
    return document.array().isEmpty() ? QJsonValue() : document.array().first();
}

ScriptedReply ScriptedReply::json(int status, const QByteArray& body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return reply;
}

FakeServer::FakeServer() {
    connect(&m_server, &QTcpServer::newConnection, this, &FakeServer::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
    m_handler = [](const RecordedRequest&) {
        return ScriptedReply::json(500, R"({"message":"no handler"})");
    };
}

QUrl FakeServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

QList<RecordedRequest> FakeServer::requestsTo(const QByteArray& pathSuffix) const {
    QList<RecordedRequest> matching;
    for (const auto& request : m_requests) {
        if (request.path().endsWith(pathSuffix)) {
            matching.append(request);
        }
    }
    return matching;
}

void FakeServer::onConnection() {
    while (auto* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        socket->setProperty("buffer", QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeServer::onReadable(QTcpSocket* socket) {
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    for (;;) {
        const auto headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            break;
        }
        const auto lines = buffer.left(headerEnd).split('\n');
        RecordedRequest request;
        const auto requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].indexOf(':');
            if (colon < 0) {
                continue;
            }
            const auto name = lines[i].left(colon).trimmed();
            const auto value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                contentLength = value.toLongLong();
            }
        }
        if (buffer.size() < headerEnd + 4 + contentLength) {
            break;
        }
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, headerEnd + 4 + contentLength);
        m_requests.append(request);
        const auto reply = m_handler(request);
        if (reply.mode != ScriptedReply::Mode::Silent) {
            const QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
                if (guard) {
                    answer(guard, reply);
                }
            });
        }
    }
    socket->setProperty("buffer", buffer);
}

void FakeServer::answer(QTcpSocket* socket, const ScriptedReply& reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    const qsizetype announced = reply.body.size() + (reply.mode == ScriptedReply::Mode::CutShort ? 100 : 0);
    head += "Content-Length: " + QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + reply.body);
    socket->flush();
    socket->disconnectFromHost();
}

QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(BACKEND_CLIENT_FIXTURES) + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", qPrintable(name));
    }
    return file.readAll();
}

} // namespace testing
