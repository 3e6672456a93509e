#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/screens/ScreenFixture.h"

namespace tarvex {

inline constexpr std::string_view HistoryOffLine =
    "AI: Machine history is off for your company, so this session is not saved to a machine.";

// A list answer in the service's shape; machine i has the id 100 + i.
inline std::string MachinesBody(const std::vector<std::string>& names) {
    std::string body = R"({"machines":[)";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) body += ',';
        body += R"({"id":)" + std::to_string(100 + i) + R"(,"name":")" + names[i] + R"(","items":0})";
    }
    return body + "]}";
}

// "M1" ... "Mn".
inline std::vector<std::string> Numbered(int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("M" + std::to_string(i));
    return names;
}

// The controller of a company with machine history on, the safety notice
// acknowledged; the first check opened the picker and its list request waits.
class HistoryTest : public ScreenTest {
protected:
    static constexpr const char* HistoryOn = R"({"company":"Acme","history":true})";

    TarvexApp& StartPicking() {
        StartConnected(HistoryOn);
        app->DismissSafety();
        return *app;
    }
    TarvexApp& StartWithMachines(const std::vector<std::string>& names) {
        StartPicking();
        AnswerList(200, MachinesBody(names));
        return *app;
    }

    // The requests to the machines path made with this method, oldest first.
    std::vector<FakeTransferState*> Machines(HttpMethod method) {
        std::vector<FakeTransferState*> found;
        for (FakeTransferState* t : To("/api/machines"))
            if (t->request.method == method) found.push_back(t);
        return found;
    }
    std::size_t ListRequests() { return Machines(HttpMethod::Get).size(); }
    std::size_t Creates() { return Machines(HttpMethod::Post).size(); }

    // The last list or create request, answered; it must still be in flight.
    void AnswerList(std::int64_t status, std::string body) { AnswerLast(HttpMethod::Get, status, std::move(body)); }
    void AnswerCreate(std::int64_t status, std::string body) { AnswerLast(HttpMethod::Post, status, std::move(body)); }
    void AnswerLast(HttpMethod method, std::int64_t status, std::string body) {
        auto found = Machines(method);
        ASSERT_FALSE(found.empty()) << "no such request to /api/machines";
        ASSERT_FALSE(found.back()->done) << "the last such request has been answered";
        found.back()->Complete({status, std::move(body), {}});
        Frame();
    }

    void Run(Task task) { scheduler->Start(std::move(task)); }

    MachineDto Machine(std::int32_t id, std::string name) {
        MachineDto m;
        m.id = id;
        m.name = std::move(name);
        return m;
    }
};

}  // namespace tarvex
