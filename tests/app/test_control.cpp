// External control: the control messages through the application message
// hook (with the rule that nothing counts before the first activation), and
// the listening socket with its one-line protocol.
#include "app/ExternalControl.h"
#include "link/EventPump.h"
#include "settings/KrtAuGlb.h"

#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace krt {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A view that ignores all output and answers Yes to every question.
class SilentView : public TzActivityView {
public:
    void ShowStatus(const std::string&) override {}
    void ShowActivity(const std::string&) override {}
    void ShowActivityTime(const std::string&) override {}
    void ShowStatistics(int32_t, int32_t, int32_t) override {}
    void ShowFailMessage(const std::string&) override {}
    void ShowWaitToEndMessage(const std::string&) override {}
    void ShowControls(const TzMainControls&) override {}
    void ShowLogFileName(const std::string&) override {}
    void ShowLastDownloadFile(const std::string&) override {}
    void AddLogLine(TzLogList, const std::string&) override {}
    void DeleteOldestLogLines(TzLogList, int) override {}
    void SetTrayHint(const std::string&) override {}
    void SetTrayAnimation(TzTrayAnimation) override {}
    void ShowFadeMessage(const std::string&, const std::string&, int, bool, bool) override {}
    void CloseFadeMessage() override {}
    TzCancelAnswer AskYesNoCancel(const std::string&) override { return TzCancelAnswer::Yes; }
    void ShowInformation(const std::string&) override {}
    void ShowError(const std::string&) override {}
};

// Records each host call by name; a close asks the activity loop whether it may close and records
// the answer.
class RecordingHost : public TzMainWindowHost {
public:
    // Holds a reference to the pointer, because the fixture fills in loopPtr_ only after this host
    // has been built.
    explicit RecordingHost(TzActivityLoop*& loop) : loop_(loop) {}
    void RestoreApplication() override { calls.push_back("restore"); }
    void RestoreFromSecondStart() override { calls.push_back("second start"); }
    bool CloseMainWindow() override
    {
        const bool closes = loop_->CanClose();
        calls.push_back(closes ? "closed" : "close refused");
        return closes;
    }
    void RetranslateWindows() override { calls.push_back("translate"); }
    std::vector<std::string> calls;

private:
    TzActivityLoop*& loop_;
};

// Each test gets a temporary home for logs and downloads, COM port 5 and services wired to the
// poll pump; a read runs duringRead_ and returns an empty result, and each abort is counted.
class ControlMessageTest : public ::testing::Test {
protected:
    ControlMessageTest()
    {
        settings_.KrtArLogFilePath = home_.str() + "/";
        settings_.DwlFileDirectory = home_.str() + "/";
        settings_.KrtArComPort = 5;
        TzActivityServices services;
        services.Pump = &pump_;
        // Posted work only queues on pump_ and runs when the test processes pending events.
        services.Post = [this](std::function<void()> fn) { pump_.Post(std::move(fn)); };
        services.ReadWand = [this](const TzDownloadSession::Arguments&) {
            if (duringRead_)
                duringRead_();
            return TzReadResult{};
        };
        services.AbortSession = [this] { ++aborts_; };
        services.LogNameStore = TzLogNameStore{[] { return std::string(); }, [](const std::string&) {}};
        services.AutoSelectUsbComPort = [](int32_t&) {};
        // Port setup always succeeds, so StartActivity goes on to the read.
        services.EnsureComPortSetUp = [](int32_t&) { return true; };
        loop_ = std::make_unique<TzActivityLoop>(view_, context_, std::move(services));
        loopPtr_ = loop_.get();
    }

    TempDir home_;
    TzPollEventPump pump_;
    SilentView view_;
    TzAppContext context_;
    // A reference into context_, so the settings written in the constructor are the ones the loop
    // sees; it relies on context_ being declared earlier.
    TKrtArSettings& settings_ = context_.Settings;
    std::unique_ptr<TzActivityLoop> loop_;
    TzActivityLoop* loopPtr_ = nullptr;
    // Built before the constructor body sets loopPtr_, which the reference then sees.
    RecordingHost host_{loopPtr_};
    std::function<void()> duringRead_;
    int aborts_ = 0;
};

// The control message names as the hook receives them.
const std::string kRestore = "QWB_KrtAr_Launch_Pgm_Restore";
const std::string kEndNow = "QWB_KrtAr_End_ActyHandler_Now";
const std::string kEndWait = "QWB_KrtAr_End_ActyHandler_Wait";
const std::string kLanguage = "QWB International Language Changing";
const std::string kInstanceRestore = "A1D4E9B7-2C63-4F08-9A5E-71B3C8D2F640";

