// Contracts between one contractor and many contractees, and the topics and
// subscribers built on them: who is in contract with whom after each kind of
// signature, resignation and destruction; what every subscriber is called
// with during a broadcast, including when subscriptions change from inside a
// hook; and the assertions that guard the contracts.
#include <gtest/gtest.h>

#include "ZELMatTestSupport.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZELMatAutoCleaningOneToManyDependency.h"
#include "ZELMatSubscriber.h"
#include "ZELMatPublishingTopic.h"
#include "ZELMatTopic.h"

namespace {

// The separator depends on whether anything has been written yet, so leading empty items leave no
// space behind, and joining an empty list gives "". Fragments that already hold several words join
// just as well as single ones.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

// Undoes Join for names without spaces. An empty string gives an empty list because the loop never
// starts, and this lets an expected roster of "" stand for zero contractees when only the size is
// taken. Two spaces in a row would give an empty item.
std::vector<std::string> Split(const std::string& words) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    // The last word has no space after it, so its end is the end of the string. The next start
    // then lies past the size and the loop stops.
    if (end == std::string::npos) end = words.size();
    out.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

using zelmat::test::AssertionLine;

// --- contracts -------------------------------------------------------------

struct Party;
// The terms have to be complete before Party, since Party passes them to its own base class. They
// can name Party here only because it is declared beforehand.
struct PartyTerms {
  using ContracteeType = Party;
};
struct Party : ZELMatACOTMDContractee<PartyTerms> {
  explicit Party(std::string n) : name(std::move(n)) {}
  std::string name;
};

// Logs its notifications as "A+x" (signature) and "A-x" (resignation).
class Office : public ZELMatACOTMDContractor<PartyTerms> {
 public:
  Office(std::string name, std::vector<std::string>& log) : _name(std::move(name)), _log(log) {}

  // Reads the base's pool directly, in the pool's own order. The expected rosters therefore check
  // the order of signature as well as membership.
  std::string roster() const {
    std::vector<std::string> names;
    for (const Party* p : contract_pool) names.push_back(p->name);
    return Join(names);
  }

  std::function<void(Party&)> onSignature;
  std::function<void(Party&)> onResignation;

 protected:
  // The entry is logged before the hook runs, so whatever the hook causes appears after it in the
  // log.
  void notifyContracteeOnSignature(Party& p) override {
    _log.push_back(_name + "+" + p.name);
    if (onSignature) onSignature(p);
  }
  void notifyContracteeOnResignation(Party& p) override {
    _log.push_back(_name + "-" + p.name);
    if (onResignation) onResignation(p);
  }

 private:
  std::string _name;
  // Only a reference, so the log has to outlive the office.
  std::vector<std::string>& _log;
};

// One fresh world per case. The log is declared first because both offices take a reference to it
// on construction, and it is destroyed last for the same reason. Parties and offices sit behind
// pointers so that a case can destroy one of them midway.
struct ContractWorld {
  std::vector<std::string> log;
  std::unique_ptr<Office> a = std::make_unique<Office>("A", log);
  std::unique_ptr<Office> b = std::make_unique<Office>("B", log);
  std::unique_ptr<Party> x = std::make_unique<Party>("x");
  std::unique_ptr<Party> y = std::make_unique<Party>("y");
  std::unique_ptr<Party> z = std::make_unique<Party>("z");

  // The argument is built before anything is appended, so a notification caused by the resignation
  // comes first: "A-x" and then "x.resign=true".
  void resign(Party& p) { log.push_back(p.name + ".resign=" + (p.resignateContract() ? "true" : "false")); }

