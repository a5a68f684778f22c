// Hints and screen changes from several threads at once, as the host may call them.
// Built with -DSANITIZE=thread this also shows the module's shared state is guarded.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "govpulse_testing.h"
#include "testsupport.h"

// ThreadSanitizer takes file reads and writes as synchronising by default, and every
// thread here reads and writes files all the time, which would hide the module's races.
extern "C" const char* __tsan_default_options() {
    return "io_sync=0";
}

namespace {

using namespace govpulse_test;
using Concurrency = GovpulseTest;

const int kHintThreads = 4;
const int kHintsEach = 300;
const int kScreenThreads = 2;
const int kScreenChangesEach = 100;

// Hint thread t sends data t + 1, so every write is one digit that names its thread.
void run_together(power_module_t* module) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kHintThreads; ++t) {
        threads.emplace_back([module, t] {
            void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(t + 1));
            for (int i = 0; i < kHintsEach; ++i) {
                module->powerHint(module, i % 2 == 0 ? 2 : 16, data);
            }
        });
    }
    for (int t = 0; t < kScreenThreads; ++t) {
        threads.emplace_back([module] {
            for (int i = 0; i < kScreenChangesEach; ++i) {
                module->setInteractive(module, i % 2);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void expect_every_hint_written(const std::string& pulses) {
    EXPECT_EQ(pulses.size(), static_cast<size_t>(kHintThreads * kHintsEach));
    for (int t = 0; t < kHintThreads; ++t) {
        EXPECT_EQ(std::count(pulses.begin(), pulses.end(), '1' + t), kHintsEach) << t;
    }
}

// The first hints race to open the boost-pulse file: one opens it, all use it.
TEST_F(Concurrency, HintsShareOneOpenWhileTheScreenChanges) {
    int fifo = make_fifo(kOndemandPulse);
    ASSERT_GE(fifo, 0);
    run_together(module_);
    expect_every_hint_written(drain_fifo(fifo));
    std::string max = testsupport::read_file(kMaxFreq);
    EXPECT_TRUE(max == "614400\n" || max == "998400\n") << max;
    EXPECT_EQ(log(), "D/PowerHAL: Opened ondemand boostpulse interface\n");
    close(fifo);
}

// Screen changes that cannot read the governor set the warned flag while hints use
// the descriptor under the same lock.
TEST_F(Concurrency, ScreenChangesFlagTheBoostPulseWhileHintsWrite) {
    int fifo = make_fifo(kOndemandPulse);
    ASSERT_GE(fifo, 0);
    module_->powerHint(module_, 2, reinterpret_cast<void*>(uintptr_t{9}));
    EXPECT_EQ(drain_fifo(fifo), "9");
    remove_file(kGovernor);
    run_together(module_);
    expect_every_hint_written(drain_fifo(fifo));
    EXPECT_EQ(record()->boost_warned, 1);
    EXPECT_GE(record()->boost_fd, 0);
    std::string log_text = log();
    size_t cant_read = 0;
    for (size_t at = 0;
         (at = log_text.find("Can't read scaling governor.\n", at)) != std::string::npos; ++at) {
        ++cant_read;
    }
    EXPECT_EQ(cant_read, static_cast<size_t>(kScreenThreads * kScreenChangesEach));
    close(fifo);
}

// Every write fails: each hint opens the file, writes, closes it again, and the next
// one, whichever thread it comes from, starts from a closed file.
TEST_F(Concurrency, FailedWritesFromManyThreadsEachReopen) {
    ASSERT_NO_FATAL_FAILURE(make_unwritable(kOndemandPulse));
    const int kHints = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kHintThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kHints; ++i) {
                module_->powerHint(module_, POWER_HINT_INTERACTION, nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string each;
    for (int i = 0; i < kHintThreads * kHints; ++i) {
        each +=
            "D/PowerHAL: Opened ondemand boostpulse interface\n"
            "E/PowerHAL: Error writing to boostpulse: No space left on device\n";
    }
    EXPECT_EQ(log(), each);
    EXPECT_EQ(record()->boost_fd, -1);
}

// A hint goes ahead while a screen change waits on a kernel file, at its maximum and at
// its governor: the screen change holds boost_lock for its one store alone.
TEST_F(Concurrency, HintsDoNotWaitForScreenChangesAtTheirFiles) {
    int pulse = make_fifo(kOndemandPulse);
    ASSERT_GE(pulse, 0);
    module_->powerHint(module_, 2, nullptr);  // opened: later hints read no governor
    EXPECT_EQ(drain_fifo(pulse), "1");
    const struct {
        const char* path;
        const char* content;
    } cases[] = {{kMaxFreq, "768000\n"}, {kGovernor, "ondemand\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WaitingScreenOff off;
        start_waiting_screen_off(module_, &off, c.path);
        std::atomic<bool> done{false};
        std::thread hint([&] {
            module_->powerHint(module_, 16, reinterpret_cast<void*>(uintptr_t{7}));
            done = true;
        });
        EXPECT_TRUE(wait_until_set(done)) << "the hint waited for the screen change";
        EXPECT_EQ(write(off.fifo, c.content, strlen(c.content)),
                  static_cast<ssize_t>(strlen(c.content)));
        hint.join();
        off.thread.join();
        close(off.fifo);
        put_file(c.path, c.content);
        EXPECT_EQ(drain_fifo(pulse), "7");
    }
    EXPECT_EQ(testsupport::read_file(kKsmSleep), "5000");
    EXPECT_EQ(log(), "D/PowerHAL: Opened ondemand boostpulse interface\n");
    close(pulse);
}

// A screen-on that comes while a screen-off waits on its read of the maximum must not
// restore the old maximum in between: it waits, then restores what the screen-off kept.
// The maximum-frequency file is a FIFO here, so the order of the writes shows.
TEST_F(Concurrency, ScreenCallsTakeTurnsOverTheMaximum) {
    WaitingScreenOff off;
    start_waiting_screen_off(module_, &off);
    std::thread screen_on([&] { module_->setInteractive(module_, 1); });
    usleep(100 * 1000);
    EXPECT_EQ(testsupport::read_file(kKsmSleep), "") << "the screen-on did not wait";
    int fifo = off.fifo;
    EXPECT_EQ(write(fifo, "768000\n", 7), 7);
    off.thread.join();
    screen_on.join();
    EXPECT_EQ(drain_fifo(fifo), "614400768000");
    EXPECT_EQ(log(), "");
    close(fifo);
}

}  // namespace