TEST_F(ControlMessageTest, BeforeTheFirstActivationOnlyTheSecondStartsRestoreCounts)
{
    std::vector<std::string> passedOn;
    TzAppMessageHook hook(*loop_, host_, true,
                          [&](const std::string& name, int64_t, int64_t) { passedOn.push_back(name); });
    // A message name outside the kinds below is mixed in as well; none of them may act before the
    // first activation.
    for (const std::string& name :
         {kRestore, kEndNow, kEndWait, kLanguage, kInstanceRestore, std::string("QWB_KrtAr_Close_ActyHandler")})
        hook.Handle(name, 0, 0);
    // Only the second start's restore acts before the first activation.
    EXPECT_EQ(host_.calls, std::vector<std::string>{"second start"});
    EXPECT_TRUE(passedOn.empty()) << "ignored messages are not passed on either";
    EXPECT_FALSE(loop_->CancelRequested());
}

TEST_F(ControlMessageTest, AfterTheFirstActivationEachMessageDoesItsPart)
{
    std::vector<std::string> passedOn;
    TzAppMessageHook hook(*loop_, host_, true,
                          [&](const std::string& name, int64_t, int64_t) { passedOn.push_back(name); });
    loop_->FirstActivation(false);
    struct Case {
        std::string name;
        std::vector<std::string> calls;
    };
    // Opening the handler needs no host call and is only passed on; the wait-end request closes
    // the window because nothing is running.
    const Case cases[] = {
        {kRestore, {"restore"}},
        {kLanguage, {"translate"}},
        {kInstanceRestore, {"second start"}},
        {"QWB_KrtAr_Open_ActyHandler", {}},
        {kEndWait, {"closed"}},
    };
    for (const Case& c : cases) {
        host_.calls.clear();
        hook.Handle(c.name, 7, 9); // the parameters are not looked at
        EXPECT_EQ(host_.calls, c.calls) << c.name;
    }
    // Only these two are passed on, in this order; the others are handled by the hook.
    EXPECT_EQ(passedOn, (std::vector<std::string>{kInstanceRestore, "QWB_KrtAr_Open_ActyHandler"}));
}

TEST_F(ControlMessageTest, EndRequestsCloseWhileIdlingAndOnlyCancelDuringARead)
{
    struct Case {
        std::string name;
        int aborts;
    };
    // Both end requests cancel the read; only the immediate one also aborts the session, once.
    for (const Case& c : {Case{kEndWait, 0}, Case{kEndNow, 1}}) {
        SCOPED_TRACE(c.name);
        aborts_ = 0;
        host_.calls.clear();
        TzAppMessageHook hook(*loop_, host_);
        // Sends the end message from inside the read, while the activity is busy.
        duringRead_ = [&] {
            hook.Handle(c.name, 0, 0);
            EXPECT_TRUE(loop_->CancelRequested());
        };
        loop_->FirstActivation(false);
        loop_->StartActivity();
        // Drains the pump until no posted work is left, so the activity runs to its end.
        while (pump_.PendingCount() > 0)
            pump_.ProcessPendingEvents();
        // The single close attempt came during the read and was refused.
        EXPECT_EQ(host_.calls, std::vector<std::string>{"close refused"}) << "the read was running";
        EXPECT_EQ(aborts_, c.aborts);
        EXPECT_FALSE(loop_->LoopRunning());

        // Ready now: the same request closes the window.
        host_.calls.clear();
        hook.Handle(c.name, 0, 0);
        EXPECT_EQ(host_.calls, std::vector<std::string>{"closed"});
    }
}

TEST_F(ControlMessageTest, WithTheCompanionProgramRunningNoHookIsInstalled)
{
    // false installs no hook, so only the second start's restore still acts.
    TzAppMessageHook hook(*loop_, host_, false);
    loop_->FirstActivation(false);
    for (const std::string& name : {kRestore, kEndNow, kLanguage, kInstanceRestore})
        hook.Handle(name, 0, 0);
    EXPECT_EQ(host_.calls, std::vector<std::string>{"second start"});
}

// ---------------------------------------------------------------------------
// The listening socket

