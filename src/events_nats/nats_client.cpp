/*
 * Wraps the NATS C client: connecting, creating streams and consumers, publishing and opening
 * inboxes. The client's callbacks carry a number instead of an object pointer, and process-wide
 * tables turn it into a shared_ptr if the target still lives. publish_async files a watch sender
 * in AckRouter under the message's address; on_publish_ack takes it out and sends the result,
 * which AckWait::wait returns. Inbox messages go from on_inbox_message into the PullInbox's
 * bounded channel, and a reconnect reaches each live inbox through InboxRegistry as a marker in
 * that same channel. Failed client calls come back as error text.
 */
#include "events_nats/nats_client.hpp"

#include <climits>
#include <map>
#include <unordered_map>

namespace quorvel::events_nats::detail {
namespace {

constexpr const char* kConnectionName = "quorvel-events-nats";
constexpr std::size_t kBlockingThreads = 4;

// Ids for the client's callbacks. The tables are never destroyed: a callback
// may still arrive while the process exits.
template <class T>
class CallbackTable {
 public:
  // Ids count up from 1 and are not handed out again after remove(), so a late callback cannot
  // reach a newer target by mistake.
  std::uint64_t add(std::weak_ptr<T> target) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = ++next_;
    targets_.emplace(id, std::move(target));
    return id;
  }
  // The shared_ptr keeps the target alive while the callback uses it. If the other owners let go
  // meanwhile, the target's destructor runs on the client's callback thread.
  std::shared_ptr<T> find(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = targets_.find(id);
    return it == targets_.end() ? nullptr : it->second.lock();
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    targets_.erase(id);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::weak_ptr<T>> targets_;
  std::uint64_t next_ = 0;
};

// The id travels as the pointer's value and must never be dereferenced. Nothing has to be freed,
// and an id whose target has gone finds nullptr where a real pointer would dangle.
void* as_closure(std::uint64_t id) noexcept { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }
std::uint64_t from_closure(void* closure) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(closure));
}

// Converts to the client's whole milliseconds: 1 ns gives 1, 1.5 ms gives 2. Zero and negative
// durations give `floor`, which is also the least result for positive ones.
std::int64_t whole_ms_at_least(std::chrono::nanoseconds d, std::int64_t floor) {
  if (d <= std::chrono::nanoseconds::zero()) return floor;
  // Rounded up, so a positive duration never becomes 0 (which the client
  // reads as "no limit" for publishes).
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return std::max<std::int64_t>(ms, floor);
}

// The JetStream error code, when the server gave one, after the text.
std::string js_error_text(natsStatus s, jsErrCode code) {
  std::string text = client_error_text(s);
  if (code != 0) text += " (JetStream error " + std::to_string(static_cast<int>(code)) + ")";
  return text;
}

}  // namespace

// ---- the callback targets ----

class AckRouter {
 public:
  struct Entry {
    std::uint64_t seq;
    common::async::WatchSender<std::optional<AckResult>> sender;
  };

  // Files the sender under the message's address and returns the number that tells this publish
  // from a later one at the same address. An entry still held under that key is replaced.
  std::uint64_t add(std::uintptr_t key, common::async::WatchSender<std::optional<AckResult>> sender) {
    std::lock_guard lock(mu_);
    const std::uint64_t seq = ++next_seq_;
    pending_.insert_or_assign(key, Entry{seq, std::move(sender)});
    return seq;
  }

  // Removes the entry as it hands it over, so a publish is answered at most once. nullopt means
  // its AckWait has already gone and called forget(). The caller sends after the lock is released.
  std::optional<Entry> take(std::uintptr_t key) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(key);
    if (it == pending_.end()) return std::nullopt;
    Entry e = std::move(it->second);
    pending_.erase(it);
    return e;
  }

  // Only the entry of that very publish: a message's address is reused
  // once the client has freed it.
  void forget(std::uintptr_t key, std::uint64_t seq) {
    // Declared before the lock so that it is destroyed after the unlock: the sender's destructor,
    // which ends the wait on the other side, then runs without mu_ held.
    std::optional<Entry> dropped;
    std::lock_guard lock(mu_);
    auto it = pending_.find(key);
    // Example: publish 5 at address K is acknowledged and freed, and publish 6 gets K again. When
    // the first AckWait ends it calls forget(K, 5), finds seq 6 and leaves that entry alone.
    if (it != pending_.end() && it->second.seq == seq) {
      dropped.emplace(std::move(it->second));
      pending_.erase(it);
    }
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uintptr_t, Entry> pending_;
  std::uint64_t next_seq_ = 0;
};

