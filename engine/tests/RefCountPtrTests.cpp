/*
 * Exercises the shared-ownership pointer and the per-thread registry behind it. For a plain type,
 * copies share one count and the last release runs the deleter, which the tests observe through
 * g_deleterCalls and Tracked::alive. For a per-thread type, constructing the pointer looks up or
 * creates the calling thread's object, and the registry holds a reference of its own. Those
 * lookups run on new threads, so that contexts made earlier cannot affect them; tests that read
 * g_deleterCalls set it to zero first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"

namespace {

// Counts its live instances; the deleter of a RefCountPtr destroys it.
struct Tracked {
  explicit Tracked(int v = 0) : value(v) { ++alive; }
  virtual ~Tracked() { --alive; }
  int value;
  static inline std::atomic<int> alive{0};
};

struct DerivedTracked : Tracked {
  ~DerivedTracked() override { ++derivedDestroyed; }
  static inline int derivedDestroyed = 0;
};

int g_deleterCalls = 0;
void countingDeleter(void* object) {
  ++g_deleterCalls;
  // The cast back to Tracked is required: deleting through a void pointer is undefined and would
  // not run the destructor that lowers alive.
  delete static_cast<Tracked*>(object);
}

// Runs `body` on a thread of its own, so per-thread state starts fresh.
void onNewThread(const std::function<void()>& body) { std::thread(body).join(); }

}  // namespace

// A per-thread type built from an argument that is kept once created (the form the
// device tree's root populator uses).
struct PerThreadWithArgument {
  explicit PerThreadWithArgument(int v) : value(v) {}
  int value;
};
// Has to stand before the first use of RefCountPtr with this type, otherwise the primary template
// would already be chosen for it.
template <>
struct IsPerThread<PerThreadWithArgument> : std::true_type {};

namespace {

TEST(RefCountPtr, LastReleaseCallsTheDeleterOnce) {
  g_deleterCalls = 0;
  {
    RefCountPtr<Tracked> a(new Tracked(1), &countingDeleter);
    EXPECT_EQ(a.useCount(), 1u);
    {
      RefCountPtr<Tracked> copy(a);
      RefCountPtrNoCreate<Tracked> noCreate = copy;
      // a, copy and noCreate share one count: 1 + 1 + 1.
      EXPECT_EQ(a.useCount(), 3u);
      EXPECT_EQ(noCreate.get(), a.get());
    }
    EXPECT_EQ(g_deleterCalls, 0);
    EXPECT_EQ(a->value, 1);
    EXPECT_EQ(a.useCount(), 1u);
  }
  EXPECT_EQ(g_deleterCalls, 1);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(RefCountPtr, AssignmentAndResetMoveReferences) {
  g_deleterCalls = 0;
  RefCountPtr<Tracked> a(new Tracked(1), &countingDeleter);
  RefCountPtr<Tracked> b(new Tracked(2), &countingDeleter);
  const RefCountPtr<Tracked>& self = a;
  a = self;  // self-assignment keeps everything
  EXPECT_EQ(a.useCount(), 1u);
  EXPECT_EQ(g_deleterCalls, 0);

  b = a;  // b's object had no other reference
  // Object 2 lost its sole holder, so it is deleted during the assignment; object 1 now has two.
  EXPECT_EQ(g_deleterCalls, 1);
  EXPECT_EQ(a.useCount(), 2u);
  EXPECT_EQ(b->value, 1);

  // Resetting to what is held changes nothing; resetting to null releases.
  EXPECT_EQ(b.reset(a.get(), a.sharedCount(), &countingDeleter), 2u);
  EXPECT_EQ(a.useCount(), 2u);
  // reset() returns the count of what is held afterwards, 0 for null, and drops b's reference, so
  // a falls from 2 to 1.
  EXPECT_EQ(b.reset(nullptr, nullptr, &countingDeleter), 0u);
  EXPECT_FALSE(b);
  EXPECT_EQ(a.useCount(), 1u);
  a.release();
  EXPECT_FALSE(a);
  EXPECT_EQ(g_deleterCalls, 2);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(RefCountPtr, DefaultDeleterUsesTheVirtualDestructor) {
  DerivedTracked::derivedDestroyed = 0;
  {
    auto* derived = new DerivedTracked;
    // No deleter is passed and the pointer type is the base, so derivedDestroyed rises only
    // through the virtual destructor.
    RefCountPtr<Tracked> p(derived);
  }
  EXPECT_EQ(DerivedTracked::derivedDestroyed, 1);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(RefCountPtr, VoidPointerSharesTheTypedDeleter) {
  g_deleterCalls = 0;
  RefCountPtrVoid untyped;
  {
    RefCountPtr<Tracked> typed(new Tracked(5), &countingDeleter);
    // The untyped pointer joins the existing count and uses the same deleter, so the object
    // outlives typed: the count goes from 2 to 1 at the end of the block.
    untyped = typed;
    EXPECT_EQ(untyped.get(), typed.get());
    EXPECT_EQ(typed.useCount(), 2u);
  }
  EXPECT_EQ(g_deleterCalls, 0);
  EXPECT_EQ(Tracked::alive, 1);
  RefCountPtrVoid second(untyped);
  untyped.release();
  second.release();
  EXPECT_EQ(g_deleterCalls, 1);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(RefCountPtr, DefaultConstructionOfAPlainTypeIsEmpty) {
  // Unlike a per-thread type, a plain type gets no object from default construction.
  RefCountPtr<Tracked> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(empty.useCount(), 0u);
  RefCountPtr<Tracked> copy(empty);
  EXPECT_FALSE(copy);
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(PerThreadRegistry, OneContextPerThread) {
  Threadleton* first = nullptr;
  Threadleton* second = nullptr;
  onNewThread([&] {
    RefCountPtr<Threadleton> a;
    RefCountPtr<Threadleton> b;
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.useCount(), 3u);  // the registry's reference and ours
    first = a.get();
  });
  onNewThread([&] { second = RefCountPtr<Threadleton>().get(); });
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  // first belongs to a thread that has ended. The addresses are sure to differ only while its
  // context stays allocated, since freed memory could be handed out again.
  EXPECT_NE(first, second);
}

TEST(PerThreadRegistry, NewThreadNeverInheritsAnEndedThreadsContext) {
  Threadleton* ended = nullptr;
  onNewThread([&] {
    RefCountPtr<Threadleton> context(7u);
    context->setStatusCode(42);
    context->setStopped(true);
    ended = context.get();
  });
  onNewThread([&] {
    RefCountPtr<Threadleton> context;
    EXPECT_NE(context.get(), ended);
    EXPECT_EQ(context->sessionId(), 0u);
    EXPECT_EQ(context->statusCode(), 0);
    EXPECT_FALSE(context->isStopped());
  });
}

TEST(PerThreadRegistry, FreshContextsAreEmpty) {
  onNewThread([] {
    RefCountPtr<Threadleton> context;
    EXPECT_EQ(context->sessionId(), 0u);
    EXPECT_EQ(context->statusCode(), 0);
    EXPECT_FALSE(context->isStopped());
    EXPECT_EQ(context->parser(), nullptr);
    EXPECT_EQ(context->virtualMachine(), nullptr);
    EXPECT_EQ(context->plugInManager(), nullptr);
    EXPECT_EQ(context->commandHistory(), nullptr);
    EXPECT_EQ(context->ioWindowStart(), 0u);
    EXPECT_EQ(context->ioCount(), 0u);
  });
}

TEST(PerThreadRegistry, SessionConstructorReplacesTheThreadsContext) {
  onNewThread([] {
    RefCountPtr<Threadleton> old;
    old->setStatusCode(9);
    // Passing a session id makes a new context and swaps it into the registry, while default
    // construction finds the existing one.
    RefCountPtr<Threadleton> session(12u);
    EXPECT_NE(session.get(), old.get());
    EXPECT_EQ(session->sessionId(), 12u);
    EXPECT_EQ(session->statusCode(), 0);
    EXPECT_EQ(RefCountPtr<Threadleton>().get(), session.get());
    // The registry let go of the old context; our reference keeps it alive.
    EXPECT_EQ(old.useCount(), 1u);
    EXPECT_EQ(old->statusCode(), 9);

    RefCountPtr<Threadleton> again(13u);
    EXPECT_NE(again.get(), session.get());
    EXPECT_EQ(RefCountPtr<Threadleton>()->sessionId(), 13u);
  });
}

TEST(PerThreadRegistry, RethrowFlagIsPerThreadAndStartsClear) {
  onNewThread([] {
    RefCountPtr<RethrowTerminateException> flag;
    EXPECT_FALSE(flag->rethrow);
    flag->rethrow = true;
    EXPECT_TRUE(RefCountPtr<RethrowTerminateException>()->rethrow);
    // The inner thread runs while the outer flag is still true, so a flag shared between threads
    // would show here.
    onNewThread([] { EXPECT_FALSE(RefCountPtr<RethrowTerminateException>()->rethrow); });
  });
}

TEST(PerThreadRegistry, ArgumentIsUsedOnlyOnFirstCreation) {
  onNewThread([] {
    RefCountPtr<PerThreadWithArgument> first(5);
    // The 9 is dropped because an object exists already; a Threadleton built with an id behaves
    // the other way and replaces it.
    RefCountPtr<PerThreadWithArgument> second(9);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(second->value, 5);
  });
}

TEST(PerThreadRegistry, ConcurrentLookupsStayIsolated) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  // Contexts of ended threads stay registered, so the size depends on the tests run earlier and
  // just the growth can be checked.
  const std::size_t before = _RCP_::PerThreadRegistry<Threadleton>::size();
  std::vector<Threadleton*> contexts(kThreads, nullptr);
  // One plain object shared by all threads: its count changes concurrently.
  g_deleterCalls = 0;
  RefCountPtr<Tracked> shared(new Tracked(3), &countingDeleter);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. The rest is captured by reference and
    // lives until the joins below. contexts has its full size already and each thread writes its
    // own slot, so no lock is needed.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      RefCountPtr<Threadleton> mine(static_cast<std::uint32_t>(100 + t));
      contexts[t] = mine.get();
      for (int r = 0; r < kRounds; ++r) {
        RefCountPtr<Threadleton> again;
        RefCountPtr<RethrowTerminateException> flag;
        RefCountPtr<Tracked> copy(shared);
        RefCountPtrVoid untyped(copy);
        if (again.get() != mine.get() || flag->rethrow || copy->value != 3) {
          ADD_FAILURE() << "thread " << t << " saw another thread's state";
          return;
        }
        again->setStatusCode(r);
      }
      EXPECT_EQ(mine->sessionId(), static_cast<std::uint32_t>(100 + t));
      EXPECT_EQ(mine->statusCode(), kRounds - 1);
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();

  for (int a = 0; a < kThreads; ++a)
    for (int b = a + 1; b < kThreads; ++b) EXPECT_NE(contexts[a], contexts[b]);
  EXPECT_EQ(_RCP_::PerThreadRegistry<Threadleton>::size(), before + kThreads);
  // Each round adds and drops two references to shared, so a lost update to the count would leave
  // it off 1.
  EXPECT_EQ(shared.useCount(), 1u);
  shared.release();
  EXPECT_EQ(g_deleterCalls, 1);
}

}  // namespace