  // "x:A" in contract with A, "x:-" in none, "x:gone" destroyed.
  std::string parties() const {
    std::vector<std::string> out;
    // Walks over pointers to the owners, because an initializer list would have to copy the
    // unique_ptrs themselves.
    for (const auto* p : {&x, &y, &z}) {
      if (!*p) {
        // The name died with the party, so only the position in the output tells which one it was.
        out.push_back("gone");
        continue;
      }
      const Party& party = **p;
      std::string where;
      // Both offices are asked even if the first says yes, so a party claimed by both shows as
      // "AB". If neither claims it while the party believes it is in contract, it shows as "?". No
      // case expects either text, so a disagreement between the two sides fails the comparison.
      if (a && a->isInContractWith(party)) where += "A";
      if (b && b->isInContractWith(party)) where += "B";
      if (where.empty()) where = party.isInContract() ? "?" : "-";
      out.push_back(party.name + ":" + where);
    }
    return Join(out);
  }
};

struct ContractCase {
  const char* name;
  std::function<void(ContractWorld&)> act;
  const char* log;
  const char* rosterA;  // "(gone)" when A was destroyed
  const char* rosterB;
  const char* parties;
};

TEST(ContractTest, SignaturesResignationsAndDestructionsKeepBothSidesConsistent) {
  const std::vector<ContractCase> cases = {
      {"the same contractor twice keeps one place and notifies once",
       [](ContractWorld& w) {
         w.a->signContractWith(*w.x);
         // Signing again with the current contractor must change nothing, so the log holds a
         // single "A+x".
         w.a->signContractWith(*w.x);
       },
       "A+x", "x", "", "x:A y:- z:-"},
      {"a second contractor takes the contractee over",
       [](ContractWorld& w) {
         w.a->signContractWith(*w.x);
         w.a->signContractWith(*w.y);
         // The takeover is a resignation followed by a signature: A hears "A-x" before B hears
         // "B+x".
         w.b->signContractWith(*w.x);
       },
       "A+x A+y A-x B+x", "y", "x", "x:B y:A z:-"},
      {"resigning is true once per contract",
       [](ContractWorld& w) {
         w.resign(*w.x);
         w.a->signContractWith(*w.x);
         w.resign(*w.x);
         w.resign(*w.x);
       },
       "x.resign=false A+x A-x x.resign=true x.resign=false", "", "", "x:- y:- z:-"},
      {"a destroyed contractor releases everyone through its own silent hook",
       [](ContractWorld& w) {
         w.a->signContractWith(*w.x);
         w.a->signContractWith(*w.y);
         w.a->signContractWith(*w.z);
         // When the base destructor runs, the Office part is already gone and virtual calls no
         // longer reach its overrides. That is why the expected log has no "A-" entries although
         // all three parties end up free.
         w.a.reset();
       },
       "A+x A+y A+z", "(gone)", "", "x:- y:- z:-"},
      {"released contractees can sign again elsewhere",
       [](ContractWorld& w) {
         w.a->signContractWith(*w.x);
         w.a->signContractWith(*w.y);
         w.a.reset();
         // Signs in the opposite order to A's, so the roster "y x" shows that B keeps its own
         // order and takes none from A.
         w.b->signContractWith(*w.y);
         w.b->signContractWith(*w.x);
       },
       "A+x A+y B+y B+x", "(gone)", "y x", "x:B y:B z:-"},
      {"a destroyed contractee leaves without notification",
       [](ContractWorld& w) {
         w.a->signContractWith(*w.x);
         w.a->signContractWith(*w.y);
         w.x.reset();
       },
       "A+x A+y", "y", "", "gone y:A z:-"},
      {"signature order survives a resignation; signing again appends",
       [](ContractWorld& w) {
         w.a->signContractWith(*w.x);
         w.a->signContractWith(*w.y);
         w.a->signContractWith(*w.z);
         w.resign(*w.y);
         // The place y had between x and z is not kept for it: the roster goes from "x y z" to "x
         // z" and then to "x z y".
         w.a->signContractWith(*w.y);
       },
       "A+x A+y A+z A-y y.resign=true A+y", "x z y", "", "x:A y:A z:A"},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    ContractWorld w;
    c.act(w);
    EXPECT_EQ(Join(w.log), c.log);
    EXPECT_EQ(w.a ? w.a->roster() : "(gone)", c.rosterA);
    // B is used without a null check here and below, so a case may destroy A but not B.
    EXPECT_EQ(w.b->roster(), c.rosterB);
    EXPECT_EQ(w.parties(), c.parties);
    if (w.a) {
      // The expected count is the number of words in the expected roster: "x z y" gives 3 and ""
      // gives 0.
      EXPECT_EQ(w.a->numberOfContractees(), Split(c.rosterA).size());
    }
    EXPECT_EQ(w.b->numberOfContractees(), Split(c.rosterB).size());
  }
}

TEST(ContractTest, CopiesDoNotTakeOverContracts) {
  using Contractor = ZELMatACOTMDContractor<PartyTerms>;
  ContractWorld w;
  w.a->signContractWith(*w.x);
  w.a->signContractWith(*w.y);
  {
    Party copy(*w.x);
    EXPECT_FALSE(copy.isInContract());

    Party assigned("q");
    w.b->signContractWith(assigned);
    // B's roster prints "x" afterwards although the party was created as "q", because the name was
    // assigned while the contract stayed.
    assigned = *w.x;  // takes the name, keeps its own contract
    EXPECT_TRUE(w.b->isInContractWith(assigned));
    EXPECT_EQ(w.b->roster(), "x");

    Contractor hubCopy(static_cast<const Contractor&>(*w.a));
    EXPECT_EQ(hubCopy.numberOfContractees(), 0u);
    Contractor hub;
    // Gives hub a contract of its own, so that the assignment below has something it could wrongly
    // drop. The contract ends with hub at the closing brace, hence "z:-" in the final check.
    hub.signContractWith(*w.z);
    hub = *w.a;  // keeps z, takes nobody from A
    EXPECT_EQ(hub.numberOfContractees(), 1u);
    EXPECT_TRUE(hub.isInContractWith(*w.z));
  }  // destroying the copies disturbs nobody
  EXPECT_EQ(w.a->roster(), "x y");
  EXPECT_EQ(w.b->roster(), "");
  EXPECT_EQ(w.parties(), "x:A y:A z:-");
}

// In the threadsafe style the child process starts the test program anew and runs the statement
// there, so each world is built inside its statement. The expected output names the asserted
// expression and its source path, and has to follow a change to either.
TEST(ContractDeathTest, HooksThatEndTheContractTheyAreToldAboutAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = "ZELMatAlgo/ProtectedInterfaces/ZELMatAutoCleaningOneToManyDependency";
  EXPECT_DEATH(
      {
        ContractWorld w;
        w.a->onSignature = [](Party& p) { p.resignateContract(); };
        w.a->signContractWith(*w.x);
      },
      AssertionLine("contractee.isInContract()", path));
  // Here the hook ends the contract a second time while the first resignation is still under way.
  // It clears itself beforehand so that a nested notification would not enter it again.
  EXPECT_DEATH(
      {
        ContractWorld w;
        w.a->signContractWith(*w.x);
        w.a->onResignation = [&w](Party& p) {
          w.a->onResignation = nullptr;
          p.resignateContract();
        };
        w.x->resignateContract();
      },
      AssertionLine("ensureConsistencyCallForHardResignation(contractee)", path));
}

// --- topics ----------------------------------------------------------------

class TestTopic : public ZELMatPublishingTopic<std::string> {
 public:
  using ZELMatPublishingTopic::broadcast;
  using ZELMatPublishingTopic::emplaceMessage;
  // Defined further down, after Recorder, because its downcast needs the complete type.
  std::string roster() const;
};

enum class Moment { Start, FirstMessage, End };

// Logs "A.start", "A.<message>", "A.end". A hook armed for a moment runs
// once, after the call is logged; it may destroy the recorder itself.
class Recorder : public ZELMatSubscriber<std::string> {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name(std::move(name)), _log(log) {}

