#include "app/ExternalControl.h"

#include "settings/KrtAuGlb.h"
#include "support/Language.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstring>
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
{}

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

// One connected client: its socket, watched for what it sends and for its close.
struct TzTcpStatusServer::Client {
    UniqueFd socket;
    std::unique_ptr<QSocketNotifier> input; // goes before the socket closes
};

TzTcpStatusServer::TzTcpStatusServer(std::string configFileName, QObject* parent)
    : QObject(parent), configFileName_(std::move(configFileName))
{}

TzTcpStatusServer::~TzTcpStatusServer()
{
    StopTcpServer();
}

void TzTcpStatusServer::StartTcpServer()
{
    StopTcpServer();
    const int port = ReadServerPort(configFileName_);
    const std::string address = ReadListenAddress(configFileName_);
    if (!address.empty() && !TcpListener::IsAddressText(address))
        throw std::runtime_error("Socket address \"" + address + "\": not an IP address");
    if (port < 0 || port > 65535)
        throw std::runtime_error("Socket port " + std::to_string(port) + ": port out of range");
    if (const int err = listener_.Listen(address, static_cast<uint16_t>(port), ListenBacklog); err != 0)
        throw std::runtime_error("Socket port " + std::to_string(port) + ": " + std::strerror(err));
    connectionWaiting_ = std::make_unique<QSocketNotifier>(listener_.Fd(), QSocketNotifier::Read);
    connect(connectionWaiting_.get(), &QSocketNotifier::activated, this, [this] { AcceptPendingConnections(); });
}

void TzTcpStatusServer::StopTcpServer()
{
    connectionWaiting_.reset();
    listener_.Close();
    clients_.clear();
}

bool TzTcpStatusServer::IsListening() const
{
    return listener_.IsListening();
}

uint16_t TzTcpStatusServer::ListeningPort() const
{
    return listener_.Port();
}

void TzTcpStatusServer::AcceptPendingConnections()
{
    while (listener_.IsListening()) {
        UniqueFd client = listener_.Accept();
        if (!client)
            break;
        // Beyond the limit a client is not served: it is closed at once.
        if (static_cast<int>(clients_.size()) < MaxConnections || ForgetClosedClients())
            ServeClient(std::move(client));
    }
}

void TzTcpStatusServer::ServeClient(UniqueFd socket)
{
    SendNow(socket.Get(), ConnectGreeting.data(), ConnectGreeting.size());
    auto client = std::make_unique<Client>();
    const int fd = socket.Get();
    client->socket = std::move(socket);
    client->input = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(client->input.get(), &QSocketNotifier::activated, this, [this, fd] { ReadFromClient(fd); });
    clients_.push_back(std::move(client));
}

// Whatever a client sends is of no interest; it is dropped as it comes so
// that a chatty client cannot fill the memory and its close is seen.
void TzTcpStatusServer::ReadFromClient(int socketFd)
{
    const auto client = std::find_if(clients_.begin(), clients_.end(),
                                     [socketFd](const auto& c) { return c->socket.Get() == socketFd; });
    if (client != clients_.end() && DiscardInput(socketFd) == SocketInput::Closed)
        ForgetClient(client);
}

bool TzTcpStatusServer::ForgetClosedClients()
{
    // The close of a client is seen when its socket is next read; new
    // connections may be accepted before that, so the far end is asked here.
    const size_t before = clients_.size();
    for (auto client = clients_.begin(); client != clients_.end();) {
        if (DiscardInput((*client)->socket.Get()) == SocketInput::Closed)
            client = ForgetClient(client);
        else
            ++client;
    }
    return clients_.size() < before;
}

TzTcpStatusServer::ClientList::iterator TzTcpStatusServer::ForgetClient(ClientList::iterator client)
{
    // Its notifier may be the one whose signal runs now: it goes once the
    // signal is over.
    (*client)->input->setEnabled(false);
    (*client)->input.release()->deleteLater();
    return clients_.erase(client);
}

} // namespace krt
