// A tiny HTTP/1.1 server on 127.0.0.1 for the online-service tests: one answer per connection,
// routes by path, every request recorded.  It answers the connectivity test with "ONLINE".
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace undelix::test {

// Each accepted socket gets its own heap buffer, which collects bytes until the blank line that
// ends the headers. Only the request target is used, so the method, the headers and any body are
// ignored. Every answer closes the connection.
class LocalHttpServer : public QObject {
public:
    struct Route {
        int status = 200;
        QByteArray type = "text/html";
        QByteArray body;
    };
    LocalHttpServer() {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection on one signal, since several can queue up before the
            // slot runs.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                auto* buffer = new QByteArray;
                // The buffer is freed and the socket deleted only on disconnect, which follows the
                // single reply.
                QObject::connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    if (!buffer->contains("\r\n\r\n")) return;
                    // The request line is split on spaces. In "GET /a?x=1 HTTP/1.1" the target is
                    // "/a?x=1", and value(1) gives an empty target when there is no second word.
                    const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
                    const QByteArray target = line.value(1);
                    // requests keeps the raw target with any query, while routing, count and paths
                    // compare only the path part.
                    requests << target;
                    const QString path = QUrl(QString::fromLatin1(target)).path();
                    // The lookup uses the path alone, so any method gets the same route, and
                    // unknown paths get a 404 text answer.
                    const Route r = routes.value(path, Route{404, "text/plain", "not found"});
                    QByteArray answer = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nContent-Type: " + r.type +
                                        "\r\nContent-Length: " + QByteArray::number(r.body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + r.body;
                    buffer->clear();
                    s->write(answer);
                    s->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, and base() reads it back when building URLs.
        server_.listen(QHostAddress::LocalHost, 0);
        routes[QStringLiteral("/onlinecheck.html")] = Route{200, "text/plain", "ONLINE\r\n"};
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    int count(const QString& path) const {
        int n = 0;
        for (const QByteArray& t : requests)
            if (QUrl(QString::fromLatin1(t)).path() == path) ++n;
        return n;
    }
    QList<QString> paths() const {
        QList<QString> p;
        for (const QByteArray& t : requests) p << QUrl(QString::fromLatin1(t)).path();
        return p;
    }
    QMap<QString, Route> routes;
    QList<QByteArray> requests;
    int connections = 0;

private:
    QTcpServer server_;
};

}  // namespace undelix::test