class InboxRegistry {
 public:
  void add(std::uint64_t id, std::weak_ptr<PullInbox> inbox) {
    std::lock_guard lock(mu_);
    inboxes_.emplace(id, std::move(inbox));
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    inboxes_.erase(id);
  }
  void reconnected() {
    // Lives outside the locked block on purpose. Dropping the last reference to an inbox runs
    // close(), which calls remove() and takes mu_; under the lock that would deadlock and change
    // the map during the loop.
    std::vector<std::shared_ptr<PullInbox>> live;
    {
      std::lock_guard lock(mu_);
      for (auto& [id, weak] : inboxes_) {
        if (auto inbox = weak.lock()) live.push_back(std::move(inbox));
      }
    }
    for (auto& inbox : live) inbox->on_reconnected();
  }

 private:
  std::mutex mu_;
  std::map<std::uint64_t, std::weak_ptr<PullInbox>> inboxes_;
};

namespace {

CallbackTable<AckRouter>& ack_routers() {
  static auto* table = new CallbackTable<AckRouter>();
  return *table;
}
CallbackTable<InboxRegistry>& inbox_registries() {
  static auto* table = new CallbackTable<InboxRegistry>();
  return *table;
}
CallbackTable<PullInbox>& inbox_table() {
  static auto* table = new CallbackTable<PullInbox>();
  return *table;
}

// The closure picks the router and the message's address picks the entry. If either is gone the
// outcome is discarded, but the message is still freed.
void on_publish_ack(jsCtx*, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure) {
  if (auto router = ack_routers().find(from_closure(closure))) {
    if (auto entry = router->take(reinterpret_cast<std::uintptr_t>(msg))) {
      AckResult result;
      // No jsPubAck means the publish failed. The text is the server's own if there is one, else
      // that of the status; with a jsPubAck the default-constructed result goes out as success.
      if (pa == nullptr) {
        std::string text = "no acknowledgement";
        if (pae != nullptr) {
          text = (pae->ErrText != nullptr && pae->ErrText[0] != '\0') ? pae->ErrText : natsStatus_GetText(pae->Err);
          if (pae->ErrCode != 0) text += " (JetStream error " + std::to_string(static_cast<int>(pae->ErrCode)) + ")";
        }
        result = Err(std::move(text));
      }
      entry->sender.send(std::optional<AckResult>(std::move(result)));
    }
  }
  // Has to follow take(): once freed, the address may belong to a new publish, whose entry would
  // then be taken instead.
  natsMsg_Destroy(msg);  // the ack handler owns the published message
}

void on_reconnected(natsConnection*, void* closure) {
  if (auto registry = inbox_registries().find(from_closure(closure))) registry->reconnected();
}

// Exactly one branch takes the message over: on_message when the inbox is still alive, otherwise
// the destroy call here.
void on_inbox_message(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  if (auto inbox = inbox_table().find(from_closure(closure))) {
    inbox->on_message(msg);
  } else {
    natsMsg_Destroy(msg);
  }
}

// Frees the options on each way out of connect(), success included, since the connection works on
// its own copy.
struct OptionsGuard {
  natsOptions* p = nullptr;
  ~OptionsGuard() { natsOptions_Destroy(p); }
};

}  // namespace

// One pool for the whole process: four blocking calls run at once, and further ones queue behind
// them.
boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a blocking call may still be running at exit.
  static auto* pool = new boost::asio::thread_pool(kBlockingThreads);
  return *pool;
}

std::atomic<std::size_t>& hops_in_flight() noexcept {
  static std::atomic<std::size_t> hops{0};
  return hops;
}

// The client keeps its last error per thread, so call this on the thread of the failed call and
// before another client call. The detailed text is used only if its status equals s; otherwise it
// belongs to some earlier failure and the generic text is taken.
std::string client_error_text(natsStatus s) {
  natsStatus last = NATS_OK;
  const char* text = nats_GetLastError(&last);
  std::string out = (text != nullptr && text[0] != '\0' && last == s) ? std::string(text) : natsStatus_GetText(s);
  // Cuts a leading source position: "(conn.c:12): refused" has "): " at 10, so 13 characters go
  // and "refused" remains. Text without that pattern stays whole.
  if (!out.empty() && out.front() == '(') {
    if (auto end = out.find("): "); end != std::string::npos) out.erase(0, end + 3);
  }
  return out;
}