// Processes events until done() or the time limit.
bool ProcessUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Processes events for at most 20 ms at a time, so done() is checked often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Listening on port 0 lets the system pick a free port; the probe releases it again when
// destroyed, so the port is free but not reserved.
uint16_t FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class TcpServerTest : public ::testing::Test {
protected:
    void SetPort(const std::string& value, const std::string& address = "")
    {
        // The server reads ServerPort and ListenAddress from this file at each start;
        // ListenAddress is left out when no address is given.
        WriteFile(ini_, "[SocketPort]\nServerPort=" + value + "\n" +
                            (address.empty() ? std::string() : "ListenAddress=" + address + "\n"));
    }

    // Connects a client and collects what it receives.
    struct Client {
        // Each Client sits on the heap, so the raw pointer captured by the handlers stays valid
        // while the unique_ptr is moved.
        std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
        QByteArray received;
        bool refused = false;
    };
    std::unique_ptr<Client> Connect(uint16_t port)
    {
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        QObject::connect(c->socket.get(), &QTcpSocket::readyRead, [c] { c->received += c->socket->readAll(); });
        // Only a refusal is recorded, which is how the tests see a port where nothing listens.
        QObject::connect(c->socket.get(), &QTcpSocket::errorOccurred, [c](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::ConnectionRefusedError)
                c->refused = true;
        });
        c->socket->connectToHost(QHostAddress::LocalHost, port);
        return client;
    }

    TempDir home_;
    std::filesystem::path ini_ = home_ / "KrtAr.INI";
};

TEST_F(TcpServerTest, ClientGetsExactlyOneLineAndStaysConnectedUntilStop)
{
    const uint16_t port = FreePort();
    SetPort(std::to_string(port));
    TzTcpStatusServer server(ini_.string());
    server.StartTcpServer();
    EXPECT_EQ(server.ListeningPort(), port);

    auto client = Connect(port);
    // 10 bytes is the length of the greeting "Recieved\r\n".
    ASSERT_TRUE(ProcessUntil([&] { return client->received.size() >= 10; }));
    // A line sent by the client gets no reply: after the pause only the greeting has arrived.
    client->socket->write("hello, anybody there?\r\n");
    // A condition that is never true turns this into a 300 ms pause with events running.
    ProcessUntil([] { return false; }, 300);
    EXPECT_EQ(client->received, QByteArray("Recieved\r\n"));
    EXPECT_EQ(client->socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.ClientCount(), 1);

    server.StopTcpServer();
    // Stopping disconnects the clients as well as closing the listening socket.
    EXPECT_TRUE(ProcessUntil([&] { return client->socket->state() == QAbstractSocket::UnconnectedState; }));
    auto late = Connect(port);
    EXPECT_TRUE(ProcessUntil([&] { return late->refused; })) << "nothing listens after a stop";
}

TEST_F(TcpServerTest, PortIsReadAfreshAtEveryStart)
{
    const uint16_t first = FreePort();
    SetPort(std::to_string(first));
    TzTcpStatusServer server(ini_.string());
    server.StartTcpServer();
    EXPECT_EQ(server.ListeningPort(), first);

    uint16_t second = FreePort();
    // Picks again until the new port differs from the first.
    while (second == first)
        second = FreePort();
    SetPort(std::to_string(second));
    // The new port takes effect and the old one stops listening.
    server.StartTcpServer(); // reopened, without a stop in between
    EXPECT_EQ(server.ListeningPort(), second);
    auto old = Connect(first);
    EXPECT_TRUE(ProcessUntil([&] { return old->refused; }));
    auto current = Connect(second);
    EXPECT_TRUE(ProcessUntil([&] { return current->received == "Recieved\r\n"; }));
}

TEST_F(TcpServerTest, PortInUseFailsTheStartWithThePlatformsText)
{
    QTcpServer other;
    // Another listener holds the port on all addresses, so the server cannot bind it.
    ASSERT_TRUE(other.listen(QHostAddress::Any, 0));
    SetPort(std::to_string(other.serverPort()));
    TzTcpStatusServer server(ini_.string());
    try {
        server.StartTcpServer();
        FAIL() << "listening on a port in use";
    } catch (const std::runtime_error& e) {
        // The error text must name the port.
        EXPECT_NE(std::string(e.what()).find(std::to_string(other.serverPort())), std::string::npos) << e.what();
    }
    EXPECT_FALSE(server.IsListening());
}

