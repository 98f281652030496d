#include "bridge/server_loop.h"

#include "bridge/log.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <exception>
#include <iterator>
#include <string>

namespace Tandrel
{
namespace
{

// The text of the exception being handled. Exceptions from outside the standard hierarchy
// are handled as well: letting one end the thread would terminate the host.
std::string currentExceptionText()
{
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
        return "Unknown exception";
    }
}

} // namespace

ServerLoop::ServerLoop(int port, StatusCallback statusCallback, MessageCallback messageCallback)
    : port_(port), statusCallback_(std::move(statusCallback)), messageCallback_(std::move(messageCallback))
{
    writer_ = std::thread([this] { writerLoop(); });
    try
    {
        thread_ = std::thread([this] { loop(); });
    }
    catch (...)
    {
        stopping_.store(true);
        wakeWriter();
        writer_.join();
        throw;
    }
}

ServerLoop::~ServerLoop()
{
    stop();
}

bool ServerLoop::send(std::span<const char> body) noexcept
{
    const uint64_t connection = connection_.load(std::memory_order_acquire);
    if (connection == 0)
        return false;
    if (body.empty() || body.size() > FrameQueue::kMaxBodySize)
        return false;
    if (!queue_.push(connection, body))
    {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool ServerLoop::sendNow(std::span<const char> body) noexcept
{
    const bool queued = send(body);
    if (queued)
        wakeWriter();
    return queued;
}

int ServerLoop::boundPort(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(portLock_);
    portChanged_.wait_for(lock, timeout, [this] { return portFinal_; });
    return boundPort_;
}

void ServerLoop::publishPort(int port)
{
    {
        std::lock_guard lock(portLock_);
        if (!portFinal_)
            boundPort_ = port;
        portFinal_ = true;
    }
    portChanged_.notify_all();
}

void ServerLoop::reportError() noexcept
{
    try
    {
        statusCallback_(Error);
    }
    catch (...)
    {
        log(currentExceptionText());
    }
}

void ServerLoop::reportDisconnected() noexcept
{
    try
    {
        statusCallback_(Disconnected);
    }
    catch (...)
    {
        log(currentExceptionText());
    }
}

void ServerLoop::loop()
{
#if defined(__linux__)
    prctl(PR_SET_NAME, "tandrel-network", 0, 0, 0);
#endif
    log("ServerLoop::loop");
    std::shared_ptr<ServerSocket> server;
    {
        std::lock_guard lock(lock_);
        try
        {
            statusCallback_(Waiting);
            serverSocket_ = std::make_shared<ServerSocket>();
            server = serverSocket_;
        }
        catch (...)
        {
            log(currentExceptionText());
            reportError();
            log("Socket closed");
            publishPort(0);
            return;
        }
    }
    try
    {
        server->bind(port_);
        server->listen();
    }
    catch (...)
    {
        log(currentExceptionText());
        // A stop that overtook the start closed the socket under bind or listen: that is the
        // end of a stop, not an error.
        if (stopping_.load())
            reportDisconnected();
        else
            reportError();
        log("Socket closed");
        publishPort(0);
        return;
    }
    publishPort(server->localPort());

    bool reportedDisconnected = false;
    while (!stopping_.load())
    {
        bool accepted = false;
        try
        {
            log("Wait for connection");
        }
        catch (...)
        {
            log(currentExceptionText());
            reportError();
            log("Socket closed");
            return;
        }
        try
        {
            std::shared_ptr<ClientSocket> client = server->accept();
            accepted = true;
            {
                std::lock_guard lock(lock_);
                clientSocket_ = client;
                connection_.store(++connectionCount_, std::memory_order_release);
            }
            wakeWriter();
            statusCallback_(Connected);
            log("Connected");
            while (!stopping_.load())
            {
                messageCallback_(client->receive());
            }
        }
        catch (...)
        {
            log(currentExceptionText());
        }
        try
        {
            if (accepted && !stopping_.load())
                flushConnection();
            endConnection();
            log("Connection closed");
            statusCallback_(Disconnected);
            reportedDisconnected = true;
        }
        catch (...)
        {
            log(currentExceptionText());
            reportError();
            log("Socket closed");
            return;
        }
        if (!accepted)
        {
            // A failure that persists (no free descriptors, say) must not spin this thread.
            std::unique_lock lock(lock_);
            wake_.wait_for(lock, kAcceptRetryPause, [this] { return stopping_.load(); });
        }
    }

    // Once waiting, a stopped loop's last report is Disconnected, also when the stop came
    // before the first accept.
    if (!reportedDisconnected)
        reportDisconnected();
    server.reset();
    {
        std::lock_guard lock(lock_);
        serverSocket_.reset();
    }
    log("Socket closed");
}

void ServerLoop::flushConnection()
{
    // What was queued for the connection until now goes out before it is closed: a peer that
    // half-closed after its request still reads the reply. A peer that reads nothing holds the
    // writer in a send; after kFlushTimeout the shutdown in endConnection frees it.
    const std::size_t target = queue_.pushedCount();
    wakeWriter();
    std::unique_lock lock(lock_);
    writerReleased_.wait_for(
        lock, kFlushTimeout,
        [&] { return stopping_.load() || (writerSocket_ == nullptr && queue_.poppedCount() >= target); });
}

void ServerLoop::endConnection()
{
    std::shared_ptr<ClientSocket> client;
    {
        std::unique_lock lock(lock_);
        connection_.store(0, std::memory_order_release);
        client = std::move(clientSocket_);
        if (writerSocket_ != nullptr)
        {
            // The writer may be blocked on a peer that stopped reading; a shut down socket makes
            // its send fail at once. Waiting for it keeps the socket's last reference here, so
            // the socket is closed before the end of the connection is reported.
            try
            {
                if (client)
                    client->shutdown();
            }
            catch (const std::exception&)
            {
                // Already shut down or closed by the stop sequence.
            }
            writerReleased_.wait(lock, [&] { return writerSocket_ == nullptr; });
        }
        // What is still queued was meant for this connection. The writer only takes frames
        // while it holds a socket, so this thread may take them now. A sender that read the
        // connection before it was cleared may still push after this drain; the writer drops
        // such a frame when it meets it, as it belongs to no later connection.
        FrameQueue::Frame stale;
        while (queue_.pop(stale))
        {
        }
    }
    client.reset();
}

void ServerLoop::stop()
{
    log("ServerLoop::stop");
    // A connected peer first gets what was queued for it: the reports of the host's last
    // blocks (its stop among them) when the host stops and unloads at once.
    if (connection_.load(std::memory_order_acquire) != 0)
    {
        const std::size_t target = queue_.pushedCount();
        wakeWriter();
        std::unique_lock lock(lock_);
        writerReleased_.wait_for(lock, kFlushTimeout,
                                 [&] {
                                     return connection_.load() == 0 ||
                                            (writerSocket_ == nullptr && queue_.poppedCount() >= target);
                                 });
    }
    {
        std::lock_guard lock(lock_);
        stopping_.store(true);
        std::shared_ptr<ServerSocket> server = serverSocket_;
        std::shared_ptr<ClientSocket> client = clientSocket_;
        if (server)
        {
            try
            {
                server->close();
                log("Successfully closed server socket");
            }
            catch (const std::exception& e)
            {
                log(e.what());
            }
        }
        else
            log("No server socket started");
        if (client)
        {
            try
            {
                client->shutdown();
                log("Successfully shutdown client socket");
                client->close();
                log("Successfully closed client socket");
            }
            catch (const std::exception& e)
            {
                log(e.what());
            }
        }
        else
            log("No client socket started");
        wake_.notify_all();
        writerReleased_.notify_all(); // ends a flush under way
    }
    wakeWriter();
    log("Waiting for finish server thread");
    if (thread_.joinable())
        thread_.join();
    if (writer_.joinable())
        writer_.join();
    log("ServerLoop::stop finished");
}

void ServerLoop::writerLoop()
{
#if defined(__linux__)
    prctl(PR_SET_NAME, "tandrel-writer", 0, 0, 0);
#endif
    uint64_t failedConnection = 0;
    while (!stopping_.load())
    {
        if (dropped_.load(std::memory_order_relaxed) > 0)
            reportDrops();
        if (!writeQueued(failedConnection))
            sleepUntilWoken();
    }
    reportDrops();
}

bool ServerLoop::writeQueued(uint64_t& failedConnection)
{
    std::shared_ptr<ClientSocket> socket;
    uint64_t connection = 0;
    {
        std::lock_guard lock(lock_);
        if (!clientSocket_ || !queue_.hasFrame())
            return false;
        socket = clientSocket_;
        connection = connection_.load(std::memory_order_relaxed);
        writerSocket_ = socket.get();
    }

    // Frames for an earlier connection, or for one whose send already failed, are lost.
    FrameQueue::Frame frames[ClientSocket::kMaxFramesPerCall];
    std::span<const char> bodies[ClientSocket::kMaxFramesPerCall];
    for (;;)
    {
        std::size_t count = 0;
        while (count < std::size(frames) && queue_.pop(frames[count]))
        {
            if (frames[count].connection == connection && connection != failedConnection)
            {
                bodies[count] = frames[count].bytes();
                ++count;
            }
        }
        if (count == 0 || stopping_.load(std::memory_order_relaxed))
            break;
        try
        {
            socket->sendFrames({bodies, count});
        }
        catch (const std::exception& e)
        {
            log(e.what());
            failedConnection = connection;
        }
    }
    socket.reset();
    {
        std::lock_guard lock(lock_);
        writerSocket_ = nullptr;
    }
    writerReleased_.notify_all();
    return true;
}

bool ServerLoop::writerHasWork()
{
    std::lock_guard lock(lock_);
    return clientSocket_ && queue_.hasFrame();
}

void ServerLoop::sleepUntilWoken()
{
    // From here on a waker makes the system call. Whatever a waker did before its exchange
    // of the flag is seen by the checks below, so a wake that found the writer awake is not
    // lost; a wake after them ends the wait.
    writerAwake_.exchange(false, std::memory_order_acq_rel);
    if (stopping_.load() || writerHasWork() || dropped_.load(std::memory_order_relaxed) > 0)
    {
        writerAwake_.store(true, std::memory_order_relaxed);
        return;
    }
    writerWakeup_.wait();
    writerAwake_.store(true, std::memory_order_relaxed);
}

void ServerLoop::reportDrops()
{
    if (const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed); dropped > 0)
        log("Send queue full: dropped " + std::to_string(dropped) + " frames");
}

} // namespace Tandrel
