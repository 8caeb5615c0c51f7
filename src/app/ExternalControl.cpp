#include "app/ExternalControl.h"

#include "settings/KrtAuGlb.h"
#include "support/Language.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace krt {

TzControlRequest ControlRequestOf(std::string_view messageName)
{
    if (messageName == kMsgLaunchPgmRestore)
        return TzControlRequest::Restore;
    if (messageName == kMsgEndActyHandlerNow)
        return TzControlRequest::EndNow;
    if (messageName == kMsgEndActyHandlerWait)
        return TzControlRequest::EndWait;
    if (messageName == kLanguageChangingMessage)
        return TzControlRequest::LanguageChange;
    if (messageName == kMsgInstanceRestore)
        return TzControlRequest::InstanceRestore;
    return TzControlRequest::Other;
}

TzAppMessageHook::TzAppMessageHook(TzActivityLoop& loop, TzMainWindowHost& host, bool installed, PreviousHook previous)
    : loop_(loop), host_(host), installed_(installed), previous_(std::move(previous))
{
}

void TzAppMessageHook::Handle(const std::string& name, int64_t wParam, int64_t lParam)
{
    const TzControlRequest request = ControlRequestOf(name);
    // The window procedure handles the second start's message itself,
    // whatever the hook does.
    if (request == TzControlRequest::InstanceRestore)
        host_.RestoreFromSecondStart();
    // Before the first activation the hook ignores everything, and does not
    // pass it on either.
    if (!installed_ || !loop_.StartAppMessageHandeling())
        return;
    switch (request) {
    case TzControlRequest::Restore:
        host_.RestoreApplication();
        break;
    case TzControlRequest::EndNow:
        loop_.CancelActivity(true, false);
        host_.CloseMainWindow();
        break;
    case TzControlRequest::EndWait:
        loop_.CancelActivity(false, false);
        host_.CloseMainWindow();
        break;
    case TzControlRequest::LanguageChange:
        host_.RetranslateWindows();
        break;
    case TzControlRequest::InstanceRestore:
    case TzControlRequest::Other:
        if (previous_)
            previous_(name, wParam, lParam);
        break;
    }
}

// ---------------------------------------------------------------------------

namespace {

// Whether the peer of a connected socket has closed it. What the client sent
// is of no interest and is dropped on the way, as the socket's own reading
// would drop it.
bool FarEndHasClosed(qintptr descriptor)
{
    char scratch[512];
    ssize_t received = 0;
    while ((received = ::recv(static_cast<int>(descriptor), scratch, sizeof scratch, MSG_DONTWAIT)) > 0) {
    }
    return received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

TzTcpStatusServer::TzTcpStatusServer(std::string configFileName, QObject* parent)
    : QObject(parent), configFileName_(std::move(configFileName))
{
}

TzTcpStatusServer::~TzTcpStatusServer()
{
    StopTcpServer();
}

void TzTcpStatusServer::StartTcpServer()
{
    StopTcpServer();
    const int port = ReadServerPort(configFileName_);
    const std::string addressText = ReadListenAddress(configFileName_);
    const QHostAddress address = addressText.empty() ? QHostAddress(QHostAddress::Any)
                                                     : QHostAddress(QString::fromStdString(addressText));
    if (address.isNull())
        throw std::runtime_error("Socket address \"" + addressText + "\": not an IP address");
    auto* server = new QTcpServer(this);
    server->setListenBacklogSize(ListenBacklog);
    server->setMaxPendingConnections(ListenBacklog);
    if (port < 0 || port > 65535 || !server->listen(address, static_cast<quint16>(port))) {
        const std::string reason = port < 0 || port > 65535 ? std::string("port out of range")
                                                            : server->errorString().toStdString();
        delete server;
        throw std::runtime_error("Socket port " + std::to_string(port) + ": " + reason);
    }
    server_ = server;
    connect(server_, &QTcpServer::newConnection, this, [this] { AcceptPendingConnections(); });
}

void TzTcpStatusServer::StopTcpServer()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    std::vector<QTcpSocket*> clients;
    clients.swap(clients_);
    for (QTcpSocket* client : clients) {
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
}

bool TzTcpStatusServer::IsListening() const
{
    return server_ && server_->isListening();
}

uint16_t TzTcpStatusServer::ListeningPort() const
{
    return IsListening() ? server_->serverPort() : 0;
}

void TzTcpStatusServer::AcceptPendingConnections()
{
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* client = server_->nextPendingConnection();
        client->setParent(this);
        if (static_cast<int>(clients_.size()) >= MaxConnections && !ForgetClosedClients()) {
            // Beyond the limit a client is not served.
            client->abort();
            client->deleteLater();
            continue;
        }
        ServeClient(client);
    }
}

void TzTcpStatusServer::ServeClient(QTcpSocket* client)
{
    clients_.push_back(client);
    client->write(ConnectGreeting.data(), static_cast<qint64>(ConnectGreeting.size()));
    // Whatever the client sends is of no interest; it is dropped as it comes
    // so that a chatty client cannot fill the memory and its close is seen.
    connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
    connect(client, &QTcpSocket::disconnected, this, [this, client] { ForgetClient(client); });
}

bool TzTcpStatusServer::ForgetClosedClients()
{
    // The close of a client is processed when its socket is next read; new
    // connections may be accepted before that, so the far end is asked here.
    std::vector<QTcpSocket*> closed;
    for (QTcpSocket* client : clients_) {
        if (client->state() != QAbstractSocket::ConnectedState || FarEndHasClosed(client->socketDescriptor()))
            closed.push_back(client);
    }
    for (QTcpSocket* client : closed) {
        client->disconnect(this);
        client->abort();
        ForgetClient(client);
    }
    return !closed.empty();
}

void TzTcpStatusServer::ForgetClient(QTcpSocket* client)
{
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    client->deleteLater();
}

} // namespace krt
