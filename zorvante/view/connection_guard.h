// What a connection to the viewer may cost before its request has shown the token. The HTTP library
// reads a request's whole head, however long, and holds a thread for every connection for as long
// as the client likes; here it is given:
// - a bounded number of connections, each on a thread of a fixed pool. A new connection when all
//   are taken closes the one that has waited longest for its request (one that never showed the
//   token first, a connection still queued for a thread before one that showed it), so that idle
//   or slow clients cannot lock a real request out; when every connection is busy on a request
//   that showed the token, the new one gets a 503 at once;
// - a request head of at most kMaxHeadBytes bytes and kMaxHeadLines lines, in whole within
//   kHeadTime of its first byte; a connection idle for kIdleTime is closed;
// - writes that give up after kWriteTime without progress;
// - a stop that closes every connection at once, whatever its client does.
// The library still parses every request and writes every response.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace zorvante::view {

inline constexpr std::size_t kMaxConnections = 32;
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeadLines = 64;
inline constexpr std::chrono::milliseconds kHeadTime{2000};
inline constexpr std::chrono::milliseconds kIdleTime{2000};
inline constexpr std::chrono::milliseconds kWriteTime{5000};

class ConnectionGuard;

// A server whose connections the guard holds. The guard must outlive it.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionGuard& guard);
  // Lets the kernel hold this many connections not yet taken (the library asks for 5).
  void WidenBacklog(int backlog);

 private:
  bool process_and_close_socket(socket_t sock) override;
  ConnectionGuard& guard_;
};

class ConnectionGuard {
 public:
  ConnectionGuard() = default;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The library's task queue for a server: the pool of connection threads. The server owns it and
  // shuts it down when it stops listening.
  httplib::TaskQueue* NewTaskQueue();
  // The request on this thread has shown the token: its connection is not closed for a newer one
  // until the request is answered.
  static void MarkTrusted();
  // Closes every connection and takes no more; threads waiting on a client return at once.
  void Stop();

  // Connections open now (for tests of the guard through the server).
  std::size_t Open() const;

 private:
  friend class GuardedServer;
  friend class GuardedQueue;
  class Stream;

  enum class Phase : unsigned char { kWaiting, kBusy };
  struct Connection {
    int fd = -1;
    Phase phase = Phase::kWaiting;
    bool trusted = false;  // one of its requests has shown the token
    bool evicted = false;  // closed by the guard for a newer connection
    std::chrono::steady_clock::time_point since;
  };
  using Handle = std::list<Connection>::iterator;

  // On the accepting thread, for a connection about to be queued: whether it may be served.
  bool Admit();
  // Makes room for one more connection; false when every connection held is busy on a request
  // that showed the token.
  bool Evict();
  // On a connection thread, as it takes the next connection queued: whether that one is to be
  // closed unheard, for a newer one.
  bool Dequeued();
  // On the connection's thread.
  // Nothing when the guard is stopping.
  std::optional<Handle> Register(int fd);
  void Unregister(Handle connection);
  void SetPhase(Handle connection, Phase phase);

  mutable std::mutex mutex_;
  std::list<Connection> open_;
  std::size_t admitted_ = 0;     // queued or open, not yet ended
  std::size_t evicted_ = 0;      // of those, closed for a newer connection
  std::size_t queued_ = 0;       // of those, not yet taken by a thread
  std::size_t closeQueued_ = 0;  // the oldest of the queued ones that are to be closed unheard
  bool stopping_ = false;
};

}  // namespace zorvante::view
