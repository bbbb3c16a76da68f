#include "connection_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorvante::view {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeepAliveRequests = 100'000;
constexpr std::size_t kReadBuffer = 4096;

constexpr std::string_view kBusyText =
    "busy: every connection the viewer holds is answering a request; try again soon\n";

const std::string& BusyResponse() {
  static const std::string response =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
      std::to_string(kBusyText.size()) + "\r\nRetry-After: 1\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
      std::string(kBusyText);
  return response;
}

// Set on the accepting thread while it runs a connection it refuses.
thread_local bool refusing = false;

struct Current {
  ConnectionGuard* guard = nullptr;
  void* connection = nullptr;
};

int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for one of events on fd until deadline; false when it did not come (a shut-down socket
// reports itself ready, and the read or write that follows fails).
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, Remaining(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

void AddressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const int got = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ip.clear();
  port = 0;
  if (got != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size())) ip = text.data();
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size())) ip = text.data();
    port = ntohs(v6->sin6_port);
  }
}

void Refuse(int fd) {
  const std::string& busy = BusyResponse();
  (void)send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // What the client has sent already is taken, so that closing does not reset the connection
  // before the answer is read.
  std::array<char, kReadBuffer> drain{};
  (void)recv(fd, drain.data(), drain.size(), MSG_DONTWAIT);
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace

// The library's view of one connection: reads that count the request head's bytes and lines and
// give up at its deadline, writes that give up when the client stops reading.
class ConnectionGuard::Stream final : public httplib::Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}

  // Waits for the next request's first byte; false when the connection stays idle or closes.
  bool WaitForRequest() {
    if (start_ < end_) return BeginRequest();
    if (!WaitFor(fd_, POLLIN, Clock::now() + kIdleTime)) return false;
    return BeginRequest();
  }

  bool is_readable() const override { return start_ < end_ || WaitFor(fd_, POLLIN, deadline_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, Clock::now() + kWriteTime); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (start_ == end_ && !Fill()) return -1;
    if (start_ == end_) return 0;  // the client closed its side
    std::size_t count = std::min(size, end_ - start_);
    if (inHead_) {
      count = TakeHead(count);
      if (count == 0) return -1;
    }
    std::copy_n(buffer_.data() + start_, count, ptr);
    start_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      if (!WaitFor(fd_, POLLOUT, Clock::now() + kWriteTime)) return -1;
      const ssize_t sent = send(fd_, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
      }
      done += static_cast<std::size_t>(sent);
    }
    return static_cast<ssize_t>(done);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool BeginRequest() {
    inHead_ = true;
    headBytes_ = 0;
    headLines_ = 0;
    lineBytes_ = 0;
    deadline_ = Clock::now() + kHeadTime;
    return true;
  }

  // Reads what the client has sent by the deadline; false on a timeout or an error.
  bool Fill() {
    start_ = end_ = 0;
    for (;;) {
      if (!WaitFor(fd_, POLLIN, deadline_)) return false;
      const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (got >= 0) {
        end_ = static_cast<std::size_t>(got);
        return true;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
  }

  // How many of the next count buffered bytes belong to the head (up to its blank line); 0 when
  // the head is longer than allowed.
  std::size_t TakeHead(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (++headBytes_ > kMaxHeadBytes) return 0;
      const char c = static_cast<char>(buffer_[start_ + i]);
      if (c == '\n') {
        if (++headLines_ > kMaxHeadLines) return 0;
        if (lineBytes_ == 0) {
          inHead_ = false;
          deadline_ = Clock::now() + kHeadTime;  // for a body, which no request here needs
          return i + 1;
        }
        lineBytes_ = 0;
      } else if (c != '\r') {
        ++lineBytes_;
      }
    }
    return count;
  }

  int fd_;
  std::array<unsigned char, kReadBuffer> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool inHead_ = false;
  std::size_t headBytes_ = 0;
  std::size_t headLines_ = 0;
  std::size_t lineBytes_ = 0;
  Clock::time_point deadline_ = Clock::now();
};