// ---- PullInbox ----

PullInbox::~PullInbox() { close(); }

// May be called more than once, as the destructor does after an explicit close. Both handles are
// swapped out under the lock, so a second call finds nothing to unsubscribe and merely repeats the
// removals.
void PullInbox::close() noexcept {
  natsSubscription* sub = nullptr;
  std::optional<common::async::Sender<Delivery>> sender;
  {
    std::lock_guard lock(mu_);
    sub = std::exchange(sub_, nullptr);
    // From here on on_message and on_reconnected find no sender and deliver nothing. The sender
    // itself is destroyed on return, outside the lock.
    sender = std::exchange(sender_, std::nullopt);
  }
  if (sub != nullptr) {
    // Outside the lock: the client's delivery thread may be waiting for it.
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
  }
  inbox_table().remove(id_);
  if (auto registry = registry_.lock()) registry->remove(id_);
}

void PullInbox::on_message(natsMsg* msg) noexcept {
  // Takes ownership first, so the message is freed on the early return and when try_send fails.
  MsgPtr owned(msg);
  std::lock_guard lock(mu_);
  if (!sender_) return;
  // A full inbox drops the message; the consumer redelivers it after its
  // acknowledgement wait.
  (void)sender_->try_send(Delivery{std::move(owned), false});
}

// Queues a Delivery without a message, flagged as a reconnect, behind the messages already
// received. A full inbox drops this marker as well.
void PullInbox::on_reconnected() noexcept {
  std::lock_guard lock(mu_);
  if (sender_) (void)sender_->try_send(Delivery{nullptr, true});
}

// ---- AckWait ----

AckWait::~AckWait() {
  // Withdraws the entry of an abandoned wait, so a late acknowledgement finds no one to tell.
  // After an answered one there is nothing left to remove. The router is held weakly because the
  // client may go first.
  if (auto router = router_.lock()) router->forget(key_, seq_);
}

boost::asio::awaitable<AckResult> AckWait::wait() {
  auto changed = co_await receiver_.changed();
  // Besides cancellation, changed() fails when the sender is destroyed without sending, as happens
  // to entries still pending when the client's router goes.
  if (!changed) {
    co_return Err(std::string(changed.error() == common::async::AsyncError::Cancelled
                                  ? "acknowledgement wait cancelled"
                                  : "connection closed before the acknowledgement"));
  }
  std::optional<AckResult> result = receiver_.borrow();
  if (!result) co_return Err(std::string("no acknowledgement"));
  co_return std::move(*result);
}

// ---- NatsClient ----

Result<std::shared_ptr<NatsClient>, std::string> NatsClient::connect(const ConnectOptions& options) {
  // Built before anything can fail: an early return destroys it, and its destructor removes the
  // table ids and closes whatever was opened. The ids must exist before the options and the
  // JetStream context, which carry them as closures.
  std::shared_ptr<NatsClient> client(new NatsClient());
  client->acks_ = std::make_shared<AckRouter>();
  client->acks_id_ = ack_routers().add(client->acks_);
  client->inboxes_ = std::make_shared<InboxRegistry>();
  client->inboxes_id_ = inbox_registries().add(client->inboxes_);
  // The floor of 1 turns a zero or negative limit into 1 ms, since 0 would lift the limit.
  client->publish_ack_limit_ms_ = whole_ms_at_least(options.publish_ack_limit, 1);

  OptionsGuard opts;
  natsStatus s = natsOptions_Create(&opts.p);
  std::vector<const char*> servers;
  for (const auto& server : options.servers) servers.push_back(server.c_str());
  // Each step runs only if the one before succeeded, so the single check after the chain reports
  // the first failure.
  if (s == NATS_OK) s = natsOptions_SetServers(opts.p, servers.data(), static_cast<int>(servers.size()));
  // Keeps the servers in the order configured, so the first one listed is tried first.
  if (s == NATS_OK) s = natsOptions_SetNoRandomize(opts.p, true);
  if (s == NATS_OK) s = natsOptions_SetName(opts.p, kConnectionName);
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts.p, whole_ms_at_least(options.timeout, 0));
  if (s == NATS_OK && options.secure) s = natsOptions_SetSecure(opts.p, true);
  if (s == NATS_OK && options.user && options.password) {
    s = natsOptions_SetUserInfo(opts.p, options.user->c_str(), options.password->c_str());
  }
  // Every publish here is awaited by someone (an acknowledgement, the next
  // message), so it goes out at once instead of waiting for the client's
  // background flush.
  if (s == NATS_OK) s = natsOptions_SetSendAsap(opts.p, true);
  // The bus has no reconnect of its own: once connected, it keeps trying.
  if (s == NATS_OK) s = natsOptions_SetMaxReconnect(opts.p, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(opts.p, &on_reconnected, as_closure(client->inboxes_id_));
  if (s != NATS_OK) return Err(client_error_text(s));

  s = natsConnection_Connect(&client->nc_, opts.p);
  if (s != NATS_OK) {
    std::string text = client_error_text(s);
    // The destructor runs on this return and must find no connection to close or destroy.
    client->nc_ = nullptr;
    return Err(std::move(text));
  }
  // The limit the server announced; 0 is stored when it gave no positive one.
  const std::int64_t announced = natsConnection_GetMaxPayload(client->nc_);
  client->max_payload_ = announced > 0 ? static_cast<std::size_t>(announced) : 0;

  jsOptions jo;
  jsOptions_Init(&jo);
  jo.PublishAsync.AckHandler = &on_publish_ack;
  jo.PublishAsync.AckHandlerClosure = as_closure(client->acks_id_);
  s = natsConnection_JetStream(&client->js_, client->nc_, &jo);
  if (s != NATS_OK) return Err(client_error_text(s));
  return client;
}

