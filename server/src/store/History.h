#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Sessions.h"

namespace tarvex::server {

class Connection;

// What a company saved under a machine stays at most this long after the
// company switched machine history off.
constexpr std::int64_t HistoryRetentionAfterOffSeconds = 183 * 24 * 60 * 60;

// Saves an exchange (and its image, when one came with it) under one of the
// company's machines and marks the machine used. The machine must belong to
// the company: the caller has checked it in the same transaction.
void SaveToHistory(Connection& db, std::int64_t machineId, std::string_view sessionId, const Exchange& exchange,
                   const std::optional<StoredImage>& image, std::int64_t now);

// Bytes of the images a company has saved under its machines: a running
// total kept with the rows it counts, read without touching them.
std::int64_t HistoryImageBytes(Connection& db, std::int64_t companyId);

// What one company keeps in machine history.
struct CompanyHistory {
    std::int64_t id = 0;
    std::string company;
    std::int64_t items = 0;
    std::int64_t imageBytes = 0;
};
// Every company's, by name.
std::vector<CompanyHistory> HistoryByCompany(Connection& db);

// One saved exchange as the company reads it back.
struct HistoryEntry {
    std::int64_t createdUtc = 0;
    std::string sessionId;
    std::string question;
    std::string reply;
    bool image = false;  // an image was saved with it
};

// What was saved under the machine, oldest first.
std::vector<HistoryEntry> ListHistory(Connection& db, std::int64_t machineId);

// An earlier exchange that a question may recall.
struct RecalledExchange {
    std::int64_t createdUtc = 0;
    std::string question;
    std::string reply;
    // What the technician asked next in that session, oldest first: often
    // the fix that worked ("replaced the fan, it runs now").
    std::vector<std::string> later;
};

// Of the machine's last window exchanges, those saved by sessions other than
// this one whose questions share any of the words (WordsOf, lower case),
// newest first, at most most, each with what its session asked next. Only a machine of the company, and only while
// the company keeps history: nothing deleted, expired or another's is found.
// The window bounds the work of an ask however long the history grows.
std::vector<RecalledExchange> RecallFromHistory(Connection& db, std::int64_t companyId, std::int64_t machineId,
                                                std::string_view sessionId, const std::vector<std::string>& words,
                                                int window, int most);

// Deletes what companies saved when their history has been off longer than
// the retention period, at most DeletionBatch entries of each such company;
// returns how many. Run it until it returns 0, then ForgetDeletedWords.
int DeleteExpiredHistory(Connection& db, std::int64_t now);

// At most DeletionBatch of the entries one company saved; returns how many.
// Each batch takes its entries off the running totals. Run it until it
// returns 0, then ForgetDeletedWords.
int DeleteCompanyHistory(Connection& db, std::int64_t companyId);
// The same for one of the company's machines.
int DeleteMachineHistory(Connection& db, std::int64_t companyId, std::int64_t machineId);

// The search index keeps the words of deleted questions until its segments
// are merged; this merges them, so nothing of a deletion stays on disk. The
// merge reads the whole index: once after a deletion, never per batch.
void ForgetDeletedWords(Connection& db);

// Recounts every machine's items and every company's history image bytes
// from the rows and corrects the running totals that differ (a store
// changed by hand, a build that forgot one). Reads the whole history: run
// at start, never per ask. Returns the number of totals corrected.
int RebuildHistoryTotals(Connection& db);

}  // namespace tarvex::server
