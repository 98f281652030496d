#include "bridge/server_loop.h"

#include "bridge/log.h"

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
        {
            std::lock_guard lock(lock_);
            stopping_.store(true);
        }
        wake_.notify_all();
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
            wake_.notify_all();
            statusCallback_(Connected);
            log("Connected");
            while (!stopping_.load())
            {
                messageCallback_(client->receive());
                // A callback may have queued a reply; the network thread may wake the writer.
                if (queue_.hasFrame())
                    wake_.notify_all();
            }
        }
        catch (...)
        {
            log(currentExceptionText());
        }
        try
        {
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
        // while it holds a socket or the lock, so this thread may take them now; the next
        // connection then starts with an empty queue.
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
    }
    log("Waiting for finish server thread");
    if (thread_.joinable())
        thread_.join();
    if (writer_.joinable())
        writer_.join();
    log("ServerLoop::stop finished");
}

void ServerLoop::writerLoop()
{
    uint64_t failedConnection = 0;
    std::unique_lock lock(lock_);
    while (!stopping_.load())
    {
        if (dropped_.load(std::memory_order_relaxed) > 0)
        {
            lock.unlock();
            reportDrops();
            lock.lock();
            continue;
        }
        if (!clientSocket_)
        {
            wake_.wait(lock, [this] { return stopping_.load() || clientSocket_ != nullptr; });
            continue;
        }
        if (!queue_.hasFrame())
        {
            // Producers on the audio thread never wake this thread, so it looks again shortly.
            wake_.wait_for(lock, kWriterPollInterval);
            continue;
        }
        std::shared_ptr<ClientSocket> socket = clientSocket_;
        const uint64_t connection = connection_.load(std::memory_order_relaxed);
        writerSocket_ = socket.get();
        lock.unlock();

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
        lock.lock();
        writerSocket_ = nullptr;
        writerReleased_.notify_all();
    }
    lock.unlock();
    reportDrops();
}

void ServerLoop::reportDrops()
{
    if (const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed); dropped > 0)
        log("Send queue full: dropped " + std::to_string(dropped) + " frames");
}

} // namespace Tandrel
