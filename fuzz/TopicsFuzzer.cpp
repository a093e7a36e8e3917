// Fuzz target: contracts, topics and subscribers under any program.
//
// An input is a program over three topic slots and six subscriber slots:
// create and destroy either side, subscribe (from the subscriber, from the
// topic, or by the contractor's signature), resign, publish, broadcast, copy
// and assign either side. Every hook of a broadcast (start, each message,
// end) may run one more operation of the program, so subscribers join,
// leave, destroy themselves or others, publish, broadcast other topics
// (nesting broadcasts), destroy idle topics, or throw, from inside a
// broadcast.
//
// The same program runs twice: on the library's classes and on a plain model
// of the rules (subscription lists in signature order; a broadcast serves,
// in order, every subscriber that is in the list when its turn comes,
// newcomers included, and stops serving one as soon as it leaves; publishing
// and broadcasting a broadcasting topic are refused with their error texts;
// assigning onto a broadcasting topic leaves its batch; a throwing hook ends
// every broadcast it passes through, each dropping its batch). Both runs write a log of every hook call, signature and
// resignation notice, operation result, and, after every operation, every
// topic's subscriber list and every subscriber's contract; the two logs must
// be equal. ASan and UBSan watch the library's run.
//
// Operations that no design could make safe are left out: destroying a topic
// from inside its own broadcast, and ending a contract from a signature
// notice.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZELMatFuzzCheck.h"
#include "ZELMatSubscriber.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"
#include "ZELMatTopicContractTerms.h"

namespace {

using zelmat::fuzz::quoted;

constexpr int kTopics = 3;
constexpr int kSubscribers = 6;
constexpr int kMaxOperations = 400;

const char* const kEmplaceRefused =
    "In ZELMatTopic<MessageType>::emplaceMessage : emplaceMessage have been called during a broadcast operation. "
    "Reentrancy is forbidden.";
const char* const kBroadcastRefused =
    "In ZELMatTopic<MessageType>::broadcast : broadcast have been called during another broadcast operation. "
    "Reentrancy is forbidden.";

struct Note {
  int id;
};

struct HookThrew {};

using Log = std::vector<std::string>;

// --- the program, shared by both runs ---------------------------------------------

// What a world (the library or the model) offers the program.
//   bool hasTopic(t), hasSubscriber(s), broadcasting(t)
//   void createTopic(t), destroyTopic(t), copyTopic(from, to), assignTopic(from, to)
//   void createSubscriber(s), destroySubscriber(s), copySubscriber(from, to), assignSubscriber(from, to)
//   void subscribe(s, t, route), resign(s), publish(t, id), broadcast(t)
//   std::string snapshot()
template <class World>
class Program {
 public:
  Program(World& world, const std::uint8_t* data, std::size_t size) : _world(world), _input(data, size) {}

  void run() {
    while (_input.remaining_bytes() > 0 && _operations < kMaxOperations) {
      try {
        step();
      } catch (const HookThrew&) {
        _world.log().push_back("caught");
      }
      _world.log().push_back(_world.snapshot());
    }
  }

  // Called by a subscriber's hook: maybe one more operation.
  void hook() {
    if (_input.remaining_bytes() == 0 || _operations >= kMaxOperations) return;
    if (!_input.ConsumeBool()) return;
    if (_input.ConsumeIntegralInRange(0, 15) == 0) {
      _world.log().push_back("throw");
      ++_operations;
      throw HookThrew{};
    }
    step();
    _world.log().push_back(_world.snapshot());
  }

  int nextMessageId() { return _messageId++; }

