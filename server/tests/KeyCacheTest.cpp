// Which companies the cache of confirmed keys answers for, and for how long.

#include <gtest/gtest.h>

#include "KeyCache.h"
#include "WrongKeys.h"

namespace tarvex::server {
namespace {

using Clock = KeyCache::Clock;
using std::chrono::seconds;

KeyHash Key(int n) {
    KeyHash hash{};
    hash[0] = static_cast<unsigned char>(n);
    hash[1] = static_cast<unsigned char>(n >> 8);
    return hash;
}

Company Named(std::int64_t id) { return Company{id, "company " + std::to_string(id), true, "", std::nullopt}; }

TEST(KeyCacheTest, AKeyIsServedUntilItsConfirmationIsAMinuteOldOrItIsForgotten) {
    KeyCache keys;
    Clock::time_point start{};
    keys.Remember(Key(1), Named(1), start);
    keys.Remember(Key(2), Named(2), start);
    EXPECT_FALSE(keys.Find(Key(3), start)) << "never confirmed";
    ASSERT_TRUE(keys.Find(Key(1), start + seconds(59)));
    EXPECT_EQ(keys.Find(Key(1), start + seconds(59))->id, 1);
    EXPECT_FALSE(keys.Find(Key(1), start + seconds(60))) << "not confirmed again: the store may say otherwise";

    keys.Remember(Key(1), Named(7), start + seconds(60));
    EXPECT_EQ(keys.Find(Key(1), start + seconds(61))->id, 7) << "a confirmation carries the company's changes";
    keys.Forget(Key(1));
    EXPECT_FALSE(keys.Find(Key(1), start + seconds(61)));

    // Key 2 was last used at 0 s: held is only what was used within a minute.
    std::vector<KeyHash> held = keys.Held(start + seconds(60));
    EXPECT_TRUE(held.empty());
    EXPECT_FALSE(keys.Find(Key(2), start + seconds(30))) << "dropped once unused for a minute";
}

TEST(KeyCacheTest, WhenFullTheKeyUsedLongestAgoMakesRoom) {
    KeyCache keys;
    Clock::time_point start{};
    for (int n = 0; n < static_cast<int>(KeyCache::Capacity); ++n) keys.Remember(Key(n), Named(n), start);
    // Every key but the first is used again later.
    for (int n = 1; n < static_cast<int>(KeyCache::Capacity); ++n) keys.Find(Key(n), start + seconds(1));
    keys.Remember(Key(99999), Named(99999), start + seconds(2));
    EXPECT_FALSE(keys.Find(Key(0), start + seconds(2)));
    EXPECT_TRUE(keys.Find(Key(1), start + seconds(2)));
    EXPECT_TRUE(keys.Find(Key(99999), start + seconds(2)));
    EXPECT_EQ(keys.Held(start + seconds(2)).size(), KeyCache::Capacity);
}

// An address that presents too many unknown keys within a minute is held
// back until that minute is over; another address is not.
TEST(WrongKeysTest, AnAddressIsHeldBackPastItsLimitUntilItsMinuteIsOver) {
    WrongKeys wrong;
    Clock::time_point start{};
    for (int i = 0; i < WrongKeys::Limit; ++i) {
        ASSERT_TRUE(wrong.MayLookUp("192.0.2.1", start + seconds(i)));
        wrong.Missed("192.0.2.1", start + seconds(i));
    }
    EXPECT_FALSE(wrong.MayLookUp("192.0.2.1", start + seconds(59)));
    EXPECT_TRUE(wrong.MayLookUp("192.0.2.2", start + seconds(59)));
    EXPECT_EQ(wrong.Refused(), 1u);
    EXPECT_TRUE(wrong.MayLookUp("192.0.2.1", start + seconds(60)));
    wrong.Missed("192.0.2.1", start + seconds(60));
    EXPECT_TRUE(wrong.MayLookUp("192.0.2.1", start + seconds(61))) << "a new minute counts from its first miss";
}

}  // namespace
}  // namespace tarvex::server
