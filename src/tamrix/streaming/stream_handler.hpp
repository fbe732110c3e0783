// StreamHandler: where a streaming agent delivers its answer piece by
// piece: on_start, on_token per text fragment, on_end with the full text,
// or on_error. TokenCollector keeps the text and the fragment count;
// ChannelStreamHandler keeps the ordered list of events.
//
//   auto sink = std::make_shared<TokenCollector>();
//   StreamingAgent(sink, agent).run("hi");
//   sink->full_text();   // every fragment, in order
//
// Thread safety: a run calls its handler from one task, one call at a
// time; the collectors guard their state so another thread may read it
// meanwhile. The fragment counter rises after the text has grown, so a
// reader may see it one fragment behind. A lock left poisoned (a holder
// unwound by an exception) makes later calls throw std::logic_error
// "TokenCollector: text lock poisoned" / "ChannelStreamHandler: events lock
// poisoned", an internal fault rather than an error value.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamrix/error/agent_error.hpp"
#include "tamrix/memory/poisonable_mutex.hpp"

namespace quorvel::tamrix::streaming {

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual void on_start() = 0;
  virtual void on_token(std::string_view fragment) = 0;
  virtual void on_end(std::string_view full_text) = 0;
  virtual void on_error(const AgentError& error) = 0;
};

class TokenCollector final : public StreamHandler {
 public:
  void on_start() override {}
  void on_token(std::string_view fragment) override;
  void on_end(std::string_view) override {}
  void on_error(const AgentError&) override {}

  std::string full_text() const;
  std::uint64_t token_count() const noexcept { return count_.load(); }
  // Empties the text (keeping its storage) and zeroes the count.
  void reset();

 private:
  mutable PoisonableMutex mu_;
  std::string text_;
  std::atomic<std::uint64_t> count_{0};
};

enum class StreamEventKind : std::uint8_t { Start = 0, Token = 1, End = 2, Error = 3 };

struct StreamEvent {
  StreamEventKind kind = StreamEventKind::Start;
  // The fragment, the full text or the error message; none for Start.
  std::optional<std::string> text;
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

class ChannelStreamHandler final : public StreamHandler {
 public:
  void on_start() override;
  void on_token(std::string_view fragment) override;
  void on_end(std::string_view full_text) override;
  // An Error event with the error's display text.
  void on_error(const AgentError& error) override;
  // An Error event with `message` as it is.
  void on_error_message(std::string message);

  std::vector<StreamEvent> events() const;
  std::size_t event_count() const;

 private:
  void push(StreamEvent event);

  mutable PoisonableMutex mu_;
  std::vector<StreamEvent> events_;
};

}  // namespace quorvel::tamrix::streaming