 private:
  void step() {
    ++_operations;
    const int operation = _input.ConsumeIntegralInRange(0, 12);
    const int t = _input.ConsumeIntegralInRange(0, kTopics - 1);
    const int s = _input.ConsumeIntegralInRange(0, kSubscribers - 1);
    const int other = _input.ConsumeIntegralInRange(0, 8);  // a second slot of either kind
    switch (operation) {
      case 0:
        if (!_world.hasSubscriber(s)) _world.createSubscriber(s);
        break;
      case 1:
        if (_world.hasSubscriber(s)) _world.destroySubscriber(s);
        break;
      case 2:
      case 3:
        if (_world.hasSubscriber(s) && _world.hasTopic(t)) _world.subscribe(s, t, _input.ConsumeIntegralInRange(0, 2));
        break;
      case 4:
        if (_world.hasSubscriber(s)) _world.resign(s);
        break;
      case 5:
      case 6:
        if (_world.hasTopic(t)) _world.publish(t, nextMessageId());
        break;
      case 7:
        if (_world.hasTopic(t)) _world.broadcast(t);
        break;
      case 8:
        if (_world.hasTopic(t) && !_world.broadcasting(t)) _world.destroyTopic(t);
        break;
      case 9:
        if (!_world.hasTopic(t)) _world.createTopic(t);
        break;
      case 10: {
        const int to = other % kSubscribers;
        if (_world.hasSubscriber(s) && to != s) {
          if (!_world.hasSubscriber(to)) {
            _world.copySubscriber(s, to);
          } else {
            _world.assignSubscriber(s, to);
          }
        }
        break;
      }
      case 11: {
        const int to = other % kTopics;
        if (_world.hasTopic(t) && to != t) {
          if (!_world.hasTopic(to)) {
            _world.copyTopic(t, to);
          } else {
            _world.assignTopic(t, to);
          }
        }
        break;
      }
      case 12:
        break;
    }
  }

  World& _world;
  FuzzedDataProvider _input;
  int _operations = 0;
  int _messageId = 0;
};

std::string resultText(const ZELMatErrorMonad<ZELMatUnit>& result) {
  if (result.isValue()) return "ok";
  const ZELMatError& error = result.error();
  return std::string(error.hasCode() ? "coded " : "") + error.message.ConvertToChar();
}

// --- the library's run ----------------------------------------------------------------

class LibraryWorld;
LibraryWorld* g_library = nullptr;
Program<LibraryWorld>* g_libraryProgram = nullptr;

class FuzzSubscriber;

class FuzzTopic : public ZELMatPublishingTopic<Note> {
 public:
  explicit FuzzTopic(int slot) : slot(slot) {}
  FuzzTopic(const FuzzTopic& other, int slot) : ZELMatPublishingTopic<Note>(other), slot(slot) {}
  FuzzTopic& operator=(const FuzzTopic& other) {
    ZELMatPublishingTopic<Note>::operator=(other);
    return *this;
  }

  ZELMatErrorMonad<ZELMatUnit> publish(int id) { return emplaceMessage(Note{id}); }
  ZELMatErrorMonad<ZELMatUnit> deliver();
  const auto& pool() const { return contract_pool; }

  const int slot;
  bool broadcasting = false;

 protected:
  void notifyContracteeOnSignature(Subscriber& subscriber) override;
  void notifyContracteeOnResignation(Subscriber& subscriber) override;
};

class FuzzSubscriber : public ZELMatSubscriber<Note> {
 public:
  explicit FuzzSubscriber(int slot) : slot(slot) {}
  FuzzSubscriber(const FuzzSubscriber& other, int slot) : ZELMatSubscriber<Note>(other), slot(slot) {}
  FuzzSubscriber& operator=(const FuzzSubscriber& other) {
    ZELMatSubscriber<Note>::operator=(other);
    return *this;
  }
  const int slot;

 private:
  // The hook may destroy this subscriber: nothing touches `this` after it.
  void StartMessageBroadcast() override {
    note("start");
    g_libraryProgram->hook();
  }
  void ReceiveMessage(const Note& message) override {
    note("receive m" + std::to_string(message.id));
    g_libraryProgram->hook();
  }
  void EndMessageBroadcast() override {
    note("end");
    g_libraryProgram->hook();
  }
  void note(const std::string& what);
};

class LibraryWorld {
 public:
  Log& log() { return _log; }
  bool hasTopic(int t) const { return _topics[t] != nullptr; }
  bool hasSubscriber(int s) const { return _subscribers[s] != nullptr; }
  bool broadcasting(int t) const { return _topics[t]->broadcasting; }

