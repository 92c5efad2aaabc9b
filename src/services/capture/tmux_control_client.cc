#include "services/capture/tmux_control_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/ascii.h"
#include "base/system_error.h"

extern char** environ;

namespace velmarine::capture {
namespace {

constexpr size_t kMaxStderr = 4096;

// The first element of a socket pair stays here, the second becomes one of tmux's
// standard streams. Sockets rather than pipes, so a write to a client that went away
// fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE.
Result<std::array<int, 2>> SocketPair() {
  std::array<int, 2> fds{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    return Fail(Error("socketpair: " + ErrnoText(errno)));
  }
  return fds;
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// Starts argv with the three sockets as its standard streams, in a process group of its
// own, with default signal handling and no other descriptor of ours.
Result<pid_t> Spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attrs;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attrs);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attrs, &all);
  posix_spawnattr_setsigmask(&attrs, &none);
  posix_spawnattr_setpgroup(&attrs, 0);
  posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attrs, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attrs);
  if (rc != 0) return Fail(Error("exec: \"" + argv[0] + "\": " + ErrnoText(rc)));
  return pid;
}

}  // namespace

Result<std::unique_ptr<TmuxControlClient>> TmuxControlClient::Start(const ContextPtr& ctx, const std::string& session,
                                                                    Listener listener) {
  ASSIGN_OR_RETURN(auto in, SocketPair());
  auto out = SocketPair();
  if (!out.has_value()) {
    CloseAll({in[0], in[1]});
    return Fail(out.error());
  }
  auto err = SocketPair();
  if (!err.has_value()) {
    CloseAll({in[0], in[1], (*out)[0], (*out)[1]});
    return Fail(err.error());
  }
  auto pid =
      Spawn({"tmux", "-C", "attach-session", "-E", "-f", "ignore-size", "-t", session}, in[1], (*out)[1], (*err)[1]);
  CloseAll({in[1], (*out)[1], (*err)[1]});
  if (!pid.has_value()) {
    CloseAll({in[0], (*out)[0], (*err)[0]});
    return Fail(pid.error());
  }
  std::unique_ptr<TmuxControlClient> client(
      new TmuxControlClient(*pid, in[0], (*out)[0], (*err)[0], std::move(listener)));

  TmuxControlClient* raw = client.get();
  auto wake = ctx->OnDone([raw] {
    std::lock_guard lock(raw->mu_);
    raw->cv_.notify_all();
  });
  std::unique_lock lock(client->mu_);
  client->cv_.wait(lock, [&] { return client->phase_ != Phase::kStarting || ctx->Done(); });
  if (client->phase_ == Phase::kReady) return client;
  std::string why = client->phase_ == Phase::kStopped ? client->stop_reason_ : ctx->Err()->message();
  lock.unlock();
  wake.reset();
  return Fail(why);
}

TmuxControlClient::TmuxControlClient(pid_t pid, int input, int output, int errors, Listener listener)
    : pid_(pid), input_(input), output_(output), errors_(errors), listener_(std::move(listener)) {
  reader_ = std::thread([this] { ReadLoop(); });
}

TmuxControlClient::~TmuxControlClient() {
  // The end of its input is tmux's signal to detach this client and let it exit.
  shutdown(input_, SHUT_WR);
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(1), [&] { return phase_ == Phase::kStopped; })) {
      lock.unlock();
      Stop("tmux control client closed");
    }
  }
  kill(pid_, SIGKILL);  // gone already, or stuck: either way it is reaped below
  reader_.join();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  CloseAll({input_, output_, errors_});
}

bool TmuxControlClient::Alive() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::kReady;
}

Result<TmuxControlClient::Answer> TmuxControlClient::Run(const ContextPtr& ctx, const std::vector<std::string>& args) {
  auto request = std::make_shared<Request>();
  {
    std::lock_guard write_lock(write_mu_);
    {
      std::lock_guard lock(mu_);
      if (phase_ != Phase::kReady) return Fail(stop_reason_);
      pending_.push_back(request);
    }
    if (Status written = Write(ctx, ControlCommandLine(args) + "\n"); !written.has_value()) {
      // A line cut short would run into the next one: the stream is lost.
      Stop("tmux control client: " + written.error().message());
      if (ctx->Done()) return Fail(ctx->Err().value());
      return Fail(written.error());
    }
  }
  auto wake = ctx->OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, kAnswerTimeout, [&] { return request->done || phase_ == Phase::kStopped || ctx->Done(); });
  if (request->done) return std::move(request->answer);
  if (phase_ == Phase::kStopped) return Fail(stop_reason_);
  // The answer, when it comes, goes to this request and is dropped with it.
  if (ctx->Done()) return Fail(ctx->Err().value());
  StopLocked("tmux control client: no answer within 5 seconds");
  return Fail(stop_reason_);
}