// Also cleans up after a failed connect(), when js_ or nc_ may still be null; both destroy calls
// accept that.
NatsClient::~NatsClient() {
  // Closing first stops deliveries and reconnects before the context goes.
  if (nc_ != nullptr) natsConnection_Close(nc_);
  jsCtx_Destroy(js_);
  natsConnection_Destroy(nc_);
  ack_routers().remove(acks_id_);
  inbox_registries().remove(inboxes_id_);
}

// Looks the stream up and creates it only when it is not found. A stream that exists is accepted
// as it stands, without comparing its subjects; another lookup error is returned, not taken for
// absence.
Result<void, std::string> NatsClient::ensure_stream(const std::string& name, const std::string& subjects) {
  jsStreamInfo* si = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&si, js_, name.c_str(), nullptr, &code);
  if (s == NATS_OK) {
    jsStreamInfo_Destroy(si);
    return {};
  }
  if (s != NATS_NOT_FOUND) return Err(js_error_text(s, code));
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = name.c_str();
  const char* subject_list[] = {subjects.c_str()};
  cfg.Subjects = subject_list;
  cfg.SubjectsLen = 1;
  // Cleared because the lookup may have set it; a failed creation without a code of its own would
  // otherwise report the old one.
  code = static_cast<jsErrCode>(0);
  s = js_AddStream(&si, js_, &cfg, nullptr, &code);
  if (s != NATS_OK) return Err(js_error_text(s, code));
  jsStreamInfo_Destroy(si);
  return {};
}

// A pure existence check: the details are freed unread, and a stream that is not found is an error
// here, unlike in ensure_stream.
Result<void, std::string> NatsClient::stream_info(const std::string& name) {
  jsStreamInfo* si = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_GetStreamInfo(&si, js_, name.c_str(), nullptr, &code);
  if (s != NATS_OK) return Err(js_error_text(s, code));
  jsStreamInfo_Destroy(si);
  return {};
}

// Works like ensure_stream: an existing durable keeps its settings, so a changed max_deliver or
// ack_wait does not reach it. max_deliver counts the first delivery too, so 3 redeliveries need 4.
Result<void, std::string> NatsClient::ensure_consumer(const std::string& stream, const std::string& durable,
                                                      const std::string& filter_subject, std::int64_t max_deliver,
                                                      std::chrono::nanoseconds ack_wait) {
  jsConsumerInfo* ci = nullptr;
  jsErrCode code = static_cast<jsErrCode>(0);
  natsStatus s = js_GetConsumerInfo(&ci, js_, stream.c_str(), durable.c_str(), nullptr, &code);
  if (s == NATS_OK) {
    jsConsumerInfo_Destroy(ci);
    return {};
  }
  if (s != NATS_NOT_FOUND) return Err(js_error_text(s, code));
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = durable.c_str();
  cc.FilterSubject = filter_subject.c_str();
  // A new consumer starts with the oldest message the stream still holds, not with those published
  // after its creation.
  cc.DeliverPolicy = js_DeliverAll;
  cc.AckPolicy = js_AckExplicit;
  // This field is in nanoseconds, unlike the millisecond limits elsewhere in the client, so the
  // count goes in unconverted.
  cc.AckWait = ack_wait.count();
  cc.MaxDeliver = max_deliver;
  cc.ReplayPolicy = js_ReplayInstant;
  code = static_cast<jsErrCode>(0);
  s = js_AddConsumer(&ci, js_, stream.c_str(), &cc, nullptr, &code);
  if (s != NATS_OK) return Err(js_error_text(s, code));
  jsConsumerInfo_Destroy(ci);
  return {};
}