  void createTopic(int t) { _topics[t] = std::make_unique<FuzzTopic>(t); }
  void destroyTopic(int t) { _topics[t].reset(); }
  void copyTopic(int from, int to) { _topics[to] = std::make_unique<FuzzTopic>(*_topics[from], to); }
  void assignTopic(int from, int to) { *_topics[to] = *_topics[from]; }
  void createSubscriber(int s) { _subscribers[s] = std::make_unique<FuzzSubscriber>(s); }
  // Taken out of its slot first, as a hook of its own may be running.
  void destroySubscriber(int s) { std::unique_ptr<FuzzSubscriber> gone = std::move(_subscribers[s]); }
  void copySubscriber(int from, int to) {
    _subscribers[to] = std::make_unique<FuzzSubscriber>(*_subscribers[from], to);
  }
  void assignSubscriber(int from, int to) { *_subscribers[to] = *_subscribers[from]; }

  void subscribe(int s, int t, int route) {
    FuzzSubscriber& subscriber = *_subscribers[s];
    FuzzTopic& topic = *_topics[t];
    switch (route) {
      case 0:
        subscriber.subscribeTo(topic);
        break;
      case 1:
        topic.addSubscriber(subscriber);
        break;
      default:
        topic.signContractWith(subscriber);
        break;
    }
  }
  void resign(int s) { _log.push_back(std::string("resigned ") + (_subscribers[s]->resignateContract() ? "1" : "0")); }
  void publish(int t, int id) { _log.push_back("publish " + resultText(_topics[t]->publish(id))); }
  void broadcast(int t) { _log.push_back("broadcast " + resultText(_topics[t]->deliver())); }

  // The topic that `subscriber` is in contract with, as the contracts say.
  int topicOf(const FuzzSubscriber& subscriber) const {
    int found = -1;
    for (int t = 0; t < kTopics; ++t) {
      if (_topics[t] && _topics[t]->isInContractWith(subscriber)) {
        ZELMAT_FUZZ_CHECK(found < 0, "subscriber " << subscriber.slot << " in contract with two topics");
        found = t;
      }
    }
    return found;
  }

  std::string snapshot() const {
    std::ostringstream text;
    for (int t = 0; t < kTopics; ++t) {
      text << 'T' << t << ':';
      if (!_topics[t]) {
        text << "- ";
        continue;
      }
      ZELMAT_FUZZ_CHECK(_topics[t]->numberOfContractees() == _topics[t]->pool().size(), "contractee count");
      text << '[';
      for (const auto* entry : _topics[t]->pool()) text << static_cast<const FuzzSubscriber*>(entry)->slot;
      text << "] ";
    }
    for (int s = 0; s < kSubscribers; ++s) {
      text << 'S' << s << ':';
      if (!_subscribers[s]) {
        text << "- ";
        continue;
      }
      const int topic = topicOf(*_subscribers[s]);
      ZELMAT_FUZZ_CHECK(_subscribers[s]->isInContract() == (topic >= 0), "isInContract of subscriber " << s);
      text << topic << ' ';
    }
    return text.str();
  }

  // Ends the run the way the program's objects end: subscribers, then topics.
  void clear() {
    for (auto& subscriber : _subscribers) subscriber.reset();
    for (auto& topic : _topics) topic.reset();
  }