  // Holds one hook at a time: arming again replaces both the moment and the hook.
  void arm(Moment moment, std::function<void()> hook) {
    _moment = moment;
    _hook = std::move(hook);
  }

  std::string name;

 private:
  void StartMessageBroadcast() override {
    _log.push_back(name + ".start");
    // Set again at each start, so "first message" means the first of this broadcast and not of the
    // recorder's life.
    _first = true;
    fire(Moment::Start);
  }
  void ReceiveMessage(const std::string& message) override {
    _log.push_back(name + "." + message);
    if (_first) {
      // Cleared before the hook runs, because the hook may destroy this recorder and no member may
      // be touched after fire returns.
      _first = false;
      fire(Moment::FirstMessage);
    }
  }
  void EndMessageBroadcast() override {
    _log.push_back(name + ".end");
    fire(Moment::End);
  }
  void fire(Moment moment) {
    if (!_hook || moment != _moment) return;
    // The hook moves into a local so that it outlives the recorder while it runs. The member is
    // then set to null explicitly, since a moved-from std::function has no specified content, and
    // this is what makes the hook run only once.
    std::function<void()> hook = std::move(_hook);
    _hook = nullptr;
    hook();  // may delete this
  }

  std::vector<std::string>& _log;
  std::function<void()> _hook;
  Moment _moment = Moment::Start;
  bool _first = false;
};

std::string TestTopic::roster() const {
  std::vector<std::string> names;
  // The cast holds only while every subscriber of the topic is a Recorder, so do not call roster
  // on a topic with subscribers of another type.
  for (const auto* s : contract_pool) names.push_back(static_cast<const Recorder*>(s)->name);
  return Join(names);
}

// Topics T and U; A, B, C subscribed to T in this order, D not subscribed;
// "m1" and "m2" queued on T.
struct TopicWorld {
  // Members are destroyed in reverse order: the recorders leave first, then the topics go, and the
  // log they write to goes last.
  std::vector<std::string> log;
  TestTopic t, u;
  std::map<std::string, std::unique_ptr<Recorder>> subs;