// Hands the message to the client and returns without waiting; the outcome arrives through the
// AckWait. Destroying that object gives up the answer, not the publish.
Result<AckWait, std::string> NatsClient::publish_async(const std::string& subject, std::string_view payload) {
  // The client takes the length as an int, so a larger size would be cut by the cast below.
  if (payload.size() > static_cast<std::size_t>(INT_MAX)) return Err(std::string("payload too large for the client"));
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject.c_str(), nullptr, payload.data(), static_cast<int>(payload.size()));
  if (s != NATS_OK) return Err(client_error_text(s));
  // Read now because a successful publish takes the message over and sets msg to null.
  const auto key = reinterpret_cast<std::uintptr_t>(msg);
  auto [sender, receiver] = common::async::make_watch<std::optional<AckResult>>(std::nullopt);
  // Registered first: the acknowledgement may arrive before the call returns.
  const std::uint64_t seq = acks_->add(key, std::move(sender));
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MaxWait = publish_ack_limit_ms_;
  s = js_PublishMsgAsync(js_, &msg, &po);
  if (s != NATS_OK) {
    std::string text = client_error_text(s);
    acks_->forget(key, seq);
    natsMsg_Destroy(msg);  // still ours: the client takes it only on success
    return Err(std::move(text));
  }
  return AckWait(acks_, key, seq, std::move(receiver));
}

// Publishes without a stream's confirmation: success means only that the client accepted the
// message. A non-null reply is sent along as the subject for answers.
Result<void, std::string> NatsClient::publish_plain(const std::string& subject, std::string_view payload,
                                                    const char* reply) {
  natsStatus s = reply == nullptr
                     ? natsConnection_Publish(nc_, subject.c_str(), payload.data(), static_cast<int>(payload.size()))
                     : natsConnection_PublishRequest(nc_, subject.c_str(), reply, payload.data(),
                                                     static_cast<int>(payload.size()));
  if (s != NATS_OK) return Err(client_error_text(s));
  return {};
}

Result<std::shared_ptr<PullInbox>, std::string> NatsClient::open_inbox(std::size_t capacity) {
  auto channel = common::async::make_channel<Delivery>(capacity);
  // make_channel refuses the capacity; the inbox is bounded and needs room for at least one
  // delivery.
  if (!channel) return Err(std::string("inbox capacity must be positive"));
  std::shared_ptr<PullInbox> inbox(new PullInbox());
  inbox->sender_.emplace(std::move(channel->first));
  inbox->receiver_.emplace(std::move(channel->second));
  natsInbox* name = nullptr;
  natsStatus s = natsInbox_Create(&name);
  if (s != NATS_OK) return Err(client_error_text(s));
  inbox->subject_ = name;
  natsInbox_Destroy(name);
  // Both registrations come before the subscription: its closure is this id, and a message may
  // arrive before the subscribe call returns. Without the entry the callback would discard it.
  inbox->id_ = inbox_table().add(inbox);
  inbox->registry_ = inboxes_;
  inboxes_->add(inbox->id_, inbox);
  natsSubscription* sub = nullptr;
  s = natsConnection_Subscribe(&sub, nc_, inbox->subject_.c_str(), &on_inbox_message, as_closure(inbox->id_));
  if (s != NATS_OK) {
    std::string text = client_error_text(s);
    // Undoes both registrations. sub_ is still null, so nothing is unsubscribed.
    inbox->close();
    return Err(std::move(text));
  }
  {
    std::lock_guard lock(inbox->mu_);
    inbox->sub_ = sub;
  }
  return inbox;
}

}  // namespace quorvel::events_nats::detail