TEST_F(TcpServerTest, AtMostAHundredClientsAreServed)
{
    const uint16_t port = FreePort();
    SetPort(std::to_string(port));
    TzTcpStatusServer server(ini_.string());
    server.StartTcpServer();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < TzTcpStatusServer::MaxConnections; ++i)
        clients.push_back(Connect(port));
    // All 100 clients must each receive exactly the 10 byte greeting.
    ASSERT_TRUE(ProcessUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->received.size() == 10; });
    }));
    EXPECT_EQ(server.ClientCount(), 100);

    auto extra = Connect(port);
    // The client beyond the limit is disconnected without a greeting.
    EXPECT_TRUE(ProcessUntil([&] { return extra->socket->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(extra->received.isEmpty());

    // A client that leaves makes room for the next.
    clients.front()->socket->disconnectFromHost();
    // The departure brings the count down to 99 before the next client tries.
    ASSERT_TRUE(ProcessUntil([&] { return server.ClientCount() == 99; }));
    auto next = Connect(port);
    EXPECT_TRUE(ProcessUntil([&] { return next->received == "Recieved\r\n"; }));
}

// A plain socket connected to port, for clients whose close the server must
// notice before its event loop has seen it.
int ConnectBlocking(uint16_t port)
{
    // A blocking socket outside Qt: connect returns once the handshake is done, and close takes
    // effect without the test's event loop noticing.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 on failure, having closed the socket.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Whether fd received the greeting within timeoutMs while the loop runs.
bool GreetedWhileProcessing(int fd, int timeoutMs = 5000)
{
    std::string received;
    const bool done = ProcessUntil(
        [&] {
            char buffer[32];
            // Non-blocking reads inside ProcessUntil keep the server's event loop running between
            // polls.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                received.append(buffer, static_cast<std::size_t>(n));
            // Stops once a greeting's length has arrived or the server has closed the connection,
            // which then fails the comparison.
            return received.size() >= ConnectGreeting.size() || n == 0;
        },
        timeoutMs);
    return done && received == ConnectGreeting;
}

TEST_F(TcpServerTest, ClientsThatClosedMakeRoomEvenBeforeTheirCloseIsProcessed)
{
    const uint16_t port = FreePort();
    SetPort(std::to_string(port));
    TzTcpStatusServer server(ini_.string());
    server.StartTcpServer();
    // Three rounds show the count returns to zero and the limit frees up each time.
    for (int round = 0; round < 3; ++round) {
        // A full house, every client greeted ...
        std::vector<int> clients;
        for (int i = 0; i < TzTcpStatusServer::MaxConnections; ++i) {
            clients.push_back(ConnectBlocking(port));
            ASSERT_GE(clients.back(), 0);
            ASSERT_TRUE(GreetedWhileProcessing(clients.back())) << "round " << round << ", client " << i;
        }
        // ... leaves at once, and the next clients are already queued in the
        // listen backlog when the server next looks at its sockets.
        for (const int fd : clients)
            ::close(fd);
        std::vector<int> next;
        // Half the backlog is connected while the 100 closed clients may still be counted.
        for (int i = 0; i < TzTcpStatusServer::ListenBacklog / 2; ++i)
            next.push_back(ConnectBlocking(port));
        for (const int fd : next) {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(GreetedWhileProcessing(fd)) << "round " << round;
            ::close(fd);
        }
        // Every client has closed, so the count must reach zero before the next round.
        ASSERT_TRUE(ProcessUntil([&] { return server.ClientCount() == 0; }));
    }
}

TEST_F(TcpServerTest, ListenAddressLimitsWhereClientsComeFrom)
{
    const uint16_t port = FreePort();
    // Listens only on the IPv4 loopback.
    SetPort(std::to_string(port), "127.0.0.1");
    TzTcpStatusServer server(ini_.string());
    server.StartTcpServer();
    auto local = Connect(port);
    EXPECT_TRUE(ProcessUntil([&] { return local->received == "Recieved\r\n"; }));
    // Not on the IPv6 loopback: only the address named listens.
    QTcpSocket v6;
    v6.connectToHost(QHostAddress::LocalHostIPv6, port);
    // The IPv6 loopback must not connect.
    EXPECT_FALSE(v6.waitForConnected(2000));

    // A name that is not an address fails the start with the name in the text, and the server that
    // was listening before no longer listens.
    SetPort(std::to_string(port), "no.such.address");
    try {
        server.StartTcpServer();
        FAIL() << "listening on a name that is not an address";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no.such.address"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(server.IsListening());
}

} // namespace
} // namespace krt
