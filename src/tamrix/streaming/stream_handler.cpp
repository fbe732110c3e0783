/*
 * Collects what a streaming agent delivers, either as one growing text with a fragment count or as
 * an ordered event list. Each access to the text or the list takes the object's mutex, then checks
 * for poisoning before touching the data.
 */
#include "tamrix/streaming/stream_handler.hpp"

#include <stdexcept>

namespace quorvel::tamrix::streaming {

namespace {

constexpr std::string_view kTextPoisoned = "TokenCollector: text lock poisoned";
constexpr std::string_view kEventsPoisoned = "ChannelStreamHandler: events lock poisoned";

// Takes the held lock as an argument because the flag is read while holding it; the throw then
// releases the lock as the caller unwinds.
void refuse_if_poisoned(const PoisonableMutex::Held& held, std::string_view fault) {
  if (held.poisoned()) throw std::logic_error(std::string(fault));
}

}  // namespace

void TokenCollector::on_token(std::string_view fragment) {
  {
    PoisonableMutex::Held held(mu_);
    refuse_if_poisoned(held, kTextPoisoned);
    text_.append(fragment);
  }
  // Reached only once the append has succeeded, so a fragment whose append throws is not counted.
  count_.fetch_add(1);
}

std::string TokenCollector::full_text() const {
  PoisonableMutex::Held held(mu_);
  refuse_if_poisoned(held, kTextPoisoned);
  return text_;
}

void TokenCollector::reset() {
  PoisonableMutex::Held held(mu_);
  refuse_if_poisoned(held, kTextPoisoned);
  text_.clear();
  count_.store(0);
}

// The one place that adds events, so list order is the order in which callers got the lock.
void ChannelStreamHandler::push(StreamEvent event) {
  PoisonableMutex::Held held(mu_);
  refuse_if_poisoned(held, kEventsPoisoned);
  events_.push_back(std::move(event));
}

void ChannelStreamHandler::on_start() { push({StreamEventKind::Start, std::nullopt}); }
void ChannelStreamHandler::on_token(std::string_view fragment) {
  push({StreamEventKind::Token, std::string(fragment)});
}
void ChannelStreamHandler::on_end(std::string_view full_text) { push({StreamEventKind::End, std::string(full_text)}); }
void ChannelStreamHandler::on_error(const AgentError& error) { push({StreamEventKind::Error, error.to_string()}); }
void ChannelStreamHandler::on_error_message(std::string message) { push({StreamEventKind::Error, std::move(message)}); }

std::vector<StreamEvent> ChannelStreamHandler::events() const {
  PoisonableMutex::Held held(mu_);
  refuse_if_poisoned(held, kEventsPoisoned);
  // The copy is made under the lock; later pushes do not change it.
  return events_;
}

std::size_t ChannelStreamHandler::event_count() const {
  PoisonableMutex::Held held(mu_);
  refuse_if_poisoned(held, kEventsPoisoned);
  return events_.size();
}

}  // namespace quorvel::tamrix::streaming
