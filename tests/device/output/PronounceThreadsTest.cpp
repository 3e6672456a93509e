#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device/Pronounce.h"

namespace tarvex {
namespace {

// The compiled table is shared; a rewrite must keep all its scratch state
// to itself.
TEST(PronouncerThreads, OneRewriterServesSeveralThreadsAlike) {
    const Pronouncer pronouncer;
    const std::string answer = "Meter 480VAC at TB2-14, 4.7kΩ across TB7.";
    const std::string expected = pronouncer.ForSpeech(answer);
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) result = pronouncer.ForSpeech(answer);
        });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tarvex