 private:
  Log _log;
  std::array<std::unique_ptr<FuzzTopic>, kTopics> _topics;
  std::array<std::unique_ptr<FuzzSubscriber>, kSubscribers> _subscribers;
};

ZELMatErrorMonad<ZELMatUnit> FuzzTopic::deliver() {
  if (broadcasting) return broadcast();  // refused: the flag stays up
  struct Flag {
    bool& flag;
    ~Flag() { flag = false; }
  } lowered{broadcasting};
  broadcasting = true;
  return broadcast();
}

void FuzzTopic::notifyContracteeOnSignature(Subscriber& subscriber) {
  g_library->log().push_back("signed S" + std::to_string(static_cast<FuzzSubscriber&>(subscriber).slot) + " T" +
                             std::to_string(slot));
}
void FuzzTopic::notifyContracteeOnResignation(Subscriber& subscriber) {
  g_library->log().push_back("left S" + std::to_string(static_cast<FuzzSubscriber&>(subscriber).slot) + " T" +
                             std::to_string(slot));
}

void FuzzSubscriber::note(const std::string& what) {
  g_library->log().push_back("S" + std::to_string(slot) + "@T" + std::to_string(g_library->topicOf(*this)) + " " +
                             what);
}

// --- the model --------------------------------------------------------------------------

class ModelWorld {
 public:
  Log& log() { return _log; }
  void setProgram(Program<ModelWorld>* program) { _program = program; }

  bool hasTopic(int t) const { return _topics[t].alive; }
  bool hasSubscriber(int s) const { return _subscribers[s].alive; }
  bool broadcasting(int t) const { return _topics[t].broadcasting > 0; }

  void createTopic(int t) { _topics[t] = Topic{true, {}, {}, 0}; }
  void destroyTopic(int t) {
    // Its subscribers are released without a notice of the derived topic.
    for (const Entry& entry : _topics[t].entries)
      if (entry.listed) _subscribers[entry.subscriber].topic = -1;
    _topics[t] = Topic{};
  }
  void copyTopic(int from, int to) {
    _topics[to] = Topic{true, {}, {}, 0};
    _topics[to].queue = _topics[from].queue;
  }
  // A broadcasting topic keeps the batch it delivers.
  void assignTopic(int from, int to) {
    if (!broadcasting(to)) _topics[to].queue = _topics[from].queue;
  }
  void createSubscriber(int s) { _subscribers[s] = Subscriber{true, -1}; }
  void destroySubscriber(int s) {
    if (_subscribers[s].topic >= 0) unlist(s);  // no notice
    _subscribers[s] = Subscriber{};
  }
  void copySubscriber(int, int to) { _subscribers[to] = Subscriber{true, -1}; }
  void assignSubscriber(int, int) {}

  void subscribe(int s, int t, int) {
    if (_subscribers[s].topic == t) return;
    if (_subscribers[s].topic >= 0) resignWithNotice(s);
    _topics[t].entries.push_back(Entry{s, true});
    _subscribers[s].topic = t;
    _log.push_back("signed S" + std::to_string(s) + " T" + std::to_string(t));
  }
  void resign(int s) {
    const bool had = _subscribers[s].topic >= 0;
    if (had) resignWithNotice(s);
    _log.push_back(std::string("resigned ") + (had ? "1" : "0"));
  }
  void publish(int t, int id) {
    if (broadcasting(t)) {
      _log.push_back(std::string("publish ") + kEmplaceRefused);
      return;
    }
    _topics[t].queue.push_back(id);
    _log.push_back("publish ok");
  }
  void broadcast(int t) {
    if (broadcasting(t)) {
      _log.push_back(std::string("broadcast ") + kBroadcastRefused);
      return;
    }
    compact(t);
    // Whatever happens in the hooks, the batch is gone and the topic idle
    // afterwards; the topic itself outlives its broadcast.
    struct Scope {
      ModelWorld& world;
      int t;
      ~Scope() {
        world._topics[t].queue.clear();
        world._topics[t].broadcasting = 0;
      }
    } scope{*this, t};
    _topics[t].broadcasting = 1;
    const std::vector<int> batch = _topics[t].queue;
    for (std::size_t i = 0; i < _topics[t].entries.size(); ++i) {
      if (!_topics[t].entries[i].listed) continue;
      const int s = _topics[t].entries[i].subscriber;
      auto stillListed = [&] { return _topics[t].entries[i].listed; };
      hookCall(s, t, "start");
      if (!stillListed()) continue;
      bool left = false;
      for (int id : batch) {
        hookCall(s, t, "receive m" + std::to_string(id));
        if (!stillListed()) {
          left = true;
          break;
        }
      }
      if (left) continue;
      hookCall(s, t, "end");
    }
    _log.push_back("broadcast ok");
  }