// The connection threads. A connection the guard does not admit is answered on the accepting
// thread with a 503, at once and without waiting on its client.
class GuardedQueue final : public httplib::TaskQueue {
 public:
  explicit GuardedQueue(ConnectionGuard& guard) : guard_(guard) {
    for (std::size_t i = 0; i < kMaxConnections; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    if (!guard_.Admit()) {
      Refusing(fn);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      bool closed = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every connection queued has been run
        job = std::move(jobs_.front());
        jobs_.pop_front();
        // Taken in the order queued, so the connections closed unheard are the oldest ones.
        closed = guard_.Dequeued();
      }
      if (closed)
        Refusing(job);
      else
        job();
    }
  }

  static void Refusing(const std::function<void()>& job) {
    refusing = true;
    job();
    refusing = false;
  }

  ConnectionGuard& guard_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace {
thread_local Current current;
}  // namespace

GuardedServer::GuardedServer(ConnectionGuard& guard) : guard_(guard) {
  new_task_queue = [&guard] { return guard.NewTaskQueue(); };
  // The port is this viewer's alone: another program may not listen on it beside it.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

void GuardedServer::WidenBacklog(int backlog) {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) (void)::listen(sock, backlog);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  if (refusing) {
    Refuse(sock);
    return false;
  }
  const auto connection = guard_.Register(sock);
  if (!connection) {
    Refuse(sock);
    return false;
  }
  ConnectionGuard::Stream stream(sock);
  bool ok = true;
  for (std::size_t left = kKeepAliveRequests; left > 0; --left) {
    guard_.SetPhase(*connection, ConnectionGuard::Phase::kWaiting);
    if (!stream.WaitForRequest()) break;
    bool closed = false;
    current = {&guard_, &**connection};
    ok = process_request(stream, left == 1, closed, nullptr);
    current = {};
    if (!ok || closed) break;
  }
  guard_.Unregister(*connection);
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

httplib::TaskQueue* ConnectionGuard::NewTaskQueue() { return new GuardedQueue(*this); }

void ConnectionGuard::MarkTrusted() {
  if (current.guard == nullptr) return;
  ConnectionGuard& guard = *current.guard;
  std::lock_guard lock(guard.mutex_);
  auto* connection = static_cast<Connection*>(current.connection);
  connection->trusted = true;
  connection->phase = Phase::kBusy;
}

void ConnectionGuard::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  for (Connection& connection : open_) shutdown(connection.fd, SHUT_RDWR);
}

std::size_t ConnectionGuard::Open() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

bool ConnectionGuard::Admit() {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (admitted_ - evicted_ >= kMaxConnections && !Evict()) return false;
  ++admitted_;
  ++queued_;
  return true;
}

bool ConnectionGuard::Evict() {
  // The connection that has waited longest for a request, one that never showed the token first.
  Connection* oldest = nullptr;
  for (Connection& connection : open_) {
    if (connection.evicted || connection.phase != Phase::kWaiting) continue;
    if (oldest == nullptr || (!connection.trusted && oldest->trusted) ||
        (connection.trusted == oldest->trusted && connection.since < oldest->since))
      oldest = &connection;
  }
  // A connection still queued has shown nothing yet, and has waited longer than the new one: the
  // oldest of them goes before a connection that showed the token. (The threads fall behind the
  // connections coming in on a loaded machine.)
  if (queued_ > closeQueued_ && (oldest == nullptr || oldest->trusted)) {
    ++closeQueued_;
    ++evicted_;
    return true;
  }
  if (oldest == nullptr) return false;
  oldest->evicted = true;
  ++evicted_;
  shutdown(oldest->fd, SHUT_RDWR);
  return true;
}

bool ConnectionGuard::Dequeued() {
  std::lock_guard lock(mutex_);
  --queued_;
  if (closeQueued_ == 0) return false;
  --closeQueued_;
  --evicted_;
  --admitted_;
  return true;
}

std::optional<ConnectionGuard::Handle> ConnectionGuard::Register(int fd) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    --admitted_;
    return std::nullopt;
  }
  open_.push_back({fd, Phase::kWaiting, false, false, Clock::now()});
  return std::prev(open_.end());
}

void ConnectionGuard::Unregister(Handle connection) {
  std::lock_guard lock(mutex_);
  if (connection->evicted) --evicted_;
  --admitted_;
  open_.erase(connection);
}

void ConnectionGuard::SetPhase(Handle connection, Phase phase) {
  std::lock_guard lock(mutex_);
  connection->phase = phase;
  if (phase == Phase::kWaiting) connection->since = Clock::now();
}

}  // namespace zorvante::view
