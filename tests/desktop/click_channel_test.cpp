/*
 * Tests ClickChannel, a hand-off between threads in which offer succeeds only if a receiver is
 * already waiting in receive or receiveAny, and each click reaches exactly one waiting receiver. A
 * wait ends on a click, on close, or on a stop request. receiveAny waits on several channels at
 * once and stops listening on all of them when it returns. hasReceiver is the only public view of
 * a waiting receiver, so tests poll it with waitFor before offering and use short timeouts to show
 * that a wait has not ended.
 */
#include "desktop/click_channel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace tarnwick::desktop {
namespace {

using namespace std::chrono_literals;
using testing::waitFor;

// A receiver on its own thread that counts the clicks it takes until its channel closes;
// closes the channel when it goes.
class CountingReceiver {
 public:
  // The thread starts in the initializer list. channel_ and clicks_ are declared before thread_,
  // so they are already set when the loop begins; declaring thread_ first would start the loop on
  // uninitialised members.
  explicit CountingReceiver(ClickChannel& channel)
      : channel_(channel), thread_([this] {
          while (channel_.receive()) ++clicks_;
        }) {}
  // Closing first makes receive return false, so the loop ends and join can return.
  ~CountingReceiver() {
    channel_.close();
    thread_.join();
  }
  int clicks() const { return clicks_; }

 private:
  ClickChannel& channel_;
  std::atomic<int> clicks_{0};
  std::thread thread_;
};

TEST(ClickChannel, AClickWithNobodyWaitingIsDroppedNotQueued) {
  ClickChannel channel;
  // With nobody waiting, offer reports false and stores nothing for later.
  EXPECT_FALSE(channel.offer());
  EXPECT_FALSE(channel.hasReceiver());

  std::stop_source stop;
  auto received = std::async(std::launch::async, [&] { return channel.receive(stop.get_token()); });
  ASSERT_TRUE(waitFor([&] { return channel.hasReceiver(); }));
  // The dropped click must not reach the receiver that arrived later.
  EXPECT_EQ(received.wait_for(100ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(received.get());
}

TEST(ClickChannel, AWaitingReceiverTakesEachClickOnce) {
  ClickChannel channel;
  int delivered = 0;
  {
    CountingReceiver receiver(channel);
    // Each round waits for the receiver to be back in receive before offering, because an offer in
    // the gap between two receives would be dropped.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(waitFor([&] { return channel.hasReceiver(); }));
      ASSERT_TRUE(channel.offer());
      ++delivered;
      ASSERT_TRUE(waitFor([&] { return receiver.clicks() == delivered; }));
    }
  }
  // The receiver's destructor closed the channel, so offer fails from then on.
  EXPECT_FALSE(channel.offer());
}

TEST(ClickChannel, EveryClickTakenIsReceivedUnderContention) {
  ClickChannel channel;
  std::atomic<int> taken{0};
  CountingReceiver receiver(channel);
  // Waiting before the first click, so at least that one is taken.
  ASSERT_TRUE(waitFor([&] { return channel.hasReceiver(); }));
  std::vector<std::thread> clickers;
  for (int t = 0; t < 4; ++t) {
    clickers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Offers that land while the receiver is between two receives are dropped, so taken can be
        // well below 4 × 2000 = 8000; only the offers that succeeded are counted.
        if (channel.offer()) ++taken;
      }
    });
  }
  for (auto& clicker : clickers) clicker.join();
  // Every offer that reported success must have reached the receiver, no more, no less.
  ASSERT_TRUE(waitFor([&] { return receiver.clicks() == taken.load(); }));
  EXPECT_GT(taken.load(), 0);
}

TEST(ClickChannel, OneClickReachesOneOfTwoReceiversTheOneThatWaitedLongest) {
  ClickChannel channel;
  std::stop_source stop;
  auto first = std::async(std::launch::async, [&] { return channel.receive(stop.get_token()); });
  ASSERT_TRUE(waitFor([&] { return channel.hasReceiver(); }));
  auto second = std::async(std::launch::async, [&] { return channel.receive(stop.get_token()); });
  // No public count of receivers: give the second one ample time to enlist.
  std::this_thread::sleep_for(100ms);

  // first enlisted before second, so the click must reach first, while second keeps waiting until
  // the stop request ends it with false.
  ASSERT_TRUE(channel.offer());
  EXPECT_TRUE(first.get());
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(second.get());
}

TEST(ClickChannel, ReceiveAnyNamesTheChannelClickedAndLeavesTheOthersFree) {
  std::array<ClickChannel, 3> channels;
  std::array<ClickChannel*, 3> list{&channels[0], &channels[1], &channels[2]};
  auto received = std::async(std::launch::async, [&] { return receiveAny(list); });
  ASSERT_TRUE(waitFor([&] { return channels[2].hasReceiver(); }));
  ASSERT_TRUE(channels[1].offer());
  // receiveAny gives the position in list of the channel that was clicked, here 1.
  EXPECT_EQ(received.get(), std::optional<std::size_t>(1));
  // The finished wait no longer listens anywhere.
  for (auto& channel : channels) {
    EXPECT_FALSE(channel.hasReceiver());
    EXPECT_FALSE(channel.offer());
  }
}

TEST(ClickChannel, ClosingEndsWaitsNowAndLater) {
  ClickChannel channel;
  ClickChannel other;
  std::array<ClickChannel*, 2> list{&other, &channel};
  auto single = std::async(std::launch::async, [&] { return channel.receive(); });
  auto any = std::async(std::launch::async, [&] { return receiveAny(list); });
  ASSERT_TRUE(waitFor([&] { return channel.hasReceiver() && other.hasReceiver(); }));
  // Closing one channel ends both the plain receive on it and the receiveAny that also listened on
  // other, which is left with no receiver.
  channel.close();
  EXPECT_FALSE(single.get());
  EXPECT_EQ(any.get(), std::nullopt);
  EXPECT_FALSE(other.hasReceiver());

  // A closed channel stays closed: later waits on it, alone or within a list, return at once.
  EXPECT_TRUE(channel.closed());
  EXPECT_FALSE(channel.receive());
  EXPECT_EQ(receiveAny(list), std::nullopt);
}

TEST(ClickChannel, AStopRequestEndsAWaitOnSeveralChannels) {
  std::array<ClickChannel, 2> channels;
  std::array<ClickChannel*, 2> list{&channels[0], &channels[1]};
  std::stop_source stop;
  auto received = std::async(std::launch::async, [&] { return receiveAny(list, stop.get_token()); });
  ASSERT_TRUE(waitFor([&] { return channels[1].hasReceiver(); }));
  // The stop request ends the wait on every channel, and both channels are left with no receiver.
  stop.request_stop();
  EXPECT_EQ(received.get(), std::nullopt);
  EXPECT_FALSE(channels[0].hasReceiver());
}

}  // namespace
}  // namespace tarnwick::desktop