  std::string snapshot() {
    std::ostringstream text;
    for (int t = 0; t < kTopics; ++t) {
      text << 'T' << t << ':';
      if (!_topics[t].alive) {
        text << "- ";
        continue;
      }
      text << '[';
      for (const Entry& entry : _topics[t].entries)
        if (entry.listed) text << entry.subscriber;
      text << "] ";
    }
    for (int s = 0; s < kSubscribers; ++s) {
      text << 'S' << s << ':';
      if (!_subscribers[s].alive) {
        text << "- ";
        continue;
      }
      text << _subscribers[s].topic << ' ';
    }
    return text.str();
  }

 private:
  // A place in a topic's list. Places of subscribers that left stay (not
  // listed) while the topic broadcasts, so that the walk keeps its position.
  struct Entry {
    int subscriber;
    bool listed;
  };
  struct Topic {
    bool alive = false;
    std::vector<Entry> entries;
    std::vector<int> queue;
    int broadcasting = 0;
  };
  struct Subscriber {
    bool alive = false;
    int topic = -1;
  };

  void hookCall(int s, int t, const std::string& what) {
    _log.push_back("S" + std::to_string(s) + "@T" + std::to_string(t) + " " + what);
    _program->hook();
  }

  void unlist(int s) {
    Topic& topic = _topics[_subscribers[s].topic];
    for (Entry& entry : topic.entries)
      if (entry.listed && entry.subscriber == s) entry.listed = false;
    _subscribers[s].topic = -1;
  }

  void resignWithNotice(int s) {
    const int t = _subscribers[s].topic;
    _log.push_back("left S" + std::to_string(s) + " T" + std::to_string(t));
    unlist(s);
  }

  void compact(int t) {
    auto& entries = _topics[t].entries;
    std::vector<Entry> kept;
    for (const Entry& entry : entries)
      if (entry.listed) kept.push_back(entry);
    entries = std::move(kept);
  }

  Log _log;
  Program<ModelWorld>* _program = nullptr;
  std::array<Topic, kTopics> _topics;
  std::array<Subscriber, kSubscribers> _subscribers;
};

void compareLogs(const Log& library, const Log& model) {
  const std::size_t common = std::min(library.size(), model.size());
  std::size_t first = 0;
  while (first < common && library[first] == model[first]) ++first;
  if (first == common && library.size() == model.size()) return;
  std::ostringstream text;
  const std::size_t from = first > 8 ? first - 8 : 0;
  for (std::size_t i = from; i < first; ++i) text << "\n    both:    " << library[i];
  text << "\n    library: " << (first < library.size() ? quoted(library[first]) : "(end)");
  text << "\n    model:   " << (first < model.size() ? quoted(model[first]) : "(end)");
  ZELMAT_FUZZ_CHECK(false, "the runs differ at log entry " << first << ":" << text.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LibraryWorld library;
  g_library = &library;
  Program<LibraryWorld> libraryProgram(library, data, size);
  g_libraryProgram = &libraryProgram;
  libraryProgram.run();
  Log libraryLog = library.log();
  library.clear();

  ModelWorld model;
  Program<ModelWorld> modelProgram(model, data, size);
  model.setProgram(&modelProgram);
  modelProgram.run();

  compareLogs(libraryLog, model.log());
  g_library = nullptr;
  g_libraryProgram = nullptr;
  return 0;
}
