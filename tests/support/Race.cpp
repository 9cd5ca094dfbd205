// Threads that repeat a step each until a common time is up: see Race.hpp.
#include "tests/support/Race.hpp"

#include <atomic>
#include <exception>
#include <thread>

namespace keldor::test {

// Each role gets a thread and a failures slot of its own, so the slots need no lock; only the
// start count and the round total are shared, both atomic.
Race::Outcome Race::run(std::chrono::milliseconds duration, int minimumRounds) {
    using Clock = std::chrono::steady_clock;
    const int roles = static_cast<int>(m_roles.size());
    std::atomic<int> ready{0};
    std::atomic<uint64_t> rounds{0};
    std::vector<std::string> failures(m_roles.size());
    std::vector<std::thread> threads;
    for (int i = 0; i < roles; ++i) {
        threads.emplace_back([&, i] {
            // All roles start together, so that first uses meet.
            ++ready;
            while (ready < roles) std::this_thread::yield();
            // Taken after the wait, so time spent starting threads does not shorten the run.
            const Clock::time_point end = Clock::now() + duration;
            int round = 0;
            // The minimum wins over the clock: with minimumRounds 20, a slow role still does 20
            // rounds after its time is up.
            for (; round < minimumRounds || Clock::now() < end; ++round) {
                std::string failure;
                try {
                    failure = m_roles[i].step(round);
                } catch (const std::exception& e) {
                    failure = std::string("threw: ") + e.what();
                } catch (...) {
                    failure = "threw an exception";
                }
                if (!failure.empty()) {
                    failures[i] = m_roles[i].name + ": round " + std::to_string(round) + ": " + failure;
                    break;
                }
            }
            // A failed round is not counted, as the break skips the increment: a failure in round
            // 3 adds 3, for rounds 0 to 2.
            rounds += static_cast<uint64_t>(round);
        });
    }
    // The joins must come before rounds and failures are read.
    for (std::thread& t : threads) t.join();
    Outcome outcome;
    outcome.rounds = rounds;
    for (std::string& failure : failures)
        if (!failure.empty()) outcome.failures.push_back(std::move(failure));
    return outcome;
}

std::string expectText(const std::string& what, const std::string& got, const std::string& wanted) {
    return got == wanted ? "" : what + " is \"" + got + "\", not \"" + wanted + "\"";
}

}  // namespace keldor::test
