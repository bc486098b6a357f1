#pragma once
// One call of the page through the command bridge: a name, the arguments object as JSON text, and
// the reply channel, which is answered exactly once.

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
  explicit Reply(Sink sink) : sink_(std::make_shared<Sink>(std::move(sink))) {}

  void resolve_json(std::string json_text) { send(ReplyKind::Resolve, std::move(json_text)); }
  void resolve(const nlohmann::json& value);
  void reject(std::string text) { send(ReplyKind::Reject, std::move(text)); }
  bool answered() const { return sink_ == nullptr; }

 private:
  void send(ReplyKind kind, std::string text) {
    if (auto sink = std::exchange(sink_, nullptr)) (*sink)(kind, std::move(text));
  }
  std::shared_ptr<Sink> sink_;
};

struct CommandCall {
  std::string name;
  std::string args_json = "{}";
  Reply reply;
};

}  // namespace dunmarra
