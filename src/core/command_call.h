#pragma once
// One call of the page through the command bridge: a name, the arguments object as JSON text, and
// the reply channel, which is answered exactly once.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace dunmarra {

enum class ReplyKind { Resolve, Reject };

class Reply {
 public:
  // Resolve: `text` is the reply value as JSON text. Reject: `text` is the failure text, which the
  // page receives as a string (an error JSON text, or a plain sentence).
  using Sink = std::function<void(ReplyKind kind, std::string text)>;

  Reply() = default;
  explicit Reply(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

  // Copies share the channel: whichever copy answers first is heard, every later answer is dropped.
  void resolve_json(std::string json_text) { send(ReplyKind::Resolve, std::move(json_text)); }
  void resolve(const nlohmann::json& value);
  void reject(std::string text) { send(ReplyKind::Reject, std::move(text)); }
  // True once this reply or a copy of it has answered (and for a reply without a channel).
  bool answered() const { return channel_ == nullptr || channel_->sent.load(std::memory_order_acquire); }

 private:
  struct Channel {
    explicit Channel(Sink sink) : sink(std::move(sink)) {}
    Sink sink;
    std::atomic<bool> sent{false};
  };
  void send(ReplyKind kind, std::string text) {
    if (channel_ != nullptr && !channel_->sent.exchange(true, std::memory_order_acq_rel)) {
      channel_->sink(kind, std::move(text));
    }
  }
  std::shared_ptr<Channel> channel_;
};

struct CommandCall {
  std::string name;
  std::string args_json = "{}";
  Reply reply;
};

}  // namespace dunmarra