// Writes the whole line, waiting for room as needed; gives up when ctx ends.
Status TmuxControlClient::Write(const ContextPtr& ctx, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = send(input_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      line.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(Error("write: " + ErrnoText(errno)));
    if (ctx->Done()) return Fail(ctx->Err().value());
    pollfd fd{input_, POLLOUT, 0};
    poll(&fd, 1, 100);
  }
  return Ok();
}

void TmuxControlClient::ReadLoop() {
  std::string buffer;
  std::array<char, 65536> chunk{};
  bool errors_open = true;
  while (true) {
    std::array<pollfd, 2> fds{pollfd{output_, POLLIN, 0}, pollfd{errors_open ? errors_ : -1, POLLIN, 0}};
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Stop("tmux control client: poll: " + ErrnoText(errno));
      break;
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(errors_, chunk.data(), chunk.size());
      if (n > 0) {
        stderr_text_.append(chunk.data(), std::min(static_cast<size_t>(n), kMaxStderr - stderr_text_.size()));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        errors_open = false;
      }
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = read(output_, chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      HandleLine(std::string_view(buffer).substr(start, end - start));
    }
    buffer.erase(0, start);
  }
  // What tmux said on its way out ("no server running on ...", "can't find session").
  std::string said = std::string(TrimTrailingChars(stderr_text_, "\n"));
  Stop(said.empty() ? "tmux control client exited" : "tmux control client exited: " + said);
}

void TmuxControlClient::HandleLine(std::string_view line) {
  if (open_block_.has_value()) {
    auto marker = ParseBlockMarker(line);
    if (marker.has_value() && marker->Closes(*open_block_)) {
      FinishBlock(*marker);
    } else {
      // Output lines are the command's, whatever they look like; only the closing line
      // with the opening line's numbers ends the answer.
      block_text_.append(line);
      block_text_ += '\n';
    }
    return;
  }
  auto marker = ParseBlockMarker(line);
  if (marker.has_value() && marker->kind == ControlBlockMarker::Kind::kBegin) {
    open_block_ = std::move(marker);
    block_text_.clear();
    return;
  }
  if (marker.has_value() || !line.starts_with('%')) {
    Stop("tmux control client: unexpected line outside an answer");
    return;
  }
  if (listener_) listener_(line, notifications_);
  ++notifications_;
}

// An answer is complete. The first one answers attach-session itself; after that,
// answers to this client's commands (flags 1) go to the oldest waiting command, and
// output of commands tmux ran on its own (hooks) is dropped.
void TmuxControlClient::FinishBlock(const ControlBlockMarker& end) {
  ControlBlockMarker begin = std::move(*open_block_);
  open_block_.reset();
  bool ok = end.kind == ControlBlockMarker::Kind::kEnd;
  std::string text = std::move(block_text_);
  block_text_.clear();
  std::lock_guard lock(mu_);
  if (phase_ == Phase::kStarting) {
    if (!ok) {
      StopLocked(std::string(TrimTrailingChars(text, "\n")));
      return;
    }
    phase_ = Phase::kReady;
    cv_.notify_all();
    return;
  }
  if (begin.flags != "1" || phase_ != Phase::kReady) return;
  if (pending_.empty()) {
    StopLocked("tmux control client: an answer to no command");
    return;
  }
  std::shared_ptr<Request> request = std::move(pending_.front());
  pending_.pop_front();
  request->answer = Answer{.ok = ok, .output = std::move(text), .notifications_before = notifications_};
  request->done = true;
  cv_.notify_all();
}

// Stops the client for good: waiting and later commands fail with why. The process is
// killed, so tmux drops the client and the reader sees the end of its output.
void TmuxControlClient::Stop(const std::string& why) {
  std::lock_guard lock(mu_);
  StopLocked(why);
}

void TmuxControlClient::StopLocked(const std::string& why) {
  if (phase_ == Phase::kStopped) return;
  phase_ = Phase::kStopped;
  stop_reason_ = why;
  for (auto& request : pending_) request->answer = Fail(why);
  pending_.clear();
  kill(pid_, SIGKILL);
  cv_.notify_all();
}

}  // namespace velmarine::capture
