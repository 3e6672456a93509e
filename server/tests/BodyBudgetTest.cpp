/*
 * Runs scripted series of claims against a budget of 100 bytes and checks after each step exactly
 * which claims hold their bytes. A step either asks the budget for a claim or destroys one, and
 * the budget's calls back to waiting claims are counted by name. The claims are destroyed before
 * the budget is looked at for the last time, so bytes that did not come back show there.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "BodyBudget.h"

namespace tarvex::server {
namespace {

// One step of a scenario on a budget of 100 bytes: a claim by name asks for
// bytes for a client, or (bytes 0) the named claim goes. After each step,
// the claims that hold their bytes.
struct Step {
    const char* name;
    std::size_t bytes;
    std::string holding;  // names in the order they were asked
    std::int64_t client = 1;
    bool now = false;  // granted at once or not at all
};

struct Scenario {
    const char* what;
    std::vector<Step> steps;
};

// Owns the live claims of one scenario by name. A claim lives as long as its map entry, so erasing
// the entry gives up its bytes or its place among the waiters.
class Claims {
public:
    explicit Claims(BodyBudget& budget) : budget(budget) {}

    void Apply(const Step& step) {
        if (step.bytes == 0) {
            claims.erase(step.name);
            return;
        }
        std::string name = step.name;
        // A name stays here after its claim is gone, so Holding looks each one up in the map.
        // Scenarios ask for a name once; a second time would list it twice.
        order.push_back(name);
        // The callback keeps its own copy of the name, because a waiting claim is woken after this
        // call has returned.
        claims[name] = step.now ? budget.AskNow(step.bytes, step.client)
                                : budget.Ask(step.bytes, step.client, [this, name] { ++wakes[name]; });
        // A refused claim comes back null; its entry must go, or Holding would dereference it.
        if (!claims[name]) claims.erase(name);
    }

    std::string Holding() const {
        std::string names;
        for (const std::string& name : order) {
            auto found = claims.find(name);
            // Waiting claims are in the map too, so being found is not enough.
            if (found != claims.end() && found->second->Granted()) names += name;
        }
        return names;
    }

    std::map<std::string, int> wakes;

private:
    BodyBudget& budget;
    std::vector<std::string> order;
    std::map<std::string, std::unique_ptr<BodyBudget::Claim>> claims;
};

// In the second scenario a holds 60, so b's 50 must wait, and c's 10 waits behind it although 40
// bytes are free; once a goes, 50 and 10 both fit.
TEST(BodyBudgetTest, BodiesAreGrantedWholeAndInTheOrderAsked) {
    const std::vector<Scenario> scenarios = {
        {"what fits is granted at once; the rest waits for bytes to come back",
         {{"a", 60, "a"}, {"b", 40, "ab"}, {"c", 10, "ab"}, {"a", 0, "bc"}}},
        {"a small body does not pass a large one that waits before it",
         {{"a", 60, "a"}, {"b", 50, "a"}, {"c", 10, "a"}, {"a", 0, "bc"}}},
        {"one given back can let several in at once",
         {{"a", 100, "a"}, {"b", 30, "a"}, {"c", 30, "a"}, {"d", 40, "a"}, {"a", 0, "bcd"}}},
        {"a waiter that leaves lets those behind it in",
         {{"a", 60, "a"}, {"b", 50, "a"}, {"c", 40, "a"}, {"b", 0, "ac"}}},
        {"one that leaves after its grant gives its bytes back",
         {{"a", 70, "a"}, {"b", 70, "a"}, {"a", 0, "b"}, {"b", 0, ""}, {"c", 100, "c"}}},
        {"more than the whole budget is asked as the whole budget",
         {{"a", 10, "a"}, {"b", 500, "a"}, {"a", 0, "b"}, {"c", 1, "b"}, {"b", 0, "c"}}},
        {"alone, a client may hold more than its share",
         {{"a", 60, "a", 1}, {"b", 30, "ab", 1}, {"c", 20, "ab", 1}, {"a", 0, "bc"}}},
        {"a client over its share waits while another client's body passes it",
         {{"a", 60, "a", 1}, {"b", 50, "a", 1}, {"c", 40, "ac", 2}, {"d", 10, "ac", 3}, {"a", 0, "bcd"}}},
        {"bodies read as they arrive take no more than half, and the rest stays for whole ones",
         {{"a", 30, "a", 1, true}, {"b", 20, "ab", 2, true}, {"c", 10, "ab", 3, true}, {"d", 50, "abd"}}},
        {"nothing is granted at once while a body waits",
         {{"a", 80, "a"},
          {"b", 10, "a", 1, true},
          {"a", 0, ""},
          {"c", 30, "c"},
          {"d", 80, "c"},
          {"e", 5, "c", 2, true},
          {"c", 0, "d"},
          {"d", 0, ""}}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        BodyBudget budget(100);
        {
            Claims claims(budget);
            for (const Step& step : scenario.steps) {
                claims.Apply(step);
                EXPECT_EQ(claims.Holding(), step.holding) << "after " << step.name << " " << step.bytes;
            }
            // A claim granted at once is never woken; one that waited, once.
            for (const auto& [name, count] : claims.wakes) EXPECT_EQ(count, 1) << name;
        }
        EXPECT_EQ(budget.Held(), 0u);
    }
}

}  // namespace
}  // namespace tarvex::server