  TopicWorld() {
    for (const char* name : {"A", "B", "C", "D"}) subs[name] = std::make_unique<Recorder>(name, log);
    for (const char* name : {"A", "B", "C"}) subs[name]->subscribeTo(t);
    (void)t.emplaceMessage("m1");
    (void)t.emplaceMessage(std::string("m2"));
  }
  // A recorder destroyed by a hook leaves a null pointer under its name, so that name must not be
  // used here afterwards. An unknown name throws.
  Recorder& operator[](const std::string& name) { return *subs.at(name); }
  // Logs "result: ok" or the error's message. The suffix for a code means that a refusal expected
  // without it also checks that the error carries none.
  void note(const char* what, const ZELMatErrorMonad<ZELMatUnit>& result) {
    log.push_back(std::string(what) + ": " + (result.isValue() ? "ok" : result.error().message.ConvertToChar()) +
                  (!result.isValue() && result.error().hasCode() ? " (with a code)" : ""));
  }
};

struct BroadcastCase {
  const char* name;
  const char* who;  // the subscriber whose hook acts; "" for none
  Moment when;
  std::function<void(TopicWorld&)> act;
  // Holds the calls up to the end of the broadcast; the test adds " result: ok" itself.
  std::string log;
  const char* rosterT;
  const char* rosterU;
};

const char* const kFullA = "A.start A.m1 A.m2 A.end";
const char* const kFullB = "B.start B.m1 B.m2 B.end";
const char* const kFullC = "C.start C.m1 C.m2 C.end";
const char* const kFullD = "D.start D.m1 D.m2 D.end";

std::string Seq(std::initializer_list<std::string> parts) { return Join(parts); }

TEST(TopicTest, EachSubscriberGetsTheWholeBatchInOrderWhateverItsHooksDo) {
  // Compared word for word, "<MessageType>" included. In both refusal cases B still gets m2 after
  // the refusal and C the whole batch, so a refused call must not disturb the running broadcast.
  const std::string emplaceRefusal =
      "emplace: In ZELMatTopic<MessageType>::emplaceMessage : emplaceMessage have been called during a "
      "broadcast operation. Reentrancy is forbidden.";
  const std::string broadcastRefusal =
      "broadcast: In ZELMatTopic<MessageType>::broadcast : broadcast have been called during another broadcast "
      "operation. Reentrancy is forbidden.";
  // The rows share one rule: a subscriber that leaves gets nothing more from that broadcast, not
  // even its end, while one that joins is placed last and gets the batch from its start.
  const std::vector<BroadcastCase> cases = {
      {"no hook", "", Moment::Start, nullptr, Seq({kFullA, kFullB, kFullC}), "A B C", ""},
      {"a newcomer added from a hook is served after the others", "B", Moment::Start,
       [](TopicWorld& w) { w.t.addSubscriber(w["D"]); }, Seq({kFullA, kFullB, kFullC, kFullD}), "A B C D", ""},
      {"queueing from a hook is refused", "B", Moment::FirstMessage,
       [](TopicWorld& w) { w.note("emplace", w.t.emplaceMessage("m3")); },
       Seq({kFullA, "B.start B.m1", emplaceRefusal, "B.m2 B.end", kFullC}), "A B C", ""},
      {"broadcasting from a hook is refused", "B", Moment::FirstMessage,
       [](TopicWorld& w) { w.note("broadcast", w.t.broadcast()); },
       Seq({kFullA, "B.start B.m1", broadcastRefusal, "B.m2 B.end", kFullC}), "A B C", ""},
      {"resigning at its start", "B", Moment::Start, [](TopicWorld& w) { w["B"].resignateContract(); },
       Seq({kFullA, "B.start", kFullC}), "A C", ""},
      {"resigning while receiving", "B", Moment::FirstMessage, [](TopicWorld& w) { w["B"].resignateContract(); },
       Seq({kFullA, "B.start B.m1", kFullC}), "A C", ""},
      {"resigning at its end", "B", Moment::End, [](TopicWorld& w) { w["B"].resignateContract(); },
       Seq({kFullA, kFullB, kFullC}), "A C", ""},
      {"subscribing elsewhere while receiving", "B", Moment::FirstMessage,
       [](TopicWorld& w) { w["B"].subscribeTo(w.u); }, Seq({kFullA, "B.start B.m1", kFullC}), "A C", "B"},
      {"destroying itself while receiving", "B", Moment::FirstMessage, [](TopicWorld& w) { w.subs.at("B").reset(); },
       Seq({kFullA, "B.start B.m1", kFullC}), "A C", ""},
      {"the first destroying itself at its start", "A", Moment::Start, [](TopicWorld& w) { w.subs.at("A").reset(); },
       Seq({"A.start", kFullB, kFullC}), "B C", ""},
      {"removing an earlier subscriber", "B", Moment::Start, [](TopicWorld& w) { w["A"].resignateContract(); },
       Seq({kFullA, kFullB, kFullC}), "B C", ""},
      {"removing a later subscriber", "B", Moment::Start, [](TopicWorld& w) { w["C"].resignateContract(); },
       Seq({kFullA, kFullB}), "A B", ""},
      {"destroying a later subscriber", "B", Moment::Start, [](TopicWorld& w) { w.subs.at("C").reset(); },
       Seq({kFullA, kFullB}), "A B", ""},
      {"removing the next subscriber, then itself", "B", Moment::FirstMessage,
       [](TopicWorld& w) {
         // Takes away both the subscriber being served and the one after it, so the broadcast must
         // find its end without relying on either.
         w["C"].resignateContract();
         w["B"].resignateContract();
       },
       Seq({kFullA, "B.start B.m1"}), "A", ""},
      {"the last one leaving and bringing a newcomer", "C", Moment::Start,
       [](TopicWorld& w) {
         // For a moment nobody is left after C's place, yet D, added by the same hook, must still
         // be served.
         w["C"].resignateContract();
         w["D"].subscribeTo(w.t);
       },
       Seq({kFullA, kFullB, "C.start", kFullD}), "A B D", ""},
      {"leaving and joining again", "B", Moment::Start,
       [](TopicWorld& w) {
         // Coming back makes B a newcomer: it is served after C and receives its start a second
         // time. Its hook is already spent, so it does not leave again.
         w["B"].resignateContract();
         w["B"].subscribeTo(w.t);
       },
       Seq({kFullA, "B.start", kFullC, kFullB}), "A C B", ""},
  };
  for (const BroadcastCase& c : cases) {
    SCOPED_TRACE(c.name);
    TopicWorld w;
    // The row without a hook names no subscriber, and looking up "" would throw, so the lookup
    // depends on there being an action.
    if (c.act) w[c.who].arm(c.when, [&w, &c] { c.act(w); });
    w.note("result", w.t.broadcast());
    EXPECT_EQ(Join(w.log), c.log + " result: ok");
    EXPECT_EQ(w.t.roster(), c.rosterT);
    EXPECT_EQ(w.u.roster(), c.rosterU);

    // The topic is idle, empty and intact: the next broadcast gives every
    // remaining subscriber its start and end only, in order.
    w.log.clear();
    w.note("result", w.t.broadcast());
    std::vector<std::string> expected;
    // A roster of "A C B" gives "A.start A.end C.start C.end B.start B.end". A message left in the
    // queue, such as a refused "m3", would show up between a start and its end.
    for (const std::string& name : Split(c.rosterT)) {
      expected.push_back(name + ".start");
      expected.push_back(name + ".end");
    }
    expected.push_back("result: ok");
    EXPECT_EQ(Join(w.log), Join(expected));
  }
}

TEST(TopicTest, ABroadcastWithoutSubscribersEmptiesTheQueue) {
  std::vector<std::string> log;
  TestTopic topic;
  (void)topic.emplaceMessage("lost");
  // Having nobody to serve counts as success, and the message is used up instead of waiting for a
  // later subscriber.
  EXPECT_TRUE(topic.broadcast().isValue());
  Recorder late("A", log);
  late.subscribeTo(topic);
  (void)topic.broadcast();
  EXPECT_EQ(Join(log), "A.start A.end");
}

// A message that tells how many copies of it are alive.
struct Token {
  std::shared_ptr<int> alive;
};

TEST(TopicTest, ADestroyedTopicDropsItsMessagesAndReleasesItsSubscribers) {
  struct Sink : ZELMatSubscriber<Token> {
    int received = 0;
    void ReceiveMessage(const Token&) override { ++received; }
  };
  auto alive = std::make_shared<int>(0);
  auto sink = std::make_unique<Sink>();
  Sink other;
  struct TokenTopic : ZELMatPublishingTopic<Token> {
    using ZELMatPublishingTopic::emplaceMessage;
  };
  {
    TokenTopic topic;
    sink->subscribeTo(topic);
    topic.addSubscriber(other);
    (void)topic.emplaceMessage(Token{alive});
    (void)topic.emplaceMessage(Token{alive});
    // One reference is the test's own and two belong to the queued messages; the temporaries
    // passed in are gone by now.
    EXPECT_EQ(alive.use_count(), 3);
    EXPECT_EQ(topic.numberOfContractees(), 2u);
  }
  // Back to the test's own reference. Both messages were destroyed without being delivered, as the
  // count of zero received confirms.
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(sink->received, 0);
  EXPECT_FALSE(sink->isInContract());
  EXPECT_FALSE(other.isInContract());
  EXPECT_FALSE(sink->resignateContract());
  sink.reset();  // harmless after the topic is gone
}

TEST(TopicTest, AThrowingHookEndsTheBroadcastAndLeavesTheTopicUsable) {
  TopicWorld w;
  w["B"].arm(Moment::FirstMessage, [] { throw std::runtime_error("hook failed"); });
  EXPECT_THROW((void)w.t.broadcast(), std::runtime_error);
  // The exception passes straight through broadcast, so B gets neither m2 nor its end and C is not
  // called at all.
  EXPECT_EQ(Join(w.log), Seq({kFullA, "B.start B.m1"}));

  w.log.clear();
  // Being accepted shows that the topic no longer considers itself in a broadcast. In the next run
  // only m3 arrives, so the interrupted batch was dropped, and B is still subscribed.
  w.note("emplace", w.t.emplaceMessage("m3"));
  w.note("result", w.t.broadcast());
  EXPECT_EQ(Join(w.log), "emplace: ok A.start A.m3 A.end B.start B.m3 B.end C.start C.m3 C.end result: ok");
}

TEST(TopicTest, CopiesOfTopicsAndSubscribersStartWithoutSubscriptions) {
  TopicWorld w;
  TestTopic copy(w.t);
  EXPECT_EQ(copy.roster(), "");
  Recorder subscriberCopy(w["A"]);
  EXPECT_FALSE(subscriberCopy.isInContract());
  EXPECT_EQ(w.t.roster(), "A B C");

  // The copy carries its own copy of the queue.
  Recorder reader("R", w.log);
  reader.subscribeTo(copy);
  (void)copy.broadcast();
  EXPECT_EQ(Join(w.log), "R.start R.m1 R.m2 R.end");
  EXPECT_EQ(w.t.roster(), "A B C");
}

}  // namespace
