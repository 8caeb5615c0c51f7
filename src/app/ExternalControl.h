#pragma once
// Control of the reader by other programs: the control messages posted to
// the main window (restore, end now, end after the read, language change,
// and the restore message of a second start), and the listening socket that
// tells a client whether reading is active.
#include "app/KrtAuRdLoop.h"

#include "platform/TcpListener.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace krt {

// What the control messages ask of the main window beyond the activity.
class TzMainWindowHost {
public:
    virtual ~TzMainWindowHost() = default;
    // The restore request: the application window restored and in front.
    virtual void RestoreApplication() = 0;
    // The restore message of a second start: shown from the tray, in front.
    virtual void RestoreFromSecondStart() = 0;
    // Closes the main window when closing is allowed; true when it closed.
    virtual bool CloseMainWindow() = 0;
    // The language has changed: every window translated again.
    virtual void RetranslateWindows() = 0;
};

enum class TzControlRequest { Other, Restore, EndNow, EndWait, LanguageChange, InstanceRestore };

TzControlRequest ControlRequestOf(std::string_view messageName);

// The application message hook of the main window (AppMessageHook) and the
// window's own handling of the instance-restore message.
class TzAppMessageHook {
public:
    using PreviousHook = std::function<void(const std::string& name, int64_t wParam, int64_t lParam)>;

    // installed is false when the main window found the companion program
    // and skipped the rest of its initialisation: then only the
    // instance-restore message has an effect.
    TzAppMessageHook(TzActivityLoop& loop, TzMainWindowHost& host, bool installed = true,
                     PreviousHook previous = nullptr);

    // Every message posted to the main window passes through here. The
    // parameters are not looked at.
    void Handle(const std::string& name, int64_t wParam, int64_t lParam);

private:
    TzActivityLoop& loop_;
    TzMainWindowHost& host_;
    bool installed_;
    PreviousHook previous_;
};

// The listening socket: every client that connects while reading is active
// receives "Recieved" and CR LF, and is then left alone until it closes.
// The port and the address ([SocketPort] ServerPort and ListenAddress) are
// read from the configuration file at every start. At most MaxConnections
// clients are connected at once; one that has closed no longer counts, even
// before its close has been processed.
class TzTcpStatusServer : public QObject, public TzActivitySocket {
    Q_OBJECT
public:
    static constexpr int ListenBacklog = 50;
    static constexpr int MaxConnections = 100;

    explicit TzTcpStatusServer(std::string configFileName, QObject* parent = nullptr);
    ~TzTcpStatusServer() override;

    void StartTcpServer() override;
    void StopTcpServer() override;

    bool IsListening() const;
    // The port it listens on (0 while closed).
    uint16_t ListeningPort() const;
    int ClientCount() const { return static_cast<int>(clients_.size()); }

private:
    struct Client;
    using ClientList = std::vector<std::unique_ptr<Client>>;

    void AcceptPendingConnections();
    void ServeClient(UniqueFd socket);
    // Drops what a client sent; forgets it once it has closed.
    void ReadFromClient(int socketFd);
    // Forgets the clients whose far end has closed; true when one went.
    bool ForgetClosedClients();
    // The client after the one forgotten.
    ClientList::iterator ForgetClient(ClientList::iterator client);

    std::string configFileName_;
    TcpListener listener_;
    std::unique_ptr<QSocketNotifier> connectionWaiting_;
    ClientList clients_;
};

// The line a client receives on connect.
inline constexpr std::string_view ConnectGreeting = "Recieved\r\n";

} // namespace krt
